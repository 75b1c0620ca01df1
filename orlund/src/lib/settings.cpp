/*
 * Builds the validated CliArgs from parsed command-line values, a JWT secret from the environment
 * and a home directory. cli_args_from drives it: it takes the secret, expands a leading tilde in
 * the CSV directory, checks the HTTP address and parses the scheduling pair. Through ORLUND_TRY it
 * stops at the first failure and returns that error. take_jwt_secret_env and home_dir read the
 * process environment, and home_dir falls back to the password database.
 */
#include "orlund/settings.hpp"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "errors/log.hpp"
#include "orlund/app_error.hpp"
#include "shared_types/utf8_text.hpp"

namespace orlund {

std::string OptionValueError::display() const {
  return fmt::format("invalid value {} for --{}: {}", errors::quoted(value_), option_, reason_);
}

errors::Result<std::string> jwt_secret_from(const std::optional<std::string>& option,
                                            const std::optional<std::string>& env_value) {
  // The option wins even when it is empty. An environment value that is not valid UTF-8 is refused
  // with the same error as a missing one.
  if (option) return *option;
  if (env_value && shared_types::is_valid_utf8(*env_value)) return *env_value;
  return errors::fail(AppError::other_error(std::string(MISSING_JWT_SECRET)));
}

std::optional<std::string> take_jwt_secret_env() {
  const char* v = std::getenv("JWT_SECRET");
  if (v == nullptr) return std::nullopt;
  std::string value = v;
  ::unsetenv("JWT_SECRET");
  return value;
}

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  // sysconf returns -1 when the system sets no limit, so 16384 bytes are used instead.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when no entry exists. An empty pw_dir counts as no home.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::string expand_tilde(std::string_view value, const std::optional<std::string>& home) {
  // Only "~" and "~/..." are expanded, so "~user/x" is kept as written. For example, home
  // "/home/a" turns "~/data" into "/home/a/data".
  if (home && (value == "~" || value.starts_with("~/"))) return *home + std::string(value.substr(1));
  return std::string(value);
}

namespace {

// 1 to 5 decimal digits, at most 65535.
bool is_port(std::string_view s) {
  // Five digits at most keep the value below 100000, so it cannot overflow. Leading zeros pass, so
  // "00080" is accepted while "65536" is not.
  if (s.empty() || s.size() > 5) return false;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool is_socket_addr(std::string_view text) {
  // The last colon is used so that IPv6 colons stay in the host. For example, "[::1]:3440" gives
  // the host "[::1]".
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !is_port(text.substr(colon + 1))) return false;
  std::string_view host = text.substr(0, colon);
  // Sixteen bytes are enough for an IPv6 address, the larger of the two.
  unsigned char buf[16];
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    return ::inet_pton(AF_INET6, inner.c_str(), buf) == 1;
  }
  // Without brackets the host must be dotted IPv4. "::1:80" fails here, and so do host names.
  std::string v4(host);
  return ::inet_pton(AF_INET, v4.c_str(), buf) == 1;
}

}  // namespace

errors::Result<void> check_socket_addr(std::string_view option, std::string_view text) {
  if (is_socket_addr(text)) return {};
  return errors::fail(OptionValueError(
      std::string(option), std::string(text),
      "not an IP address with a port, such as 127.0.0.1:3440 or [::1]:3440 (host names are not accepted)"));
}

errors::Result<std::int32_t> parse_i32(std::string_view option, std::string_view text) {
  auto refuse = [&](const char* reason) -> errors::Result<std::int32_t> {
    return errors::fail(OptionValueError(std::string(option), std::string(text), reason));
  };
  std::string_view digits = text;
  bool negative = false;
  // A lone sign leaves no digits and is refused.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return refuse("not a decimal integer");
  // Accumulated as a negative number, whose range is the larger one.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse("not a decimal integer");
    value = value * 10 - (c - '0');
    // The check after each digit keeps the 64-bit value from overflowing. For example,
    // "-2147483648" reaches exactly the limit and passes.
    if (value < -2147483648LL) return refuse("out of the range of a signed 32-bit integer");
  }
  if (!negative) {
    // For example, "2147483648" accumulates to -2147483648 but is refused here, because its
    // negation exceeds the positive limit.
    if (-value > 2147483647LL) return refuse("out of the range of a signed 32-bit integer");
    return static_cast<std::int32_t>(-value);
  }
  return static_cast<std::int32_t>(value);
}

errors::Result<std::optional<SchedParams>> sched_params_from(const std::optional<std::string>& policy,
                                                             const std::optional<std::string>& priority) {
  // Both values or neither are required. The policy is parsed first, so a bad policy is the error
  // reported.
  if (policy && priority) {
    std::int32_t p = ORLUND_TRY(parse_i32("sched-policy", *policy));
    std::int32_t q = ORLUND_TRY(parse_i32("sched-priority", *priority));
    return std::optional<SchedParams>(SchedParams{p, q});
  }
  if (policy || priority) return errors::fail(AppError::set_sched_priority_error(std::string(SCHED_PAIR_RULE)));
  return std::optional<SchedParams>();
}

errors::Result<CliArgs> cli_args_from(const CommandLine& cl, const std::optional<std::string>& env_secret,
                                      const std::optional<std::string>& home) {
  CliArgs args;
  // An empty secret is accepted, with only a warning.
  args.jwt_secret = ORLUND_TRY(jwt_secret_from(cl.jwt_secret, env_secret));
  if (args.jwt_secret.empty()) {
    errors::log::get("orlund")->warn(
        "The JWT secret is empty: anyone can make tokens that this program accepts.");
  }
  args.zmv_filename_template = cl.zmv_filename_template;
  args.camera_name = cl.camera_name;
  args.csv_save_dir = expand_tilde(cl.csv_save_dir, home);
  // The address is stored only after it passes the check.
  ORLUND_TRY(check_socket_addr("http-server-addr", cl.http_server_addr));
  args.http_server_addr = cl.http_server_addr;
  args.no_browser = cl.no_browser;
  args.tracker_cfg = shared_types::ImPtDetectCfg{};
  args.sched_params = ORLUND_TRY(sched_params_from(cl.sched_policy, cl.sched_priority));
  return args;
}

}  // namespace orlund

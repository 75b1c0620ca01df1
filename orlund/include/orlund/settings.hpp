#pragma once
// Checks and conversions that turn command-line and environment values into
// CliArgs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "errors/result.hpp"
#include "orlund/cli_args.hpp"

namespace orlund {

inline constexpr std::string_view MISSING_JWT_SECRET =
    "The --jwt-secret argument must be passed or the JWT_SECRET environment variable must be set.";
inline constexpr std::string_view SCHED_PAIR_RULE =
    "Set --sched-policy if and only if --sched-priority also set.";

// An option value that is not a socket address or not an integer.
class OptionValueError : public errors::ErrorBase {
 public:
  OptionValueError(std::string option, std::string value, std::string reason)
      : option_(std::move(option)), value_(std::move(value)), reason_(std::move(reason)) {}
  std::string display() const override;

 private:
  std::string option_;
  std::string value_;
  std::string reason_;
};

// The values of the options as given, before any check. An option that was
// not given has its default, or is absent when it has none.
struct CommandLine {
  std::optional<std::string> jwt_secret;
  bool no_browser = false;
  bool browser = false;
  std::string zmv_filename_template = "movie%Y%m%d_%H%M%S.zmv";
  std::string http_server_addr = "127.0.0.1:3440";
  std::string csv_save_dir = "~/DATA";
  std::optional<std::string> camera_name;
  std::optional<std::string> sched_policy;
  std::optional<std::string> sched_priority;
};

// The token secret: the option's value when given (empty too), else the
// environment's value when it is valid text, else OtherError.
errors::Result<std::string> jwt_secret_from(const std::optional<std::string>& option,
                                            const std::optional<std::string>& env_value);

// Reads JWT_SECRET and removes it from the environment, so that no process
// started later inherits the secret.
std::optional<std::string> take_jwt_secret_env();

// The user's home directory: $HOME when set and not empty, else the password
// database's entry; absent when neither gives one.
std::optional<std::string> home_dir();

// "~" and "~/rest" become home and home + "/rest"; every other value, or any
// value without a home directory, is kept as given.
std::string expand_tilde(std::string_view value, const std::optional<std::string>& home);

// An IPv4 address in dotted decimal with ":port", or an IPv6 address in
// brackets with ":port". Host names are refused.
errors::Result<void> check_socket_addr(std::string_view option, std::string_view text);

// A decimal signed 32-bit integer: an optional sign, then digits.
errors::Result<std::int32_t> parse_i32(std::string_view option, std::string_view text);

// Both or neither; policy first.
errors::Result<std::optional<SchedParams>> sched_params_from(const std::optional<std::string>& policy,
                                                             const std::optional<std::string>& priority);

// Takes the values in order; the first failure is the result. `env_secret`
// is JWT_SECRET as read from the environment.
errors::Result<CliArgs> cli_args_from(const CommandLine& cl, const std::optional<std::string>& env_secret,
                                      const std::optional<std::string>& home);

}  // namespace orlund

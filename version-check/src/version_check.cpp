// The parts of the version check that need no network: version texts and
// their precedence, the reply reader, the output texts and the on/off rule.

#include "version_check/version_check.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "errors/fatal.hpp"

#ifndef ORLUND_VERSION_SERVER_HOST
#error "ORLUND_VERSION_SERVER_HOST must be defined by the build"
#endif
#ifndef ORLUND_VERSION_SERVER_PORT
#error "ORLUND_VERSION_SERVER_PORT must be defined by the build"
#endif

namespace version_check {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Rejects empty text, any non-digit and leading zeros ("01"), but accepts "0" alone. The guard
// stops overflow: "18446744073709551615" is accepted, while "18446744073709551616" fails at its
// last digit, because 1844674407370955161 > (UINT64_MAX-6)/10.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s)) return std::nullopt;
  if (s.size() > 1 && s.front() == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Every dot yields a part, so "1..2" gives "1", "" and "2", and an empty text gives one empty
// part. The callers reject these parts.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers must not have leading zeros (build identifiers may).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (auto id : split_dots(s)) {
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (!is_identifier_char(c)) return std::nullopt;
    // "0" alone is a valid numeric identifier, but "01" is not. An alphanumeric such as "0a" is
    // allowed.
    if (pre_release && id.size() > 1 && id.front() == '0' && all_digits(id)) return std::nullopt;
    out.emplace_back(id);
  }
  return out;
}

std::string join_dots(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

// Numeric identifiers rank below alphanumeric ones, so "1" < "alpha". Two numbers compare by
// length first, so "2" < "10". Two alphanumerics compare byte by byte.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Without leading zeros, a longer number is a larger one; this also
    // covers numbers too long for any integer type.
    if (auto c = a.size() <=> b.size(); c != 0) return c;
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // std::string compares bytes as unsigned char
}

// Reads the reply with nlohmann's event interface, so that a repeated member
// is seen (the tree builder would keep only the last one).
class ReplyReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Both members must be present and "available" must parse as a version. Otherwise the whole
  // reply is unusable.
  std::optional<VersionResponse> result() const {
    if (!available_ || !message_) return std::nullopt;
    auto version = Semver::parse(*available_);
    if (!version) return std::nullopt;
    return VersionResponse{std::move(*version), *message_};
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool string(string_t& val) override {
    // A string at depth 0 is the whole document, which is rejected. Strings nested deeper belong
    // to ignored members.
    if (depth_ != 1) return depth_ > 1;
    std::optional<std::string>* slot = nullptr;
    // In the array form, the first string is the version and the second is the message. A third
    // string fails the parse.
    if (top_ == Top::Array) {
      if (index_ == 0) slot = &available_;
      else if (index_ == 1) slot = &message_;
      else return false;
      ++index_;
    } else {
      slot = member_slot();
      if (!slot) return true;  // a member of no interest
    }
    *slot = val;
    return true;
  }

  bool start_object(std::size_t) override { return open(Top::Object); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& val) override {
    if (depth_ != 1) return true;
    member_ = val == "available" ? Member::Available
              : val == "message" ? Member::Message
                                 : Member::Other;
    auto* slot = member_slot();
    // Returning false aborts the parse, so a repeated "available" or "message" makes the reply
    // unusable.
    return !(slot && slot->has_value());  // each member at most once
  }

  // Any syntax error gives no reply.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { None, Object, Array };
  enum class Member { Other, Available, Message };

  std::optional<std::string>* member_slot() {
    switch (member_) {
      case Member::Available: return &available_;
      case Member::Message: return &message_;
      case Member::Other: return nullptr;
    }
    return nullptr;
  }

  // A value that is not a string: fine only inside an ignored member.
  bool value_at_top_level_allowed() {
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    return top_ == Top::Object && member_slot() == nullptr;
  }

  bool scalar() { return value_at_top_level_allowed(); }

  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (!value_at_top_level_allowed()) {
      return false;
    }
    ++depth_;
    return true;
  }

  // An array at the top must have held exactly two strings when it closes. `["1.0.0"]` fails here.
  bool close() {
    --depth_;
    return !(depth_ == 0 && top_ == Top::Array && index_ != 2);
  }

  Top top_ = Top::None;
  Member member_ = Member::Other;
  int depth_ = 0;
  int index_ = 0;
  std::optional<std::string> available_;
  std::optional<std::string> message_;
};

}  // namespace

std::optional<Semver> Semver::parse(std::string_view text) {
  Semver v;
  // Build metadata is cut off first, at the first '+'. A second '+' then fails as an identifier
  // character.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The core has no '-', so the first dash left after the cut starts the pre-release. Later dashes
  // stay inside pre-release identifiers.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Semver::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join_dots(pre);
  if (!build.empty()) out += "+" + join_dots(build);
  return out;
}

std::strong_ordering compare_precedence(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list ranks higher, so "1.0.0-rc" <
  // "1.0.0-rc.1".
  return a.pre.size() <=> b.pre.size();
}

std::optional<VersionResponse> parse_version_response(std::string_view body) {
  ReplyReader reader;
  // Strict: only whitespace may follow the JSON text.
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader,
                                 nlohmann::json::input_format_t::json, true))
    return std::nullopt;
  return reader.result();
}

// Any value other than "0" turns the check off.
bool version_check_enabled(const char* disable_value) {
  return disable_value == nullptr || std::strcmp(disable_value, "0") == 0;
}

std::string version_check_banner(std::string_view app_name, const Semver& version) {
  return "Welcome to " + std::string(app_name) + " " + version.text() +
         ". This program will check for new versions automatically. To disable printing "
         "this message and checking for new versions, set the environment variable "
         "DISABLE_VERSION_CHECK=1.";
}

std::string version_user_agent(std::string_view app_name, const Semver& version) {
  return std::string(app_name) + "/" + version.text();
}

std::string new_version_notice(std::string_view app_name, const VersionResponse& reply) {
  return "New version of " + std::string(app_name) + " is available: " + reply.available.text() +
         ". " + reply.message;
}

std::string LatestVersion::user_agent(std::string_view app_name) const {
  std::lock_guard lock(mutex_);
  return version_user_agent(app_name, version_);
}

std::optional<std::string> LatestVersion::offer(std::string_view app_name,
                                                const VersionResponse& reply) {
  std::lock_guard lock(mutex_);
  // An equal precedence is not taken, so "1.0.0+b2" does not replace "1.0.0+b1". The mutex keeps
  // the read and the replacement together.
  if (compare_precedence(reply.available, version_) <= 0) return std::nullopt;
  version_ = reply.available;
  return new_version_notice(app_name, reply);
}

Semver LatestVersion::current() const {
  std::lock_guard lock(mutex_);
  return version_;
}

VersionServer VersionServer::built_in() {
  // Both macros are required at compile time by the #error checks above.
  return VersionServer{ORLUND_VERSION_SERVER_HOST, ORLUND_VERSION_SERVER_PORT};
}

void setup_version_check(const runtime::LoopHandle& loop, std::string_view app_name,
                         std::string_view version) {
  if (!version_check_enabled(std::getenv("DISABLE_VERSION_CHECK"))) return;
  auto current = Semver::parse(version);
  // errors::fatal is reached only when the version text fails to parse. Everything after this line
  // relies on `current` holding a version.
  if (!current) errors::fatal("the program's version " + errors::quoted(version) + " is not a semantic version");
  VersionCheckConfig config;
  config.app_name = app_name;
  config.version = std::move(*current);
  auto started = start_version_check(loop, std::move(config));
  if (!started) {
    std::string message = "starting the version check";
    // Each cause in the error chain is joined with ": ", giving, for example, "starting the
    // version check: creating the HTTPS client: ...".
    for (const auto* cause : started.error().chain()) message += ": " + cause->display();
    errors::fatal(message);
  }
}

}  // namespace version_check

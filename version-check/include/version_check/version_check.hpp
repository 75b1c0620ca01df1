#pragma once
// The check for newer releases: a banner at start, then one request to the
// version server at once and one every 30 minutes, each printing a notice when
// the server names a newer version than any seen so far in this run.
//
// Best effort: a check that cannot get a whole reply (no connection, a TLS or
// HTTP error, a network step that outlives its time limit) is logged at debug
// level under "orlund"; the first such failure of a periodic check ends the
// periodic checks for the run. Everything runs on the event loop, except the
// host-name lookups, which run on the client's own named threads.
//
// Deliberately free of Asio: the requests live in src/https.cpp and
// src/tasks.cpp.

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "errors/error.hpp"
#include "runtime/event_loop.hpp"

namespace version_check {

// A semantic version in the SemVer 2.0.0 text form, e.g. "0.1.16-rc.1+abc".
class Semver {
 public:
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, without the dots
  std::vector<std::string> build;  // build metadata identifiers

  // The whole text must be one version; anything else gives nullopt.
  static std::optional<Semver> parse(std::string_view text);
  std::string text() const;

  bool operator==(const Semver&) const = default;
};

// SemVer precedence: build metadata takes no part in it.
std::strong_ordering compare_precedence(const Semver& a, const Semver& b);

// The version server's reply.
struct VersionResponse {
  Semver available;
  std::string message;
};

// Reads a reply body: an object with the string members "available" (a
// semantic version) and "message", each at most once, other members ignored;
// or an array of exactly those two strings. Anything else is unusable and
// gives nullopt (the reason is of no interest to anyone).
std::optional<VersionResponse> parse_version_response(std::string_view body);

// DISABLE_VERSION_CHECK: unset (nullptr) or exactly "0" keeps the check on.
bool version_check_enabled(const char* disable_value);

std::string version_check_banner(std::string_view app_name, const Semver& version);
std::string version_user_agent(std::string_view app_name, const Semver& version);
std::string new_version_notice(std::string_view app_name, const VersionResponse& reply);

// The newest version known to this run, shared by the check tasks.
class LatestVersion {
 public:
  explicit LatestVersion(Semver current) : version_(std::move(current)) {}

  std::string user_agent(std::string_view app_name) const;
  // When `reply` names a version of higher precedence, takes it and returns
  // the notice to print; else nullopt.
  std::optional<std::string> offer(std::string_view app_name, const VersionResponse& reply);
  Semver current() const;

 private:
  mutable std::mutex mutex_;
  Semver version_;
};

// Where the version server is. The defaults are build settings.
struct VersionServer {
  std::string host;
  std::uint16_t port = 443;

  static VersionServer built_in();
};

inline constexpr std::chrono::seconds version_check_interval{1800};
// Each network step of a check (name resolution, connecting, the TLS
// handshake, sending the request, reading the reply) must end within this;
// a server that accepts and then stays silent fails the check like any other
// error instead of holding it for ever.
inline constexpr std::chrono::seconds version_check_step_timeout{30};

struct VersionCheckConfig {
  std::string app_name;
  Semver version;
  VersionServer server = VersionServer::built_in();
  // PEM certificates to trust instead of the system's store. The chain and
  // the host name are verified either way.
  std::optional<std::string> trusted_ca_pem;
  std::chrono::steady_clock::duration interval = version_check_interval;
  std::chrono::steady_clock::duration step_timeout = version_check_step_timeout;
  // Receives each line of output, without its line feed; stdout when empty.
  std::function<void(std::string_view)> print;
};

// Prints the banner, creates the HTTPS client and starts the immediate and
// the periodic check tasks on `loop`. Fails only when the client or the timer
// cannot be made.
errors::Result<void> start_version_check(const runtime::LoopHandle& loop, VersionCheckConfig config);

// What start-up calls: reads DISABLE_VERSION_CHECK and, when the check is on,
// starts it against the built-in server with output on stdout. `version` is
// the program's version text; a failure to start is fatal.
void setup_version_check(const runtime::LoopHandle& loop, std::string_view app_name,
                         std::string_view version);

}  // namespace version_check

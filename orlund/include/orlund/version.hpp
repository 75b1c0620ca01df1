#pragma once
// The program's name and version.

#include <cstdint>
#include <string>
#include <string_view>

namespace orlund {

inline constexpr std::string_view APP_NAME = "orlund-dc1394";

std::string_view app_name();

// A semantic version whose build metadata is the build revision.
struct Version {
  std::uint64_t major;
  std::uint64_t minor;
  std::uint64_t patch;
  std::string_view build;  // 40 lowercase hex digits, from git at build time

  // "major.minor.patch+build"
  std::string text() const;
};

extern const Version VERSION;

}  // namespace orlund

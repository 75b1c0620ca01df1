/*
 * Holds the version, which text() renders as "0.1.16+" followed by the build revision.
 */
#include "orlund/version.hpp"

#include <fmt/format.h>

#include "orlund_build_revision.hpp"

namespace orlund {

constinit const Version VERSION{0, 1, 16, ORLUND_BUILD_REVISION};

std::string_view app_name() { return APP_NAME; }

std::string Version::text() const {
  return fmt::format("{}.{}.{}+{}", major, minor, patch, build);
}

}  // namespace orlund

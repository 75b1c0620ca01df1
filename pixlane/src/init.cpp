#include "pixlane/init.hpp"

#include "errors/fatal.hpp"

namespace pixlane {

namespace {
// The version compiled into the library, which the headers' copy must match.
constexpr Version kLibraryVersion{1, 0, 0};
}  // namespace

const Version* library_version() { return &kLibraryVersion; }

namespace vekk {

Status check_version(const Version* library, Version expected) {
  if (library == nullptr) errors::fatal("the image primitives report no version");
  if (!(*library == expected))
    return errors::fail(PixlaneError::of(PixlaneError::Kind::MismatchedCompileRuntimeVersions));
  return {};
}

Status init() { return check_version(library_version()); }

}  // namespace vekk
}  // namespace pixlane

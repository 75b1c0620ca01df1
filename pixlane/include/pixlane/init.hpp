#pragma once
// Start-up check of the image primitives.

#include "pixlane/error.hpp"

namespace pixlane {

struct Version {
  int major = 0;
  int minor = 0;
  int update = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// The version these headers describe.
inline constexpr Version kHeaderVersion{1, 0, 0};

// The version of the compiled library (nullptr never happens in practice; it
// stands for a library that reports none).
const Version* library_version();

namespace vekk {

// Checks that the library linked in is the one these headers describe:
// MismatchedCompileRuntimeVersions when major, minor or update differ. The
// kernels for the processor are chosen by the loader, so nothing else is set
// up. Call once before using the primitives (the tracker does at creation).
Status init();

// The comparison behind init(), for a given library version record; a
// missing record is a fatal error.
Status check_version(const Version* library, Version expected = kHeaderVersion);

}  // namespace vekk
}  // namespace pixlane

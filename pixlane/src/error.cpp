/*
 * Turns a PixlaneError into text: kind_name gives each kind's enumerator spelling, and display and
 * debug add the numeric status code only for IppStatusError, each in its own wording, and
 * otherwise return that name alone.
 */
#include "pixlane/error.hpp"

#include <string>

namespace pixlane {

const char* kind_name(PixlaneError::Kind kind) {
  using K = PixlaneError::Kind;
  switch (kind) {
    case K::IppStatusError: return "IppStatusError";
    case K::MismatchedTypes: return "MismatchedTypes";
    case K::NoPixlaneImplementation: return "NoPixlaneImplementation";
    case K::MomentStateNotInitialized: return "MomentStateNotInitialized";
    case K::NotImplemented: return "NotImplemented";
    case K::UnsupportedDataType: return "UnsupportedDataType";
    case K::UnsupportedChannelType: return "UnsupportedChannelType";
    case K::FailedAlloc: return "FailedAlloc";
    case K::MismatchedCompileRuntimeVersions: return "MismatchedCompileRuntimeVersions";
  }
  // A value outside the listed kinds, such as one made by a cast, gets "?".
  return "?";
}

std::string PixlaneError::display() const {
  if (kind_ == Kind::IppStatusError)
    return "IPP status error (code: " + std::to_string(status_) + ")";
  return kind_name(kind_);
}

std::string PixlaneError::debug() const {
  if (kind_ == Kind::IppStatusError) return "IppStatusError(" + std::to_string(status_) + ")";
  return kind_name(kind_);
}

}  // namespace pixlane

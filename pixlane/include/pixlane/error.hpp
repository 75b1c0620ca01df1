#pragma once
// The one error type of the image primitives.

#include <cstdint>
#include <string>

#include "errors/error.hpp"
#include "errors/result.hpp"

namespace pixlane {

// Status codes carried by `PixlaneError::Kind::IppStatusError`. 0 is success;
// every other value, positive or negative, is a failure.
namespace status {
inline constexpr std::int32_t kOk = 0;
// An argument outside its domain: a moment order above 3 or below 0, a
// channel other than 0, a rectangle that leaves its image.
inline constexpr std::int32_t kBadArgument = -5;
// A width or height of 0 or less (or too large to address), or operands of
// different sizes.
inline constexpr std::int32_t kSizeError = -6;
// A view over no memory.
inline constexpr std::int32_t kNullPointer = -8;
// A stride shorter than one row, negative, or not a whole number of elements;
// or data not aligned for its element type.
inline constexpr std::int32_t kStrideError = -14;
// A view whose length does not cover (height - 1) * stride + width elements.
inline constexpr std::int32_t kBufferTooShort = -15;
}  // namespace status

class PixlaneError final : public errors::ErrorBase {
 public:
  // In declaration order. Only IppStatusError, MomentStateNotInitialized and
  // MismatchedCompileRuntimeVersions are ever produced.
  enum class Kind {
    IppStatusError,
    MismatchedTypes,
    NoPixlaneImplementation,
    MomentStateNotInitialized,
    NotImplemented,
    UnsupportedDataType,
    UnsupportedChannelType,
    FailedAlloc,
    MismatchedCompileRuntimeVersions,
  };

  // A failed operation: `code` is one of the status codes above.
  static PixlaneError status(std::int32_t code) { return PixlaneError(Kind::IppStatusError, code); }
  // Any variant without payload (not IppStatusError).
  static PixlaneError of(Kind kind) { return PixlaneError(kind, 0); }

  Kind kind() const { return kind_; }
  // The status of an IppStatusError; 0 for the other variants.
  std::int32_t status_code() const { return status_; }

  // "IPP status error (code: -6)" for IppStatusError, else the variant name.
  std::string display() const override;
  // "IppStatusError(-6)" for IppStatusError, else the variant name.
  std::string debug() const override;

  friend bool operator==(const PixlaneError& a, const PixlaneError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  PixlaneError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}
  Kind kind_;
  std::int32_t status_;
};

// The variant's name, e.g. "MomentStateNotInitialized".
const char* kind_name(PixlaneError::Kind kind);

template <class T>
using Result = errors::Result<T, PixlaneError>;
using Status = errors::Result<void, PixlaneError>;

}  // namespace pixlane

#pragma once
// The failure of a libdc1394 binding operation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "errors/result.hpp"

namespace dc1394 {

// Why a text is not valid UTF-8: the length of its valid prefix, and the
// length of the bad sequence (none when the text ends inside a sequence).
class Utf8DecodeError : public errors::ErrorBase {
 public:
  Utf8DecodeError(std::size_t valid_up_to, std::optional<std::uint8_t> error_len)
      : valid_up_to_(valid_up_to), error_len_(error_len) {}
  std::size_t valid_up_to() const { return valid_up_to_; }
  std::optional<std::uint8_t> error_len() const { return error_len_; }
  // "invalid utf-8 sequence of 1 bytes from index 3",
  // "incomplete utf-8 byte sequence from index 3"
  std::string display() const override;
  // "Utf8Error { valid_up_to: 3, error_len: Some(1) }"
  std::string debug() const override;

 private:
  std::size_t valid_up_to_;
  std::optional<std::uint8_t> error_len_;
};

// Checks that `bytes` is valid UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
errors::Result<void, Utf8DecodeError> check_utf8(std::string_view bytes);

class Dc1394Error : public errors::ErrorBase {
 public:
  // In this order; the last two are this binding's own refusals.
  enum class Kind {
    DC1394Error,
    Dc1394NewFailed,
    EnumerateCamerasFailed,
    CameraNewFailed,
    CaptureDequeueFailed,
    RequiresFormat7Mode,
    Utf8Error,
    // A value libdc1394 does not define (a feature mode outside 736..738, a
    // power switch other than 0 or 1).
    InvalidEnum,
    // A number that does not fit what libdc1394 takes.
    ValueOutOfRange,
  };

  static Dc1394Error code(std::int32_t code);
  static Dc1394Error of(Kind k);  // the variants without payload
  static Dc1394Error utf8(Utf8DecodeError e);
  static Dc1394Error invalid_enum(std::int64_t value);
  static Dc1394Error out_of_range(std::string what);

  Kind kind() const { return kind_; }
  // The libdc1394 code of DC1394Error, the value of InvalidEnum.
  std::int64_t value() const { return value_; }
  const std::optional<Utf8DecodeError>& utf8_error() const { return utf8_; }

  std::string display() const override;
  std::string debug() const override;
  const errors::ErrorBase* cause() const override;

 private:
  explicit Dc1394Error(Kind k) : kind_(k) {}
  Kind kind_;
  std::int64_t value_ = 0;
  std::string text_;
  std::optional<Utf8DecodeError> utf8_;
};

std::string_view variant_name(Dc1394Error::Kind k);

template <class T>
using Dc1394Result = errors::Result<T, Dc1394Error>;

}  // namespace dc1394

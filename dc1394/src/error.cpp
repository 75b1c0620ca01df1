/*
 * Builds the binding's error values and a UTF-8 check whose failures feed into them. Dc1394Error
 * is tagged by Kind: each factory sets the Kind and only the field that Kind reads, and display,
 * debug and cause switch on the Kind to pick that field. check_utf8 stops at the first bad or
 * truncated sequence and reports where it starts.
 */
#include "dc1394/error.hpp"

#include <fmt/format.h>

#include "shared_types/utf8.hpp"

namespace dc1394 {

std::string Utf8DecodeError::display() const {
  // A length marks bytes that are invalid where they stand; without one, the input ended in the
  // middle of a sequence.
  if (error_len_) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len_, valid_up_to_);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to_);
}

std::string Utf8DecodeError::debug() const {
  std::string len = error_len_ ? fmt::format("Some({})", *error_len_) : "None";
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", valid_up_to_, len);
}

errors::Result<void, Utf8DecodeError> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    // A zero return means ill-formed, with bad set to the bytes taken before it failed; i, the
    // start of that sequence, becomes the reported length of the valid prefix.
    const std::size_t len = shared_types::detail::utf8_sequence(bytes.substr(i), bad);
    if (len > 0) {
      i += len;
      continue;
    }
    // A valid lead whose sequence runs past the end is incomplete, not bad.
    const bool valid_lead = lead >= 0xC2 && lead <= 0xF4;
    // Example: "ab\xe2\x82" gives i = 2 and bad = 2, which reaches size 4, so it is incomplete;
    // one more byte after it makes the size 5 and the result is invalid, 2 bytes from index 2.
    if (valid_lead && i + bad == bytes.size()) return errors::fail(Utf8DecodeError(i, std::nullopt));
    return errors::fail(Utf8DecodeError(i, static_cast<std::uint8_t>(bad)));
  }
  return {};
}

// value_ serves both the DC1394Error and the InvalidEnum kinds; only the Kind says which meaning
// it has.
Dc1394Error Dc1394Error::code(std::int32_t code) {
  Dc1394Error e(Kind::DC1394Error);
  e.value_ = code;
  return e;
}

Dc1394Error Dc1394Error::of(Kind k) { return Dc1394Error(k); }

// Only this factory fills utf8_, which the Utf8Error branches of display, debug and cause
// dereference.
Dc1394Error Dc1394Error::utf8(Utf8DecodeError u) {
  Dc1394Error e(Kind::Utf8Error);
  e.utf8_ = std::move(u);
  return e;
}

Dc1394Error Dc1394Error::invalid_enum(std::int64_t value) {
  Dc1394Error e(Kind::InvalidEnum);
  e.value_ = value;
  return e;
}

Dc1394Error Dc1394Error::out_of_range(std::string what) {
  Dc1394Error e(Kind::ValueOutOfRange);
  e.text_ = std::move(what);
  return e;
}

std::string_view variant_name(Dc1394Error::Kind k) {
  using K = Dc1394Error::Kind;
  switch (k) {
    case K::DC1394Error: return "DC1394Error";
    case K::Dc1394NewFailed: return "Dc1394NewFailed";
    case K::EnumerateCamerasFailed: return "EnumerateCamerasFailed";
    case K::CameraNewFailed: return "CameraNewFailed";
    case K::CaptureDequeueFailed: return "CaptureDequeueFailed";
    case K::RequiresFormat7Mode: return "RequiresFormat7Mode";
    case K::Utf8Error: return "Utf8Error";
    case K::InvalidEnum: return "InvalidEnum";
    case K::ValueOutOfRange: return "ValueOutOfRange";
  }
  // Reached only for a Kind value outside the listed enumerators.
  return "?";
}

std::string Dc1394Error::display() const {
  switch (kind_) {
    case Kind::DC1394Error: return "DC1394Error " + std::to_string(value_);
    case Kind::Utf8Error: return utf8_->display();
    case Kind::InvalidEnum: return "invalid enum " + std::to_string(value_);
    case Kind::ValueOutOfRange: return text_;
    default: return std::string(variant_name(kind_));
  }
}

std::string Dc1394Error::debug() const {
  switch (kind_) {
    case Kind::DC1394Error: return "DC1394Error { code: " + std::to_string(value_) + " }";
    case Kind::Utf8Error: return "Utf8Error(" + utf8_->debug() + ")";
    case Kind::InvalidEnum: return "InvalidEnum(" + std::to_string(value_) + ")";
    case Kind::ValueOutOfRange: return "ValueOutOfRange(" + errors::quoted(text_) + ")";
    default: return std::string(variant_name(kind_));
  }
}

const errors::ErrorBase* Dc1394Error::cause() const {
  // Points into this object, so it is valid only while this error lives.
  return kind_ == Kind::Utf8Error ? &*utf8_ : nullptr;
}

}  // namespace dc1394

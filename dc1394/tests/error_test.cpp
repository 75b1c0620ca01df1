/*
 * Tests the text every error kind renders through display and debug, and that cause is set only
 * for the UTF-8 kind. A second table runs check_utf8 over well-formed, truncated and ill-formed
 * inputs and compares the first error it reports, and one check covers the debug text of a camera
 * id.
 */
#include "dc1394/binding.hpp"
#include "dc1394/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dc1394::Dc1394Error;

TEST(Dc1394Error, Texts) {
  struct Case {
    Dc1394Error error;
    std::string display, debug;
  };
  // One row per kind; the two code rows and the two UTF-8 rows cover both branches of each text
  // that carries data.
  const std::vector<Case> cases = {
      {Dc1394Error::code(-1), "DC1394Error -1", "DC1394Error { code: -1 }"},
      {Dc1394Error::code(-19), "DC1394Error -19", "DC1394Error { code: -19 }"},
      {Dc1394Error::of(Dc1394Error::Kind::Dc1394NewFailed), "Dc1394NewFailed", "Dc1394NewFailed"},
      {Dc1394Error::of(Dc1394Error::Kind::EnumerateCamerasFailed), "EnumerateCamerasFailed", "EnumerateCamerasFailed"},
      {Dc1394Error::of(Dc1394Error::Kind::CameraNewFailed), "CameraNewFailed", "CameraNewFailed"},
      {Dc1394Error::of(Dc1394Error::Kind::CaptureDequeueFailed), "CaptureDequeueFailed", "CaptureDequeueFailed"},
      {Dc1394Error::of(Dc1394Error::Kind::RequiresFormat7Mode), "RequiresFormat7Mode", "RequiresFormat7Mode"},
      {Dc1394Error::utf8(dc1394::Utf8DecodeError(3, 1)), "invalid utf-8 sequence of 1 bytes from index 3",
       "Utf8Error(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {Dc1394Error::utf8(dc1394::Utf8DecodeError(5, std::nullopt)), "incomplete utf-8 byte sequence from index 5",
       "Utf8Error(Utf8Error { valid_up_to: 5, error_len: None })"},
      {Dc1394Error::invalid_enum(740), "invalid enum 740", "InvalidEnum(740)"},
      {Dc1394Error::out_of_range("feature value nan is not within 0 to 4294967295"),
       "feature value nan is not within 0 to 4294967295",
       "ValueOutOfRange(\"feature value nan is not within 0 to 4294967295\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // cause must be non-null exactly when the kind is Utf8Error.
    EXPECT_EQ(c.error.cause() != nullptr, c.error.kind() == Dc1394Error::Kind::Utf8Error);
  }
}

TEST(Dc1394Error, Utf8CheckFindsTheFirstBadSequence) {
  struct Case {
    std::string text;
    std::string result;  // "" when valid
  };
  // A truncated sequence that runs to the end reports an incomplete sequence with no length; the
  // same bytes followed by more text report an invalid one with the bytes consumed. Overlong
  // forms, surrogates and values above the Unicode limit fail at their first byte.
  const std::vector<Case> cases = {
      {"", ""},
      {"Point Grey Research", ""},
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", ""},
      {"Bad\xff", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xe0\x80\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"x\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = dc1394::check_utf8(c.text);
    // A successful result converts to true, so valid text maps to the empty string used in the
    // table.
    EXPECT_EQ(r ? std::string() : r.error().display(), c.result);
  }
}

TEST(Dc1394Error, CameraIdDebugText) {
  // Aggregate order is unit then guid, the order the debug text prints them.
  dc1394camera_id_t id{2, 581954875541799ull};
  EXPECT_EQ(dc1394::debug_text(id), "dc1394camera_id_t { unit: 2, guid: 581954875541799 }");
}

}  // namespace

/*
 * Checks the parts of a framewire client event. jpeg_data_url base64-encodes bytes into a JPEG
 * data URL, and pixel_coordinate turns a float into a 16-bit pixel value. A ToClient built from
 * pixel_points is written as JSON in a fixed key order, and frame_event wraps that JSON as a
 * server-sent event.
 */
#include "framewire/to_client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace framewire {
namespace {

using shared_types::CircleParams;
using shared_types::Shape;

// The text's characters become bytes, with no terminator; an empty string gives an empty vector.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One leftover byte is padded with "==" and two with "=", so "f" (0x66) gives Zg==. The 256-byte
// case is 85 full groups plus one byte: 344 characters ending in "==".
TEST(JpegDataUrl, StandardBase64WithPaddingOnOneLine) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string base64;
  };
  // RFC 4648's test vectors, then every byte value and both characters
  // that differ from the URL-safe alphabet.
  std::vector<std::uint8_t> all(256);
  // all holds every byte value 0 to 255 in order.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::vector<Case> cases = {
      {bytes(""), ""},
      {bytes("f"), "Zg=="},
      {bytes("fo"), "Zm8="},
      {bytes("foo"), "Zm9v"},
      {bytes("foob"), "Zm9vYg=="},
      {bytes("fooba"), "Zm9vYmE="},
      {bytes("foobar"), "Zm9vYmFy"},
      {{0xFB, 0xFF, 0xBF}, "+/+/"},
      {{0xFF, 0xD8, 0xFF, 0xE0}, "/9j/4A=="},
      {all,
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQk"
       "NERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWG"
       "h4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIyc"
       "rLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jpeg_data_url(c.in), "data:image/jpeg;base64," + c.base64);
  }
}

// The value is truncated toward zero, then clamped to 0..65535. Negatives, -inf and NaN give 0;
// 65535.5 and anything above, including +inf, give 65535.
TEST(PixelCoordinate, TruncatesTowardZeroWithinSixteenBits) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::uint16_t out;
  };
  const std::vector<Case> cases = {
      {12.9f, 12},    {40.2f, 40},     {0.0f, 0},         {-0.0f, 0},       {0.999f, 0},
      {-0.5f, 0},     {-1.0f, 0},      {-70000.0f, 0},    {-inf, 0},        {std::nanf(""), 0},
      {65534.9f, 65534}, {65535.0f, 65535}, {65535.5f, 65535}, {70000.0f, 65535}, {inf, 65535},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel_coordinate(c.in), c.out) << c.in;
}

TEST(ToClient, WholeEventTexts) {
  // NaN points check that both coordinates fall to 0.
  const float nan = std::nanf("");
  const std::string url = "data:image/jpeg;base64,/9j/4A==";
  struct Case {
    std::vector<FoundPoint> points;
    std::optional<Shape> valid_display;
    std::optional<std::string> name;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{},
       std::nullopt,
       std::nullopt,
       R"({"firehose_frame_data_url":"data:image/jpeg;base64,/9j/4A==","found_points":[],)"
       R"("valid_display":null,"fno":18446744073709551615,)"
       R"("ts_rfc3339":"2024-05-06T07:08:09.123+00:00","ck":4294967295,"name":null})"},
      {{{12.9f, 40.2f, std::nullopt}, {-1.0f, 70000.0f, 0.5f}, {nan, nan, std::nullopt}},
       Shape::everything(),
       std::nullopt,
       R"({"firehose_frame_data_url":"data:image/jpeg;base64,/9j/4A==",)"
       R"("found_points":[[12,40],[0,65535],[0,0]],"valid_display":"Everything",)"
       R"("fno":18446744073709551615,"ts_rfc3339":"2024-05-06T07:08:09.123+00:00",)"
       R"("ck":4294967295,"name":null})"},
      {{{100.0f, 50.0f, std::nullopt}},
       Shape::circle(CircleParams{-5, 32767, 65535}),
       "cam \"1\"",
       R"({"firehose_frame_data_url":"data:image/jpeg;base64,/9j/4A==",)"
       R"("found_points":[[100,50]],)"
       R"("valid_display":{"Circle":{"center_x":-5,"center_y":32767,"radius":65535}},)"
       R"("fno":18446744073709551615,"ts_rfc3339":"2024-05-06T07:08:09.123+00:00",)"
       R"("ck":4294967295,"name":"cam \"1\""})"},
  };
  for (const Case& c : cases) {
    // Each FoundPoint becomes [x,y] by the same rules: (-1, 70000) gives [0,65535], NaN gives
    // [0,0], and the third member is not written.
    const std::vector<PixelPoint> points = pixel_points(c.points);
    // fno and ck are the largest 64- and 32-bit values, so the JSON must print them exactly. name
    // views c.name's string, which lives through the whole iteration.
    ToClient v{
        .firehose_frame_data_url = url,
        .found_points = points,
        .valid_display = c.valid_display,
        .fno = 18446744073709551615u,
        .ts_rfc3339 = "2024-05-06T07:08:09.123+00:00",
        .ck = 4294967295u,
        .name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt,
    };
    std::string json;
    shared_types::JsonWriter w(json);
    // Absent optionals are written as null. Shape::everything() is written as a bare string and a
    // circle as an object keyed by its variant name; quotes in the name are escaped.
    write_json(w, v);
    EXPECT_EQ(json, c.json);
    // The same JSON goes on one data line under the event name framewire, and the blank line ends
    // the event.
    EXPECT_EQ(frame_event(v), "event: framewire\ndata: " + c.json + "\n\n");
  }
}

}  // namespace
}  // namespace framewire

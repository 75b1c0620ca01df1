/*
 * Turns a frame's results into the text sent on a browser event stream. The JPEG bytes become a
 * base64 data URL, and found points are clamped to 16-bit pixel coordinates. write_json writes the
 * ToClient fields in a fixed key order, and frame_event wraps that JSON as one server-sent event
 * named framewire.
 */
#include "framewire/to_client.hpp"

#include <cmath>

namespace framewire {

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";
// frame_event writes the JSON between this prefix and kEventEnd, whose blank line closes the
// event.
constexpr std::string_view kEventPrefix = "event: framewire\ndata: ";
constexpr std::string_view kEventEnd = "\n\n";

// RFC 4648 standard alphabet, "=" padding.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  // Each started group of 3 bytes becomes 4 characters, so 4 bytes take (4 + 2) / 3 * 4 = 8. The
  // space is sized once and written in place.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  // Each full group packs 24 bits and emits four 6-bit indexes, high bits first.
  for (; left >= 3; left -= 3, in += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  // When one or two bytes remain, zero bits fill the group and "=" stands for each missing byte,
  // so "M" gives "TQ==" and "Ma" gives "TWE=".
  if (left > 0) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

}  // namespace

std::uint16_t pixel_coordinate(float v) {
  // Written so that NaN, failing every comparison, gives 0.
  if (!(v > 0)) return 0;
  // Values at or above 65535 clamp to it, and the rest truncate toward zero: 12.9 gives 12 and -3
  // gives 0.
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(v);
}

std::vector<PixelPoint> pixel_points(std::span<const FoundPoint> points) {
  std::vector<PixelPoint> out;
  out.reserve(points.size());
  // Points keep their order, and x and y are clamped separately.
  for (const FoundPoint& p : points) out.push_back({pixel_coordinate(p.x), pixel_coordinate(p.y)});
  return out;
}

std::string jpeg_data_url(std::span<const std::uint8_t> jpeg) {
  std::string out;
  out.reserve(kDataUrlPrefix.size() + (jpeg.size() + 2) / 3 * 4);
  out += kDataUrlPrefix;
  append_base64(out, jpeg);
  return out;
}

void write_json(shared_types::JsonWriter& w, const ToClient& v) {
  w.begin_object();
  w.key("firehose_frame_data_url").string(v.firehose_frame_data_url);
  w.key("found_points").begin_array();
  for (const PixelPoint& p : v.found_points) {
    // Each point is written as a two-element array [x, y].
    w.begin_array().unsigned_integer(p[0]).unsigned_integer(p[1]).end_array();
  }
  w.end_array();
  w.key("valid_display");
  // A missing valid_display or name is written as null, not left out.
  if (v.valid_display) {
    shared_types::write_json(w, *v.valid_display);
  } else {
    w.null();
  }
  w.key("fno").unsigned_integer(v.fno);
  w.key("ts_rfc3339").string(v.ts_rfc3339);
  w.key("ck").unsigned_integer(v.ck);
  w.key("name");
  if (v.name) {
    w.string(*v.name);
  } else {
    w.null();
  }
  w.end_object();
}

std::string frame_event(const ToClient& v) {
  std::string out;
  // The data URL and the fixed keys, points at most 14 bytes each, and
  // room for the rest, so that the text is written without growing.
  out.reserve(kEventPrefix.size() + v.firehose_frame_data_url.size() + 14 * v.found_points.size() +
              (v.name ? v.name->size() : 0) + v.ts_rfc3339.size() + 256);
  // The writer appends the JSON straight after the prefix in the same string, so the event is
  // built in one buffer.
  out += kEventPrefix;
  shared_types::JsonWriter w(out);
  write_json(w, v);
  out += kEventEnd;
  return out;
}

}  // namespace framewire

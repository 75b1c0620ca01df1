#include "shared_types/json_writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "shared_types/float_format.hpp"
#include "shared_types/utf8.hpp"

namespace shared_types {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Printable ASCII but the quotation mark and the backslash.
constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether all 8 bytes at `p` are plain, tested together: whether any byte
// has its high bit set, is below 0x20, or equals '"' or '\\' (the
// classic byte-wise tests on a 64-bit word; each is exact about whether
// some byte matches).
bool block_is_plain(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const auto has_zero = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t special = (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) |
                                has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'));
  return special == 0;
}

// Where the run of plain characters from `i` ends.
std::size_t plain_run_end(std::string_view text, std::size_t i) {
  while (i + 8 <= text.size() && block_is_plain(text.data() + i)) i += 8;
  while (i < text.size() && is_plain(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs that need no escape are copied whole: long texts such as the
    // Base64 data of a frame are nothing else.
    const std::size_t plain_end = plain_run_end(text, i);
    out.append(text.data() + i, plain_end - i);
    i = plain_end;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t len = detail::utf8_sequence(text.substr(i), bad);
      if (len != 0) {
        out += text.substr(i, len);
        i += len;
      } else {
        out += kReplacement;
        i += bad;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void JsonWriter::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = false;
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  out_ += bracket;
  return finish();
}

JsonWriter& JsonWriter::begin_object() { return open('{'); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_array() { return open('['); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return finish();
}

JsonWriter& JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return finish();
}

JsonWriter& JsonWriter::string(std::string_view v) {
  separate();
  append_json_string(out_, v);
  return finish();
}

namespace {
template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
}  // namespace

JsonWriter& JsonWriter::integer(std::int64_t v) {
  separate();
  append_integer(out_, v);
  return finish();
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t v) {
  separate();
  append_integer(out_, v);
  return finish();
}

JsonWriter& JsonWriter::f32(float v) {
  separate();
  append_json_float(out_, v);
  return finish();
}

JsonWriter& JsonWriter::f64(double v) {
  separate();
  append_json_double(out_, v);
  return finish();
}

}  // namespace shared_types

#include "shared_types/debug_text.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "shared_types/utf8.hpp"

namespace shared_types {

std::string debug_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest round-trip digits, then laid out without an exponent
  // (1e21 as 1 and 21 zeros, not as the exact binary value's digits).
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = std::stoi(std::string(sci.substr(e + 1)));
  // The value is 0.d1d2... x 10^(exp10 + 1).
  int point = exp10 + 1;
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

namespace {
// Characters that do not print on their own: controls, separators and the
// invisible formatting characters.
bool is_unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}
}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  detail::for_each_code_point(text, [&](std::string_view bytes, char32_t c, bool valid) {
    if (!valid) {
      for (unsigned char b : bytes) out += fmt::format("\\x{{{:x}}}", b);
      return;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (is_unprintable(c))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
          out += bytes;
    }
  });
  out += '"';
  return out;
}

}  // namespace shared_types

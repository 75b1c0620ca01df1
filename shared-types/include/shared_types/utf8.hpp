#pragma once
// Walking UTF-8 text: well-formed sequences, and the maximal ill-formed parts
// between them (each of which a writer replaces or escapes as one unit).

#include <cstdint>
#include <string_view>

namespace shared_types::detail {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 with
// `bad` set to the length of its longest valid prefix (at least 1), so that
// each maximal ill-formed part becomes one replacement character.
inline std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;   // no overlong forms
    if (lead == 0xED) hi = 0x9F;   // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;   // no overlong forms
    if (lead == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    const bool ok = i < s.size() && (i == 1 ? (b(i) >= lo && b(i) <= hi) : (b(i) >= 0x80 && b(i) <= 0xBF));
    if (!ok) {
      bad = i;
      return 0;
    }
  }
  return need;
}


// Calls f(bytes, code point, valid) for each code point of `text`, or with
// valid == false for each maximal ill-formed part.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      f(text.substr(i, 1), char32_t{lead}, true);
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text.substr(i), bad);
    if (len == 0) {
      f(text.substr(i, bad), char32_t{0xfffd}, false);
      i += bad;
      continue;
    }
    char32_t c = lead & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    f(text.substr(i, len), c, true);
    i += len;
  }
}

}  // namespace shared_types::detail

#pragma once
// Walking UTF-8 text one code point at a time.

#include <cstdint>
#include <string_view>

namespace shared_types::detail {

// Calls f(bytes, code point, valid) for each code point of `text`. A byte
// that does not start a well-formed sequence (overlong forms, surrogates and
// values above U+10FFFF included) is passed alone with valid == false.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      len = 1, c = b0;
    } else if (b0 >= 0xc2 && b0 <= 0xdf) {
      len = 2, c = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      len = 3, c = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    }
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xc0) != 0x80) valid = false;
      c = (c << 6) | (b & 0x3f);
    }
    if (valid && (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))) valid = false;
    if (!valid) {
      f(text.substr(i, 1), char32_t{0xfffd}, false);
      ++i;
    } else {
      f(text.substr(i, len), c, true);
      i += len;
    }
  }
}

}  // namespace shared_types::detail

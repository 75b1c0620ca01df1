/*
 * True when every code point of the text is well-formed UTF-8; empty text counts as valid.
 */
#include "shared_types/utf8_text.hpp"

#include "shared_types/utf8.hpp"

namespace shared_types {

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  detail::for_each_code_point(text, [&](std::string_view, char32_t, bool ok) { valid = valid && ok; });
  return valid;
}

}  // namespace shared_types

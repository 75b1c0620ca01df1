/*
 * Checks text byte by byte: ASCII bytes pass alone, and any other byte must start a sequence
 * detail::utf8_sequence accepts, else false.
 */
#include "shared_types/utf8.hpp"

#include "utf8.hpp"

namespace shared_types {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = detail::utf8_sequence(text.substr(i), bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace shared_types

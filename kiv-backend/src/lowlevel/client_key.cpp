/*
 * Makes keys from secure random bytes stamped as version 4 UUIDs, parses the 36-character
 * hyphenated form into 16 bytes, and prints them back in lower case, so parsing text() yields the
 * same key.
 */
#include "kiv_backend/client_key.hpp"

#include <openssl/rand.h>

#include "errors/fatal.hpp"

namespace kiv_backend {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

ClientKey ClientKey::random() {
  ClientKey key;
  if (RAND_bytes(key.bytes_.data(), static_cast<int>(key.bytes_.size())) != 1)
    errors::fatal("the system's secure random source failed");
  key.bytes_[6] = static_cast<std::uint8_t>((key.bytes_[6] & 0x0f) | 0x40);  // version 4
  key.bytes_[8] = static_cast<std::uint8_t>((key.bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return key;
}

std::optional<ClientKey> ClientKey::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  ClientKey key;
  std::size_t out = 0;
  // Hyphens sit at 8, 13, 18 and 23, and every other step reads two hex digits. The 36-character
  // length check therefore means exactly 32 digits fill the 16 bytes, and i + 1 never passes index
  // 35.
  for (std::size_t i = 0; i < text.size();) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key.bytes_[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return key;
}

std::string ClientKey::text() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 grouping; for example, bytes 0
    // to 3 become the first eight digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0x0f];
  }
  return out;
}

}  // namespace kiv_backend

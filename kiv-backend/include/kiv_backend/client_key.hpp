#pragma once
// The key that tells browsers apart: a version 4 UUID, made here from the
// system's secure random source and carried in the browser's token cookie.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv_backend {

class ClientKey {
 public:
  // The nil UUID; a real key comes from random() or parse().
  ClientKey() = default;

  // A fresh version 4 UUID from OpenSSL's RAND_bytes. A random source that
  // fails is fatal: there is no safe key to fall back on.
  static ClientKey random();

  // The hyphenated form (8-4-4-4-12 hexadecimal digits, either case); nothing
  // else is a key.
  static std::optional<ClientKey> parse(std::string_view text);

  // The hyphenated form with lower-case digits.
  std::string text() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const ClientKey&, const ClientKey&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace kiv_backend

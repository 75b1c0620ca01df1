#pragma once
// The browser's token: a JSON Web Token in compact form, signed with
// HMAC-SHA256 under the program's secret, whose only claim is "key" (the
// ClientKey). Only HS256 is accepted; the signature is compared in constant
// time. Neither the token nor the secret is ever written to a log.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "kiv_backend/client_key.hpp"

namespace kiv_backend::token {

// Why a token was refused, in the order the checks are made.
enum class TokenFailure : std::uint8_t {
  InvalidToken,       // not three base64url parts, or a header without "alg"
  InvalidAlgorithm,   // "alg" is not "HS256"
  InvalidSignature,   // not signed with this secret
  Json,               // the claims are not JwtClaims
  InvalidClaim,       // "exp", "nbf" or "iat" is not a whole number
  ExpiredSignature,   // "exp" is before now
  ImmatureSignature,  // "nbf" or "iat" is after now
};

struct TokenError {
  TokenFailure failure;
  std::string detail;  // the JSON error text, or the name of the bad claim

  // "Error(InvalidSignature)", "Error(Json(missing field `key`))",
  // "Error(InvalidClaim(\"exp\"))".
  std::string debug() const;
};

// {"typ":"JWT","alg":"HS256"} . {"key":"<key>"} . signature
std::string sign(const ClientKey& key, std::string_view secret);

// The token's key, when it is valid at `now` (seconds since 1970 UTC).
errors::Result<ClientKey, TokenError> verify(std::string_view token, std::string_view secret,
                                             std::int64_t now);

// Seconds since 1970 UTC, from the system clock.
std::int64_t unix_now();

// Base64url without padding (RFC 4648 section 5).
std::string base64url_encode(std::string_view bytes);
// Refuses padding, other characters, a dangling single character and
// non-zero unused bits, so that each byte string has exactly one encoding.
std::optional<std::string> base64url_decode(std::string_view text);

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data);

}  // namespace kiv_backend::token

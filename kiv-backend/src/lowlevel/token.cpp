/*
 * Builds and checks the browser's HS256 tokens. sign base64url-encodes a fixed header and a
 * one-claim payload, joins them with a dot and appends the encoded HMAC-SHA256 of that text.
 * verify takes a token apart again and stops at the first failure, checking in turn the three-part
 * shape, the base64url of each part, the header's algorithm, the MAC, the claims' structure and
 * finally the time claims. The codec and hmac_sha256 are shared by both directions, and the tests
 * use them to mint tokens of their own.
 */
#include "token.hpp"

#include <chrono>
#include <compare>
#include <limits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "errors/fatal.hpp"
#include "shared_types/json_decode.hpp"

namespace kiv_backend::token {

namespace {

namespace jd = shared_types::json_decode;

// Encoded exactly as written, so every token from sign starts with the same first part.
constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet. Anything else, including the padding '=', gives -1, and base64url_decode
// then refuses the whole text.
int alphabet_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// detail stays empty for the failures that carry no text; debug only prints it for Json and
// InvalidClaim.
errors::Failure<TokenError> refuse(TokenFailure failure, std::string detail = {}) {
  return errors::fail(TokenError{failure, std::move(detail)});
}

// Its two error texts end up in TokenError::detail. For "not-a-uuid", for example, the warning
// reads "invalid value: string \"not-a-uuid\", expected a UUID".
jd::Result<ClientKey> decode_key(const jd::Json& v) {
  if (!v.is_string()) return errors::fail(jd::invalid_type_error(v, "a UUID string"));
  auto key = ClientKey::parse(v.get_ref<const std::string&>());
  if (!key) return errors::fail(jd::invalid_value_error(v, "a UUID"));
  return *key;
}

struct Parts {
  std::string_view header, payload, signature;
};

// Accepts exactly two dots, so "a.b.c.d" and "a.b" are refused. Parts may be empty: "a.b." yields
// an empty signature, which fails the length check in verify.
std::optional<Parts> split_token(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  return Parts{token.substr(0, first), token.substr(first + 1, second - first - 1),
               token.substr(second + 1)};
}

// The header's "alg", when the header is a JSON object that has one.
std::optional<std::string> header_algorithm(std::string_view header_text) {
  auto header = jd::parse(header_text);
  if (!header || !header->is_object()) return std::nullopt;
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string()) return std::nullopt;
  return alg->get<std::string>();
}

// A claim written with a fraction, such as 99999999999.5, fails this even though it is far in the
// future.
bool is_whole_number(const jd::Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// The comparison of a whole JSON number (signed or not) with `b`.
std::strong_ordering compare(const jd::Json& a, std::int64_t b) {
  if (a.is_number_unsigned()) {
    auto u = a.get<std::uint64_t>();
    if (b < 0 || u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::strong_ordering::greater;
    return static_cast<std::int64_t>(u) <=> b;
  }
  return a.get<std::int64_t>() <=> b;
}

}  // namespace

// These texts are what the service logs as warnings for refused cookies. The return after the
// switch covers values outside the listed enumerators.
std::string TokenError::debug() const {
  switch (failure) {
    case TokenFailure::InvalidToken: return "Error(InvalidToken)";
    case TokenFailure::InvalidAlgorithm: return "Error(InvalidAlgorithm)";
    case TokenFailure::InvalidSignature: return "Error(InvalidSignature)";
    case TokenFailure::Json: return "Error(Json(" + detail + "))";
    case TokenFailure::InvalidClaim: return "Error(InvalidClaim(\"" + detail + "\"))";
    case TokenFailure::ExpiredSignature: return "Error(ExpiredSignature)";
    case TokenFailure::ImmatureSignature: return "Error(ImmatureSignature)";
  }
  return "Error(InvalidToken)";
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Four characters per three bytes, rounded up, with no padding: 1 byte gives 2, 2 bytes give 3,
  // 3 bytes give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, which are then read as four 6-bit indices, high bits first.
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // A leftover of 1 byte needs 2 characters (12 bits), and 2 bytes need 3 (18 bits). The unused
  // low bits are zero, which base64url_decode requires.
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A length of 4k+1 leaves one character's 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = alphabet_value(c);
    if (v < 0) return std::nullopt;
    // Only the low bits+8 bits are ever read, so masking to 24 bits keeps the shift from
    // overflowing on long input.
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Unused trailing bits must be zero, so each byte string has one encoding. "QQ" gives 1040;
  // 1040>>4 is 65 ('A') and 1040&15 is 0, so it is accepted. "QR" gives 1041, and 1041&15 is 1, so
  // it is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
  // An empty string_view's data() may be null, so HMAC gets a pointer to this byte with a length
  // of 0.
  static const unsigned char empty = 0;
  std::array<unsigned char, 32> mac{};
  unsigned length = 0;
  const void* key_bytes = key.empty() ? &empty : static_cast<const void*>(key.data());
  const auto* data_bytes =
      data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
  // Any result other than a full 32-byte MAC goes to errors::fatal instead of producing a token.
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), data_bytes, data.size(),
           mac.data(), &length) == nullptr ||
      length != mac.size())
    errors::fatal("signing a token: HMAC-SHA256 failed");
  return mac;
}

std::string sign(const ClientKey& key, std::string_view secret) {
  std::string signing_input = base64url_encode(kHeader) + "." +
                              base64url_encode(R"({"key":")" + key.text() + R"("})");
  auto mac = hmac_sha256(secret, signing_input);
  return signing_input + "." +
         base64url_encode({reinterpret_cast<const char*>(mac.data()), mac.size()});
}

errors::Result<ClientKey, TokenError> verify(std::string_view token, std::string_view secret,
                                             std::int64_t now) {
  auto parts = split_token(token);
  if (!parts) return refuse(TokenFailure::InvalidToken);
  auto header = base64url_decode(parts->header);
  auto payload = base64url_decode(parts->payload);
  auto signature = base64url_decode(parts->signature);
  // All three parts must decode before anything else is looked at, so bad base64url in any part is
  // InvalidToken.
  if (!header || !payload || !signature) return refuse(TokenFailure::InvalidToken);
  auto algorithm = header_algorithm(*header);
  if (!algorithm) return refuse(TokenFailure::InvalidToken);
  // Checked before the MAC, so a token signed with another algorithm, or "none" with an empty
  // signature, is InvalidAlgorithm and not InvalidSignature.
  if (*algorithm != "HS256") return refuse(TokenFailure::InvalidAlgorithm);

  // The MAC covers the header and payload text exactly as received, up to the second dot, not a
  // re-encoding of the decoded bytes.
  auto signed_part = token.substr(0, parts->header.size() + 1 + parts->payload.size());
  auto mac = hmac_sha256(secret, signed_part);
  // The length is checked first because CRYPTO_memcmp reads mac.size() bytes from both buffers.
  // The comparison takes the same time wherever the bytes differ.
  if (signature->size() != mac.size() ||
      CRYPTO_memcmp(signature->data(), mac.data(), mac.size()) != 0)
    return refuse(TokenFailure::InvalidSignature);

  auto claims = jd::parse(*payload);
  if (!claims) return refuse(TokenFailure::Json, claims.error().text());
  ClientKey key;
  auto decoded = jd::decode_struct(*claims, "JwtClaims", {{"key", key, &decode_key}});
  // A payload that parses but lacks a valid "key" becomes a Json failure carrying the decoder's
  // text, such as "missing field `key`".
  if (!decoded) return refuse(TokenFailure::Json, decoded.error().text());

  // The time claims are looked up only when the decoded claims are a JSON object.
  if (claims->is_object()) {
    static constexpr std::string_view time_claims[] = {"exp", "nbf", "iat"};
    // Every time claim is type-checked before any is compared, so a fractional "nbf" is
    // InvalidClaim even when "exp" has passed.
    for (std::string_view name : time_claims) {
      auto it = claims->find(name);
      if (it != claims->end() && !is_whole_number(*it))
        return refuse(TokenFailure::InvalidClaim, std::string(name));
    }
    // exp equal to now is still valid. With "exp":1000 and any current time, the comparison is
    // below zero and the result is ExpiredSignature.
    if (auto exp = claims->find("exp"); exp != claims->end() && compare(*exp, now) < 0)
      return refuse(TokenFailure::ExpiredSignature);
    // nbf or iat equal to now is accepted; only a value after now is refused.
    for (std::string_view name : {"nbf", "iat"})
      if (auto it = claims->find(name); it != claims->end() && compare(*it, now) > 0)
        return refuse(TokenFailure::ImmatureSignature);
  }
  return key;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kiv_backend::token

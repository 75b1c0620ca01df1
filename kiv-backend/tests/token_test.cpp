/*
 * Tests for the token code: base64url encoding, HS256 signing and verifying of tokens that carry a
 * client key, and parsing and generating ClientKey values. Helpers sign arbitrary header and
 * claims text by hand, so verify can be given tokens that sign() would never produce. A table of
 * cases runs through one loop, and each refusal is compared with the exact debug text of the first
 * error verify reports. Every call passes the fixed time kNow, so the exp, nbf and iat checks give
 * the same result on each run.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kiv_backend/client_key.hpp"
#include "lowlevel/token.hpp"

namespace kiv_backend::token {
namespace {

constexpr std::string_view kSecret = "test secret";
constexpr std::string_view kKey = "0b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a10";
// Passed to verify as the current time; the time cases sit one second on either side of it.
constexpr std::int64_t kNow = 1'700'000'000;

// Turns a 32-byte SHA-256 MAC into the third, base64url part of a token.
std::string mac_text(const std::array<unsigned char, 32>& mac) {
  return base64url_encode({reinterpret_cast<const char*>(mac.data()), mac.size()});
}

// A token with any header and claims, signed with HMAC-SHA256 under `secret`.
std::string hs256(std::string_view header, std::string_view claims,
                  std::string_view secret = kSecret) {
  // The MAC covers the two encoded parts joined by a dot, not the raw JSON, so a change to either
  // encoded part breaks the signature.
  std::string input = base64url_encode(header) + "." + base64url_encode(claims);
  return input + "." + mac_text(hmac_sha256(secret, input));
}

// Signs with OpenSSL's HMAC-SHA512 directly, because hmac_sha256 only covers SHA-256; the header
// names HS512 so the token is otherwise well formed.
std::string hs512(std::string_view claims) {
  std::string input =
      base64url_encode(R"({"typ":"JWT","alg":"HS512"})") + "." + base64url_encode(claims);
  // 64 bytes is the SHA-512 output size; `length` receives the count actually written.
  unsigned char mac[64];
  unsigned length = 0;
  HMAC(EVP_sha512(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  return input + "." + base64url_encode({reinterpret_cast<const char*>(mac), length});
}

// `more` goes just before the closing brace, so it must start with a comma; with "" the result is
// an object holding only the key.
std::string claims_with(std::string_view more) {
  return std::string(R"({"key":")") + std::string(kKey) + "\"" + std::string(more) + "}";
}

constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

TEST(Base64Url, RoundTripsEveryLengthAndRefusesOtherSpellings) {
  std::string bytes;
  // Lengths 0 to 69 cover every remainder modulo 3, so each padding-free tail shape is encoded and
  // decoded.
  for (int i = 0; i < 70; ++i) {
    auto text = base64url_encode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(base64url_decode(text), bytes) << text;
    // i * 37 + 200 wraps in char, which spreads byte values over the whole range, high bytes
    // included.
    bytes += static_cast<char>(i * 37 + 200);
  }
  // These two bytes hit the last two alphabet entries, proving '-' and '_' stand in for '+' and
  // '/'.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  for (std::string_view bad : {"a", "ab=", "ab+c", "ab/c", "a b", "AB", "AAB"})
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;  // "AB", "AAB": unused bits set
  // Two characters with clear unused bits decode to one byte, here zero.
  EXPECT_EQ(base64url_decode("AA"), std::string(1, '\0'));
}

TEST(Token, AgreesWithAWidelyPublishedExample) {
  // Header, claims and signature of the example every JWT library shows.
  const std::string example =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
      "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
      "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  // The signature holds, so the claims are read: they lack our key.
  auto verified = verify(example, "your-256-bit-secret", kNow);
  // The signature holds under this secret, so verify goes on to the claims and fails only because
  // they have no key field.
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().debug(), "Error(Json(missing field `key`))");
  // A wrong secret is reported as a signature fault, before the claims are read.
  EXPECT_EQ(verify(example, "another secret", kNow).error().debug(), "Error(InvalidSignature)");
}

TEST(Token, SignedTokensCarryTheKeyAndNothingElse) {
  auto key = ClientKey::parse(kKey).value();
  std::string token = sign(key, kSecret);
  auto dot = token.find('.');
  EXPECT_EQ(base64url_decode(token.substr(0, dot)), std::string(kHeader));
  EXPECT_EQ(base64url_decode(token.substr(dot + 1, token.rfind('.') - dot - 1)),
            R"({"key":"0b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a10"})");
  // Byte-for-byte equality with hs256 pins sign's header to exactly kHeader and its claims to the
  // key alone.
  EXPECT_EQ(token, hs256(kHeader, claims_with("")));
  auto verified = verify(token, kSecret, kNow);
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, key);
  // An empty secret gives a different MAC, so it is refused too.
  EXPECT_EQ(verify(token, "", kNow).error().debug(), "Error(InvalidSignature)");
}

struct Case {
  const char* what;
  std::string token;
  std::optional<std::string> refusal;  // the warning's text; nothing when accepted
};

std::vector<Case> cases() {
  const std::string good = hs256(kHeader, claims_with(""));
  // The values one second before and after kNow; with "exp now" accepted and "expired" refused, a
  // token expires only when exp is strictly before the time given.
  const std::string past = std::to_string(kNow - 1), future = std::to_string(kNow + 1);
  const std::string now = std::to_string(kNow);
  // Groups follow the order verify checks in: structure, algorithm, signature, claims, then time
  // claims. So a token with several faults must report the one from the earliest group.
  return {
      {"valid", good, std::nullopt},
      {"claims in array form", hs256(kHeader, R"(["0b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a10"])"),
       std::nullopt},
      {"other claims ignored", hs256(kHeader, claims_with(R"(,"sub":"x","aud":[1])")),
       std::nullopt},
      {"upper-case key", hs256(kHeader, R"({"key":"0B6E4CF2-6A4D-4C2B-9A55-3F1D2E8C7A10"})"),
       std::nullopt},
      {"exp now", hs256(kHeader, claims_with(",\"exp\":" + now)), std::nullopt},
      {"exp ahead", hs256(kHeader, claims_with(",\"exp\":" + future)), std::nullopt},
      {"exp past 2^63", hs256(kHeader, claims_with(",\"exp\":18446744073709551615")),
       std::nullopt},
      {"iat and nbf now", hs256(kHeader, claims_with(",\"iat\":" + now + ",\"nbf\":" + now)),
       std::nullopt},
      // Structure.
      {"one part", "abc", "Error(InvalidToken)"},
      {"two parts", base64url_encode(kHeader) + "." + base64url_encode(claims_with("")),
       "Error(InvalidToken)"},
      {"four parts", good + ".x", "Error(InvalidToken)"},
      {"padding", good + "=", "Error(InvalidToken)"},
      {"standard alphabet", std::string("+").append(good, 1), "Error(InvalidToken)"},
      {"header not JSON", hs256("{typ", claims_with("")), "Error(InvalidToken)"},
      {"header without alg", hs256(R"({"typ":"JWT"})", claims_with("")), "Error(InvalidToken)"},
      {"alg not a string", hs256(R"({"alg":256})", claims_with("")), "Error(InvalidToken)"},
      // Algorithm, before the signature.
      {"HS512", hs512(claims_with("")), "Error(InvalidAlgorithm)"},
      {"none", base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims_with("")) + ".",
       "Error(InvalidAlgorithm)"},
      {"hs256 in lower case", hs256(R"({"alg":"hs256"})", claims_with("")),
       "Error(InvalidAlgorithm)"},
      // Signature.
      {"other secret", hs256(kHeader, claims_with(""), "other secret"),
       "Error(InvalidSignature)"},
      {"empty signature", good.substr(0, good.rfind('.') + 1), "Error(InvalidSignature)"},
      {"short signature", good.substr(0, good.size() - 3), "Error(InvalidSignature)"},
      {"claims swapped", base64url_encode(kHeader) + "." +
                             base64url_encode(R"({"key":"1b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a10"})") +
                             good.substr(good.rfind('.')),
       "Error(InvalidSignature)"},
      // Claims.
      {"no key", hs256(kHeader, R"({"sub":"x"})"), "Error(Json(missing field `key`))"},
      {"key twice", hs256(kHeader, claims_with(R"(,"key":"x")")),
       "Error(Json(duplicate field `key`))"},
      {"non-UUID key", hs256(kHeader, R"({"key":"not-a-uuid"})"),
       "Error(Json(invalid value: string \"not-a-uuid\", expected a UUID))"},
      {"UUID without hyphens", hs256(kHeader, R"({"key":"0b6e4cf26a4d4c2b9a553f1d2e8c7a10"})"),
       "Error(Json(invalid value: string \"0b6e4cf26a4d4c2b9a553f1d2e8c7a10\", expected a UUID))"},
      {"numeric key", hs256(kHeader, R"({"key":5})"),
       "Error(Json(invalid type: integer `5`, expected a UUID string))"},
      {"claims a number", hs256(kHeader, "5"),
       "Error(Json(invalid type: integer `5`, expected struct JwtClaims))"},
      {"empty array", hs256(kHeader, "[]"),
       "Error(Json(invalid length 0, expected struct JwtClaims with 1 element))"},
      {"claims not JSON", hs256(kHeader, "{"),
       "Error(Json(parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal))"},
      // Time claims.
      {"exp 1.5", hs256(kHeader, claims_with(R"(,"exp":1.5)")), "Error(InvalidClaim(\"exp\"))"},
      {"exp as text", hs256(kHeader, claims_with(R"(,"exp":"2000000000")")),
       "Error(InvalidClaim(\"exp\"))"},
      {"nbf null", hs256(kHeader, claims_with(R"(,"nbf":null)")), "Error(InvalidClaim(\"nbf\"))"},
      {"iat 1e9", hs256(kHeader, claims_with(R"(,"iat":1e9)")), "Error(InvalidClaim(\"iat\"))"},
      {"expired", hs256(kHeader, claims_with(",\"exp\":" + past)), "Error(ExpiredSignature)"},
      {"negative exp", hs256(kHeader, claims_with(",\"exp\":-1")), "Error(ExpiredSignature)"},
      {"expired and immature", hs256(kHeader, claims_with(",\"exp\":" + past + ",\"nbf\":" + future)),
       "Error(ExpiredSignature)"},
      {"nbf ahead", hs256(kHeader, claims_with(",\"nbf\":" + future)), "Error(ImmatureSignature)"},
      {"iat ahead", hs256(kHeader, claims_with(",\"iat\":" + future)), "Error(ImmatureSignature)"},
  };
}

// The key parsed once here is what every accepted case must yield, including the upper-case and
// array forms.
TEST(Token, ChecksInOrderAndNamesTheFirstFault) {
  const auto key = ClientKey::parse(kKey).value();
  for (const auto& c : cases()) {
    // SCOPED_TRACE adds the case's `what` to any failure message; an ASSERT failure ends the whole
    // test at that case.
    SCOPED_TRACE(c.what);
    auto verified = verify(c.token, kSecret, kNow);
    if (!c.refusal) {
      // The error text is only streamed when the assertion fails, that is when verify refused a
      // case that should pass.
      ASSERT_TRUE(verified) << verified.error().debug();
      EXPECT_EQ(*verified, key);
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().debug(), *c.refusal);
    }
  }
}

TEST(ClientKey, RandomKeysAreVersion4AndReadBack) {
  auto a = ClientKey::random(), b = ClientKey::random();
  EXPECT_NE(a, b);
  std::string text = a.text();
  // 36 is the hyphenated UUID length: 32 hex digits and 4 hyphens.
  ASSERT_EQ(text.size(), 36u);
  // Index 14 holds the UUID version nibble, 4 for random keys.
  EXPECT_EQ(text[14], '4');
  // Index 19 holds the variant nibble, which must be one of 8, 9, a or b.
  EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
  EXPECT_EQ(ClientKey::parse(text), a);
  // Refused in turn: empty text, one digit short, one digit over, a '+' in place of a hyphen, a
  // non-hex 'g', and a braced form.
  for (std::string_view bad : {"", "0b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a1", "0b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a100",
                               "0b6e4cf2+6a4d-4c2b-9a55-3f1d2e8c7a10", "0b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a1g",
                               "{0b6e4cf2-6a4d-4c2b-9a55-3f1d2e8c7a1}"})
    EXPECT_EQ(ClientKey::parse(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kiv_backend::token

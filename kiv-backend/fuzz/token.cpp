// The browser's token on any bytes, three ways:
//   - the input as a token: refused unless it verifies, and a token that
//     verifies names a key that signs back to a verifying token;
//   - the input as header and claims (split at the first newline), signed
//     with the secret: a forged signature aside, every check runs on them,
//     and what is accepted has "alg" HS256 and the key of its claims;
//   - the input as bytes to encode: base64url reads back exactly, and a text
//     that decodes is the one encoding of its bytes.
// The time of the check is picked by the first byte, the edges included.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/check.hpp"
#include "lowlevel/token.hpp"
#include "shared_types/json_decode.hpp"

namespace token = kiv_backend::token;

namespace {

constexpr std::string_view kSecret = "fuzz secret";

void check_accepted(const kiv_backend::ClientKey& key, std::string_view what, std::int64_t now) {
  const std::string again = token::sign(key, kSecret);
  const auto verified = token::verify(again, kSecret, now);
  FUZZ_CHECK(verified && *verified == key, std::string(what));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  constexpr std::int64_t kTimes[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 1'700'000'000,
                                     std::numeric_limits<std::int64_t>::max()};
  const std::int64_t now = kTimes[size ? data[0] % 5 : 3];

  // As a token.
  if (auto key = token::verify(text, kSecret, now)) {
    check_accepted(*key, text, now);
  } else {
    FUZZ_CHECK(!key.error().debug().empty(), std::string(text));
  }

  // As header and claims, signed.
  const auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    const std::string_view header = text.substr(0, cut), claims = text.substr(cut + 1);
    const std::string input = token::base64url_encode(header) + "." + token::base64url_encode(claims);
    const auto mac = token::hmac_sha256(kSecret, input);
    const std::string signed_token =
        input + "." + token::base64url_encode({reinterpret_cast<const char*>(mac.data()), mac.size()});
    const auto verified = token::verify(signed_token, kSecret, now);
    if (verified) {
      auto h = shared_types::json_decode::parse(header);
      FUZZ_CHECK(h && h->is_object() && h->contains("alg") && (*h)["alg"] == "HS256", std::string(text));
      auto c = shared_types::json_decode::parse(claims);
      FUZZ_CHECK(c.has_value(), std::string(text));
      const nlohmann::json& k = c->is_object() ? (*c)["key"] : (*c)[0];
      FUZZ_CHECK(k.is_string() && kiv_backend::ClientKey::parse(k.get<std::string>()) == *verified,
                 std::string(text));
      check_accepted(*verified, text, now);
    }
    // Under another secret the same token is refused.
    const auto other = token::verify(signed_token, "other secret", now);
    FUZZ_CHECK(!other, std::string(text));
  }

  // Base64url.
  const std::string encoded = token::base64url_encode(text);
  FUZZ_CHECK(token::base64url_decode(encoded) == std::string(text), std::string(text));
  if (auto decoded = token::base64url_decode(text))
    FUZZ_CHECK(token::base64url_encode(*decoded) == text, std::string(text));
  return 0;
}

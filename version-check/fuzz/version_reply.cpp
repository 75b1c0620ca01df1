// The version server's reply and the semantic version, on any bytes: a
// version that parses is written back exactly as it was given and ranks equal
// to itself; precedence is antisymmetric; an accepted reply gives a notice.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "version_check/version_check.hpp"
#include "shared_types/utf8_text.hpp"

namespace {

std::optional<version_check::Semver> checked_parse(std::string_view text) {
  auto v = version_check::Semver::parse(text);
  if (v) {
    FUZZ_CHECK(v->text() == text, std::string(text) + " -> " + v->text());
    FUZZ_CHECK(version_check::compare_precedence(*v, *v) == std::strong_ordering::equal, std::string(text));
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (auto reply = version_check::parse_version_response(text)) {
    FUZZ_CHECK(checked_parse(reply->available.text()).has_value(), reply->available.text());
    FUZZ_CHECK(shared_types::is_valid_utf8(reply->message), reply->message);
    (void)version_check::new_version_notice("orlund-dc1394", *reply);
  }

  (void)checked_parse(text);
  // Two versions, one per line: their order must not depend on which is asked first.
  const auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    const auto a = checked_parse(text.substr(0, cut));
    const auto b = checked_parse(text.substr(cut + 1));
    if (a && b) {
      const auto ab = version_check::compare_precedence(*a, *b);
      const auto ba = version_check::compare_precedence(*b, *a);
      FUZZ_CHECK((ab == std::strong_ordering::less) == (ba == std::strong_ordering::greater) &&
                     (ab == std::strong_ordering::equal) == (ba == std::strong_ordering::equal),
                 std::string(text));
    }
  }
  return 0;
}

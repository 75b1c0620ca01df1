// The Accept header on any text. What is read is a list of media ranges with
// token type and subtype and a quality of at most 1000 thousandths; written
// back in the plainest form ("type/subtype;q=0.xyz", joined by ","), it reads
// the same, and the best range is the first of the highest quality above 0.

#include <cstddef>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "fuzz/check.hpp"
#include "lowlevel/http_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto ranges = kiv_backend::parse_accept(text);
  if (!ranges) return 0;

  std::string written;
  for (const auto& r : *ranges) {
    FUZZ_CHECK(!r.type.empty() && !r.subtype.empty() && r.quality <= 1000, std::string(text));
    FUZZ_CHECK(r.type.find_first_of("/,;= \t\"") == std::string::npos &&
                   r.subtype.find_first_of("/,;= \t\"") == std::string::npos,
               std::string(text));
    if (!written.empty()) written += ',';
    written += r.quality == 1000 ? fmt::format("{}/{};q=1", r.type, r.subtype)
                                 : fmt::format("{}/{};q=0.{:03}", r.type, r.subtype, r.quality);
  }
  const auto again = kiv_backend::parse_accept(written);
  FUZZ_CHECK(again && again->size() == ranges->size(), std::string(text) + " -> " + written);
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    const auto &a = (*ranges)[i], &b = (*again)[i];
    FUZZ_CHECK(a.type == b.type && a.subtype == b.subtype && a.quality == b.quality, written);
  }

  const auto* best = kiv_backend::best_media_range(*ranges);
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    const auto& r = (*ranges)[i];
    if (best == nullptr) {
      FUZZ_CHECK(r.quality == 0, std::string(text));
    } else if (&r < best) {
      FUZZ_CHECK(r.quality < best->quality, std::string(text));
    } else {
      FUZZ_CHECK(r.quality <= best->quality && best->quality > 0, std::string(text));
    }
  }
  return 0;
}

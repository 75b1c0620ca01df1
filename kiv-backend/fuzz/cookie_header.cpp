// The Cookie headers on any text: the first line is the cookie's name, each
// further line one Cookie header. Every value found lies inside a header,
// holds no ";" and is trimmed (or was quoted); written back as one header of
// quoted values it reads the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "lowlevel/http_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  const auto end = text.find('\n');
  const std::string name(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

  kiv_backend::HeaderList headers;
  while (!text.empty()) {
    const auto cut = text.find('\n');
    headers.emplace_back(headers.size() % 2 ? "cookie" : "Cookie", std::string(text.substr(0, cut)));
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
  }
  const auto values = kiv_backend::cookie_values(headers, name);

  std::string rebuilt;
  for (std::string_view v : values) {
    bool inside = false;
    for (const auto& [n, h] : headers)
      inside = inside || (v.data() >= h.data() && v.data() + v.size() <= h.data() + h.size());
    FUZZ_CHECK(inside, std::string(v));
    FUZZ_CHECK(v.find(';') == std::string_view::npos, std::string(v));
    if (!rebuilt.empty()) rebuilt += "; ";
    rebuilt += name + "=\"" + std::string(v) + "\"";
  }
  // A name the format cannot carry is only read, not written back.
  if (name.find_first_of(";=") != std::string::npos || kiv_backend::trim_spaces(name) != name || name.empty())
    return 0;
  const kiv_backend::HeaderList one{{"Cookie", rebuilt}};
  const auto again = kiv_backend::cookie_values(one, name);
  FUZZ_CHECK(again.size() == values.size(), rebuilt);
  for (std::size_t i = 0; i < values.size(); ++i) FUZZ_CHECK(again[i] == values[i], rebuilt);
  return 0;
}

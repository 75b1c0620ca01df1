// The .env reader on any text. Each assignment line reads back the same from
// its value written in double quotes; loading sets exactly the variables that
// were unset, each to the first value given, stops at the first bad line (or
// the line limit), and the environment is restored after each input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.hpp"
#include "orlund/dotenv.hpp"

namespace dotenv = orlund::dotenv;

namespace {

// NAME="value" with \ " and $ escaped: the one quoting that keeps every byte.
std::string quoted_line(const dotenv::Assignment& a) {
  std::string line = a.name + "=\"";
  for (char c : a.value) {
    if (c == '\\' || c == '"' || c == '$') line += '\\';
    line += c;
  }
  return line + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // What loading must do, worked out line by line before it runs.
  std::map<std::string, std::string> expected;  // variables unset before, first value
  std::size_t lines = 0;
  for (std::string_view rest = text; !rest.empty() && lines < dotenv::kMaxLines;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const dotenv::Line parsed = dotenv::parse_line(line);
    if (std::holds_alternative<dotenv::BadLine>(parsed)) break;
    if (const auto* a = std::get_if<dotenv::Assignment>(&parsed)) {
      const auto again = dotenv::parse_line(quoted_line(*a));
      const auto* b = std::get_if<dotenv::Assignment>(&again);
      FUZZ_CHECK(b != nullptr && *b == *a, quoted_line(*a));
      if (std::getenv(a->name.c_str()) == nullptr || expected.contains(a->name)) {
        expected.emplace(a->name, a->value);
      }
    }
    ++lines;
  }

  const std::size_t taken = dotenv::apply(text);
  FUZZ_CHECK(taken == lines, std::to_string(taken) + " lines taken, " + std::to_string(lines) + " expected");
  for (const auto& [name, value] : expected) {
    const char* now = std::getenv(name.c_str());
    FUZZ_CHECK(now != nullptr && value == now, name + "=" + value);
    ::unsetenv(name.c_str());
  }
  return 0;
}

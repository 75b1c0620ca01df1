// The YAML reader of the detection configuration on any text: it never
// fails other than with its own error messages, every message has one of the
// forms users are promised, and whatever it accepts is written back as a text
// that reads as the same configuration.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "shared_types/utf8_text.hpp"

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "... at line L column C", both from 1.
bool ends_with_position(std::string_view m) {
  const auto at = m.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  const std::string_view rest = m.substr(at + 9);
  const auto col = rest.find(" column ");
  if (col == std::string_view::npos) return false;
  const std::string_view line = rest.substr(0, col), column = rest.substr(col + 8);
  return is_digits(line) && is_digits(column) && line.front() != '0' && column.front() != '0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using shared_types::ImPtDetectCfg;
  const std::string_view text = fuzz::as_text(data, size);
  auto cfg = ImPtDetectCfg::from_yaml_str(text);
  if (!cfg) {
    const std::string& m = cfg.error().message();
    FUZZ_CHECK(shared_types::is_valid_utf8(m), m);
    FUZZ_CHECK(m == "EOF while parsing a value" ||
                   m == "deserializing from YAML containing more than one document is not supported" ||
                   ends_with_position(m),
               m);
    return 0;
  }
  const std::string written = cfg->to_yaml_string();
  auto again = ImPtDetectCfg::from_yaml_str(written);
  FUZZ_CHECK(again.has_value(), written + "\n" + (again ? "" : again.error().message()));
  FUZZ_CHECK(again->to_yaml_string() == written, written + "\n" + again->to_yaml_string());
  (void)shared_types::to_json(*cfg);
  return 0;
}

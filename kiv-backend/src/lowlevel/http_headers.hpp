#pragma once
// Reading the request headers the service looks at: cookies and Accept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_backend/service.hpp"

namespace kiv_backend {

// The values of every cookie called `name`, in the order sent, from all
// "Cookie" headers: pairs split at ";" and at the first "=", name and value
// trimmed of spaces and tabs, and a value in double quotes unquoted.
std::vector<std::string_view> cookie_values(const HeaderList& headers, std::string_view name);

struct MediaRange {
  std::string type;
  std::string subtype;
  unsigned quality = 1000;  // thousandths
};

// An Accept value as media ranges: items split at ",", empty items skipped,
// each "type/subtype" followed by ";name=value" parameters (token or quoted
// value, spaces allowed around ";"). A "q" parameter (in any case) must be
// 0, 1, "0." and up to three digits or "1." and up to three zeros. Anything
// else makes the whole value unreadable (nullopt).
std::optional<std::vector<MediaRange>> parse_accept(std::string_view value);

// The first entry of the highest quality above 0, if any.
const MediaRange* best_media_range(const std::vector<MediaRange>& ranges);

bool equals_ignoring_case(std::string_view a, std::string_view b);
std::string_view trim_spaces(std::string_view text);

}  // namespace kiv_backend

#pragma once
#include <string_view>

namespace errors::detail {
// Writes all of `text` to file descriptor 2, retrying short and interrupted
// writes. False when standard error cannot be written.
bool write_stderr(std::string_view text);
}  // namespace errors::detail

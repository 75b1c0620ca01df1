#pragma once
// Movie file names from a strftime-style template and the local time.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orlund::movie_name {

// The longest last path component a movie name may have: the file system's
// 255 bytes, less room for the "_2", "_3", ... that the movie writer puts
// before the extension of a name already taken.
inline constexpr std::size_t kMaxFileNameBytes = 240;

// Why a template sent from a browser is refused ("it holds \"/\""), or
// nothing when it is fine. A browser's template may only name a file in the
// working directory: no "/", no control characters, not "." or "..", and
// only the conversions %Y %m %d %H %M %S %y %j %F %T %s %%.
std::optional<std::string> template_problem(std::string_view format_str);

// `format_str` formatted with the local time of `when`; nothing when that
// gives no usable file name: nothing at all (or more than the formatting
// buffer holds), or a last path component that is empty, "." or "..", or
// longer than kMaxFileNameBytes.
std::optional<std::string> format(const std::string& format_str, std::time_t when);

}  // namespace orlund::movie_name

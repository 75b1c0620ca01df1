#pragma once
// The debug forms of plain values used in log lines and error texts.

#include <string>
#include <string_view>

namespace shared_types {

// The shortest decimal that reads back as `v`, never in exponent form and
// always with a digit after the point: 4.0, 0.001, 1000000.0, -0.0; NaN as
// "NaN", infinities as "inf" and "-inf".
std::string debug_float(double v);

// `text` in double quotes; a quotation mark, an apostrophe and a backslash
// get a backslash; tab, carriage return and line feed are \t, \r and \n;
// other characters that do not print are \u{hex}. Bytes that are not UTF-8
// are written as \x{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace shared_types

#pragma once
// The .env file: variables for the program that the environment does not set.
//
// Each line is blank, a comment (first non-blank character "#"), or
//   [blanks] [export blanks] NAME=VALUE
// with NAME made of ASCII letters, digits and "_", not starting with a digit.
// In VALUE, '...' is literal; in "..." a backslash escapes \ " or $; outside
// quotes a backslash escapes a blank, a quote, $ or \; an unquoted blank ends
// the value, and only blanks and a "#" comment may follow it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orlund::dotenv {

struct Blank {};  // a blank or comment line
struct Assignment {
  std::string name;
  std::string value;
  bool operator==(const Assignment&) const = default;
};
struct BadLine {};

using Line = std::variant<Blank, Assignment, BadLine>;

// One line, without its line end ("\n" or "\r\n").
Line parse_line(std::string_view line);

// The ".env" file in `start` or else in its nearest parent that has one.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Lines read at most: each new variable makes the environment longer and every
// later one searches all of it, so a file of many thousand names would take
// minutes. The lines after the limit are left like those after a bad line.
inline constexpr std::size_t kMaxLines = 1000;

// Applies the lines of `text` in order: each assignment sets its variable
// unless the environment already holds valid UTF-8 text for it. The first bad
// line, or line kMaxLines + 1, stops the loading; the lines before it keep
// their effect. Returns the number of lines taken (blank ones included).
std::size_t apply(std::string_view text);

// Finds the file from the working directory upwards and applies it. A missing
// or unreadable file, or a bad line, is ignored silently.
void load_from_working_directory();

}  // namespace orlund::dotenv

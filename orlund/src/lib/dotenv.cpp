/*
 * Loads variables from the nearest .env file, searched from the working directory upward, into the
 * process environment. Values already set as valid UTF-8 are kept. apply reads the text line by
 * line through parse_line, which accepts an optional export, a name, "=" and a value. parse_value
 * builds the value from bare, single-quoted, double-quoted and backslash-escaped pieces. Reading
 * stops at the first line that breaks this grammar or after kMaxLines lines, and earlier lines
 * stay applied.
 */
#include "orlund/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shared_types/utf8_text.hpp"

namespace orlund::dotenv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Reads the value from `s` (everything after "="); nullopt when it breaks the
// grammar.
std::optional<std::string> parse_value(std::string_view s) {
  std::string value;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // Single quotes take everything up to the next single quote literally, with no escapes.
    if (c == '\'') {
      std::size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value.append(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= s.size()) return std::nullopt;
        char d = s[i];
        if (d == '"') break;
        // Inside double quotes only \\, \" and \$ are escapes, each giving the character after the
        // backslash; any other escape rejects the line.
        if (d == '\\') {
          if (i + 1 >= s.size()) return std::nullopt;
          char e = s[i + 1];
          if (e != '\\' && e != '"' && e != '$') return std::nullopt;
          value += e;
          i += 2;
        } else {
          value += d;
          ++i;
        }
      }
      ++i;  // the closing quote
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      char e = s[i + 1];
      if (!is_blank(e) && e != '\'' && e != '"' && e != '$' && e != '\\') return std::nullopt;
      value += e;
      i += 2;
    } else if (is_blank(c)) {
      // The value ends here: only blanks and a comment may follow.
      while (i < s.size() && is_blank(s[i])) ++i;
      if (i < s.size() && s[i] != '#') return std::nullopt;
      break;
    } else {
      // Pieces join with no separator, e.g. a'b c'"d" gives "ab cd".
      value += c;
      ++i;
    }
  }
  return value;
}

}  // namespace

Line parse_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Invalid UTF-8 or an embedded NUL makes the line bad, which apply treats as the end of the
  // file.
  if (!shared_types::is_valid_utf8(line) || line.find('\0') != std::string_view::npos) return BadLine{};
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return Blank{};

  std::string_view rest = line.substr(i);
  // "export" is a prefix only when a blank follows it, so "exportX=1" still sets exportX.
  if (rest.starts_with("export") && rest.size() > 6 && is_blank(rest[6])) {
    rest.remove_prefix(6);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  }
  if (rest.empty() || !is_name_start(rest.front())) return BadLine{};
  std::size_t n = 1;
  while (n < rest.size() && is_name_char(rest[n])) ++n;
  // The name must be followed directly by "=", so "A = 1" is rejected.
  if (n == rest.size() || rest[n] != '=') return BadLine{};

  auto value = parse_value(rest.substr(n + 1));
  if (!value) return BadLine{};
  return Assignment{std::string(rest.substr(0, n)), std::move(*value)};
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    // An error from is_regular_file counts as not found; the walk ends at the root, whose parent
    // is itself.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

std::size_t apply(std::string_view text) {
  std::size_t taken = 0;
  while (!text.empty() && taken < kMaxLines) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    Line parsed = parse_line(line);
    if (std::holds_alternative<BadLine>(parsed)) break;
    if (const auto* a = std::get_if<Assignment>(&parsed)) {
      const char* current = std::getenv(a->name.c_str());
      // An existing variable is replaced only when its value is not valid UTF-8.
      if (current == nullptr || !shared_types::is_valid_utf8(current)) ::setenv(a->name.c_str(), a->value.c_str(), 1);
    }
    // Blank and comment lines count toward kMaxLines too.
    ++taken;
  }
  return taken;
}

void load_from_working_directory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Any failure to locate or read the file is silent and leaves the environment unchanged.
  if (ec) return;
  auto path = find(cwd);
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  apply(text.str());
}

}  // namespace orlund::dotenv

/*
 * Reads the parts of HTTP request headers the service uses: case-insensitive header lookup, Cookie
 * pairs, and Accept values turned into media ranges with quality in thousandths. Private helpers
 * check RFC 9110 token and quoted-string syntax, split text at one character and parse q values.
 * parse_media_range splits one Accept item at semicolons outside quotes; parse_accept drops the
 * whole header if any item fails. Every returned string_view points into the caller's header
 * strings, which must outlive the results.
 */
#include "http_headers.hpp"

#include <cstddef>

namespace kiv_backend {

namespace {

// ASCII-only: bytes outside A to Z, including UTF-8 bytes, pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 9110 tchar.
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// Splits `text` at every `separator`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    // Example: "a;;b" split at ';' gives "a", "", "b". An empty text gives one empty part, never
    // an empty vector.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "0", "1", "0." + up to three digits, "1." + up to three zeros.
std::optional<unsigned> parse_quality(std::string_view v) {
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  bool one = v[0] == '1';
  if (v.size() == 1) return one ? 1000u : 0u;
  // At most five characters, so at most three fraction digits.
  if (v[1] != '.' || v.size() > 5) return std::nullopt;
  unsigned fraction = 0, scale = 100;
  for (char c : v.substr(2)) {
    if (c < '0' || c > '9' || (one && c != '0')) return std::nullopt;
    // Example: "0.25" gives 2*100 + 5*10 = 250, "0.7" gives 700, and "1.0" gives 1000. "1.5" is
    // refused by the zeros-only rule for a leading 1.
    fraction += static_cast<unsigned>(c - '0') * scale;
    scale /= 10;
  }
  return one ? 1000u : fraction;
}

// A quoted-string parameter value (RFC 9110 5.6.4), without its quotes.
bool is_quoted_string(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    char c = v[i];
    if (c == '\\') {
      // The escaped character must exist before the closing quote. In a quote, a backslash and a
      // quote, the escape would take the final quote, so the value is refused.
      if (++i + 1 >= v.size()) return false;
      continue;
    }
    if (c == '"' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::optional<MediaRange> parse_media_range(std::string_view item) {
  // Quoted parameter values may hold ";", so split by hand.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < item.size(); ++i) {
    char c = item[i];
    if (quoted) {
      // Skipping the escaped character keeps a backslashed quote from ending the quoted part.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      parts.push_back(item.substr(start, i - start));
      start = i + 1;
    }
  }
  // An unterminated quote makes the item unreadable.
  if (quoted) return std::nullopt;
  parts.push_back(item.substr(start));

  // parts always has at least one entry, because the last segment is pushed unconditionally above.
  std::string_view type_text = trim_spaces(parts[0]);
  auto slash = type_text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = type_text.substr(0, slash), subtype = type_text.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return std::nullopt;

  MediaRange range{std::string(type), std::string(subtype), 1000};
  bool seen_quality = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view param = trim_spaces(parts[i]);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = param.substr(0, eq), value = param.substr(eq + 1);
    if (!is_token(name)) return std::nullopt;
    if (equals_ignoring_case(name, "q")) {
      auto quality = parse_quality(value);
      // A second q parameter refuses the item even when both values parse.
      if (!quality || seen_quality) return std::nullopt;
      seen_quality = true;
      range.quality = *quality;
    } else if (!is_token(value) && !is_quoted_string(value)) {
      return std::nullopt;
    }
  }
  return range;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Comparison is byte by byte after lowering, so lengths must match first.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> header_values(const HeaderList& headers, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [n, v] : headers)
    if (equals_ignoring_case(n, name)) values.push_back(v);
  return values;
}

std::vector<std::string_view> cookie_values(const HeaderList& headers, std::string_view name) {
  std::vector<std::string_view> values;
  for (std::string_view header : header_values(headers, "Cookie")) {
    for (std::string_view pair : split(header, ';')) {
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      // Cookie names are compared exactly, with case. Example: the pair ` sid = "abc" ` gives
      // "abc" for the name "sid", after trimming and removing one level of quotes.
      if (trim_spaces(pair.substr(0, eq)) != name) continue;
      std::string_view value = trim_spaces(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      values.push_back(value);
    }
  }
  return values;
}

std::optional<std::vector<MediaRange>> parse_accept(std::string_view value) {
  std::vector<MediaRange> ranges;
  for (std::string_view item : split(value, ',')) {
    item = trim_spaces(item);
    // Skips empty items such as those from "a/b,,c/d" or a trailing comma.
    if (item.empty()) continue;
    auto range = parse_media_range(item);
    if (!range) return std::nullopt;
    ranges.push_back(std::move(*range));
  }
  return ranges;
}

const MediaRange* best_media_range(const std::vector<MediaRange>& ranges) {
  const MediaRange* best = nullptr;
  unsigned best_quality = 0;
  for (const auto& range : ranges) {
    // Strict greater-than means a tie keeps the earlier range. Because best_quality starts at 0, a
    // range with quality 0 is never chosen, and an empty or all-zero list yields nullptr.
    if (range.quality > best_quality) {
      best = &range;
      best_quality = range.quality;
    }
  }
  return best;
}

}  // namespace kiv_backend

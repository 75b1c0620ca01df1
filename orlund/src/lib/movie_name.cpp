/*
 * Checks strftime-style movie name templates and expands them with the local time.
 * template_problem walks the template byte by byte and returns the first reason it finds for
 * refusing it: a "/", a control byte, a trailing "%", or a conversion outside kAllowedConversions.
 * format expands a template through localtime_r and strftime into a fixed buffer. It then rejects
 * a result whose last path component is unusable.
 */
#include "movie_name.hpp"

#include <array>
#include <cstddef>

#include "shared_types/debug_text.hpp"

namespace orlund::movie_name {

namespace {

constexpr std::string_view kAllowedConversions = "YmdHMSyjFTs%";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The bytes of the UTF-8 character that starts at `text[i]`.
std::string_view character_at(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  // The length comes from the lead byte, e.g. 0xC3 (as in "é") gives 2; substr clips the length at
  // the end of the text.
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.substr(i, n);
}

}  // namespace

std::optional<std::string> template_problem(std::string_view format_str) {
  if (format_str.empty()) return "it is empty";
  if (format_str == "." || format_str == "..") return "it names a directory";
  for (std::size_t i = 0; i < format_str.size(); ++i) {
    auto c = static_cast<unsigned char>(format_str[i]);
    if (c == '/') return "it holds \"/\"";
    if (is_control(c)) return "it holds a control character";
    if (c != '%') continue;
    if (i + 1 == format_str.size()) return "it ends with a lone \"%\"";
    auto conversion = character_at(format_str, i + 1);
    // A multi-byte conversion character fails the size check, so "%é" is refused with all its
    // bytes quoted.
    if (conversion.size() != 1 || kAllowedConversions.find(conversion[0]) == std::string_view::npos) {
      std::string reason = "the conversion ";
      reason += shared_types::debug_quoted(format_str.substr(i, 1 + conversion.size()));
      reason += " is not allowed";
      return reason;
    }
    // Skips the conversion character, so "%%Y" is a literal "%" followed by "Y", not a year.
    ++i;
  }
  return std::nullopt;
}

std::optional<std::string> format(const std::string& format_str, std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return std::nullopt;
  std::array<char, 4096> buffer;
  std::size_t n = std::strftime(buffer.data(), buffer.size(), format_str.c_str(), &local);
  // strftime returns 0 both for an empty result and for one that overflows the buffer; both give
  // nothing.
  if (n == 0) return std::nullopt;
  std::string name(buffer.data(), n);
  // Only the part after the last "/" is checked, e.g. "movies/" leaves an empty last component and
  // is refused.
  auto slash = name.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(name)
                                                     : std::string_view(name).substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last.size() > kMaxFileNameBytes)
    return std::nullopt;
  return name;
}

}  // namespace orlund::movie_name

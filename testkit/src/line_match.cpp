// Kept apart from the runner: libstdc++ 12's <regex> trips a false
// -Wmaybe-uninitialized in the sanitizer builds (see CMakeLists.txt).

#include <regex>

#include "testkit/process.hpp"

namespace testkit {

struct LineMatch::Compiled {
  std::regex re;
};

LineMatch LineMatch::regex(std::string pattern) {
  LineMatch m(pattern);
  m.regex_ = std::make_shared<const Compiled>(Compiled{std::regex(pattern, std::regex::ECMAScript)});
  return m;
}

bool LineMatch::matches(const std::string& line) const {
  if (regex_) return std::regex_search(line, regex_->re);
  return line.find(pattern_) != std::string::npos;
}

std::string LineMatch::describe() const {
  if (regex_) return "matching /" + pattern_ + "/";
  return "containing \"" + pattern_ + "\"";
}

}  // namespace testkit

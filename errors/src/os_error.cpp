/*
 * Turns an errno value into text through the GNU strerror_r, whose returned pointer may not be
 * buf, so only that pointer is printed.
 */
#include "errors/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace errors {

std::string OsError::display() const {
  char buf[256];
  const char* text = ::strerror_r(code_, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code_);
}

std::string OsError::debug() const {
  char buf[256];
  const char* text = ::strerror_r(code_, buf, sizeof buf);
  return fmt::format("Os {{ code: {}, message: {} }}", code_, quoted(text));
}

}  // namespace errors

/*
 * Implements backtrace capture and printing, the ways an Error is built, the chain walk and the
 * quoted debug text. An Error takes the backtrace its inner error brings, or captures a new one.
 * context() wraps the current error in a ContextError whose cause is that error, so chain() walks
 * from the newest message down through every cause. Capture happens only when the environment
 * switch is on, and that switch is read once per process.
 */
#include "errors/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include "errors/fatal.hpp"

namespace errors {

struct Backtrace::Frames {
  boost::stacktrace::stacktrace stack;
};

namespace {

// Sets decided only when the variable exists, so an unset ORLUND_LIB_BACKTRACE falls through to
// ORLUND_BACKTRACE; any value other than "0" enables.
bool enabled_by(const char* name, bool& decided) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  decided = true;
  return std::string_view(v) != "0";
}

}  // namespace

bool backtraces_enabled() {
  // A function-local static, so the environment is read once even when many threads call this.
  static const bool enabled = [] {
    bool decided = false;
    bool on = enabled_by("ORLUND_LIB_BACKTRACE", decided);
    if (decided) return on;
    return enabled_by("ORLUND_BACKTRACE", decided);
  }();
  return enabled;
}

Backtrace Backtrace::capture(unsigned skip) {
  Backtrace bt;
  if (backtraces_enabled()) {
    // Skip this function and the `skip` frames of its callers.
    bt.frames_ = std::make_shared<const Frames>(Frames{boost::stacktrace::stacktrace(1 + skip, 1000)});
  }
  return bt;
}

std::string Backtrace::text() const {
  if (!frames_) return {};
  std::string out;
  std::size_t i = 0;
  for (const auto& frame : frames_->stack) {
    std::string name = frame.name();
    std::string file = frame.source_file();
    if (name.empty()) name = fmt::format("{}", frame.address());
    // The index is right-aligned in four columns, e.g. "   0: main"; a frame without a symbol name
    // shows its address instead.
    out += fmt::format("{:4}: {}\n", i++, name);
    if (!file.empty()) out += fmt::format("             at {}:{}\n", file, frame.source_line());
  }
  // Drops the final newline so that report_error's own line break ends the text.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Error::take_backtrace() {
  if (const Backtrace* own = inner_->own_backtrace()) {
    backtrace_ = *own;
  } else {
    // Skip 1 drops take_backtrace itself, besides capture.
    backtrace_ = Backtrace::capture(1);
  }
}

namespace {

class ContextError : public ErrorBase {
 public:
  ContextError(std::string message, Error below)
      : message_(std::move(message)), below_(std::move(below)) {}
  std::string display() const override { return message_; }
  std::string debug() const override {
    return fmt::format("{}\n\nCaused by:\n    {}", message_, below_.debug());
  }
  // Points into the wrapped Error, so chain() continues through that error's own causes.
  const ErrorBase* cause() const override { return &below_.inner(); }

 private:
  std::string message_;
  Error below_;
};

}  // namespace

Error Error::msg(std::string message) {
  return Error(std::make_shared<const MessageError>(std::move(message)), Backtrace::capture());
}

Error Error::context(std::string message) const {
  return Error(std::make_shared<const ContextError>(std::move(message), *this), backtrace_);
}

std::vector<const ErrorBase*> Error::chain() const {
  std::vector<const ErrorBase*> out;
  for (const ErrorBase* e = inner_.get(); e != nullptr; e = e->cause()) out.push_back(e);
  return out;
}

std::string MessageError::debug() const { return quoted(message_); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void fatal_bad_result_access(bool wanted_value) {
  // fatal's source location is taken here, so the message points at this function, not at the
  // caller of value().
  fatal(wanted_value ? "called value() on an error result"
                     : "called error() on a successful result");
}

}  // namespace errors

#pragma once
// Records what one or more log targets write, while the capture lives.
//
// The capture adds one sink to each target's logger and lowers each logger's
// level to `level` (the levels before are restored at the end); the usual
// output on standard error goes on as well. Records of all the targets land
// in one list, in the order they were written. Make it before the threads
// that log start, and let it end after they stop: a logger's list of sinks
// is not guarded against a change while another thread writes. Reading it
// (text, lines, take, clear) is safe from any thread at any time.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace spdlog {
class logger;
}

namespace testkit {

// spdlog patterns for the capture: the message alone, or "<level> <message>"
// ("warning text", "error text").
inline constexpr const char* kMessage = "%v";
inline constexpr const char* kLevelAndMessage = "%l %v";

// Lines as std::getline gives them, read without a stream: tests that take
// every file descriptor away read their log through this, and
// UndefinedBehaviorSanitizer's check of a stream's dynamic type needs a pipe
// the first time it meets the type.
std::vector<std::string> split_lines(std::string_view text);

class LogCapture {
 public:
  // `pattern` is spdlog's, for example kMessage or kLevelAndMessage.
  explicit LogCapture(std::string_view target, spdlog::level::level_enum level = spdlog::level::trace,
                      std::string pattern = kMessage);
  LogCapture(std::initializer_list<std::string_view> targets, spdlog::level::level_enum level,
             std::string pattern);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far, one line per record.
  std::string text() const;
  std::vector<std::string> lines() const;
  // The lines written since the last take() or clear(), which are then
  // forgotten.
  std::vector<std::string> take();
  // Forgets what was written so far.
  void clear();

  struct Sink;

 private:
  struct Attached {
    std::shared_ptr<spdlog::logger> logger;
    spdlog::level::level_enum old_level;
  };
  std::vector<Attached> attached_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace testkit

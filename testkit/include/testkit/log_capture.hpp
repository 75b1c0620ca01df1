#pragma once
// Records what one log target writes, while the capture lives.
//
// The capture adds a sink to the target's logger and lowers the logger's
// level to `level` (the level before is restored at the end); the usual
// output on standard error goes on as well. Make it before the threads that
// log start, and let it end after they stop: the logger's list of sinks is
// not guarded against a change while another thread writes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace spdlog {
class logger;
}

namespace testkit {

class LogCapture {
 public:
  // `pattern` is spdlog's: "%v" the message alone, "%l %v" with the level.
  explicit LogCapture(std::string_view target, spdlog::level::level_enum level = spdlog::level::trace,
                      std::string pattern = "%v");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far, one line per record.
  std::string text() const;
  std::vector<std::string> lines() const;
  // Forgets what was written so far.
  void clear();

  struct Sink;

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace testkit

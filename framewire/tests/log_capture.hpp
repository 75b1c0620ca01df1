#pragma once
// Collects the records of one log target as "<level> <message>" lines, with
// the target opened to every level while the capture lives.

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include "errors/log.hpp"

namespace framewire::testing {

class LogCapture {
 public:
  explicit LogCapture(const char* target)
      : log_(errors::log::get(target)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)),
        old_level_(log_->level()) {
    sink_->set_pattern("%l %v");
    log_->sinks().push_back(sink_);
    log_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    log_->sinks().pop_back();
    log_->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines logged since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(out_.str());
    while (std::getline(in, line)) lines.push_back(line);
    out_.str("");
    return lines;
  }

 private:
  std::mutex mutex_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace framewire::testing

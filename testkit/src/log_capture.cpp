#include "testkit/log_capture.hpp"

#include <algorithm>
#include <mutex>
#include <sstream>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "errors/log.hpp"

namespace testkit {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::string text;

  std::string read() {
    std::lock_guard lock(mutex_);
    return text;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    text.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text.append(formatted.data(), formatted.size());
  }
  void flush_() override {}
};

LogCapture::LogCapture(std::string_view target, spdlog::level::level_enum level, std::string pattern)
    : logger_(errors::log::get(target)), sink_(std::make_shared<Sink>()) {
  sink_->set_pattern(std::move(pattern));
  old_level_ = logger_->level();
  logger_->sinks().push_back(sink_);
  logger_->set_level(level);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger_->set_level(old_level_);
}

std::string LogCapture::text() const { return sink_->read(); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void LogCapture::clear() { sink_->reset(); }

}  // namespace testkit

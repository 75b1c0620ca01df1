/*
 * Captures log records by attaching one shared sink to each target's logger. The sink formats
 * every record into a single string guarded by its mutex, and reads copy or swap that string out
 * before splitting it into lines. The constructor saves each logger's level before lowering it,
 * and the destructor detaches the sink and restores those levels.
 */
#include "testkit/log_capture.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "errors/log.hpp"

namespace testkit {

// A trailing line feed adds no empty line: "a\nb\n" gives {"a", "b"}, while "a\n\nb" keeps the
// empty middle line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::string text;

  std::string read() {
    std::lock_guard lock(mutex_);
    return text;
  }
  std::string read_and_reset() {
    std::lock_guard lock(mutex_);
    // Swapping in an empty string under the lock means a record cannot slip in between the read
    // and the reset and be lost.
    return std::exchange(text, {});
  }

 protected:
  // base_sink calls this with mutex_ held, so appending here cannot race read().
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text.append(formatted.data(), formatted.size());
  }
  void flush_() override {}
};

LogCapture::LogCapture(std::string_view target, spdlog::level::level_enum level, std::string pattern)
    : LogCapture({target}, level, std::move(pattern)) {}

LogCapture::LogCapture(std::initializer_list<std::string_view> targets,
                       spdlog::level::level_enum level, std::string pattern)
    : sink_(std::make_shared<Sink>()) {
  sink_->set_pattern(std::move(pattern));
  for (std::string_view target : targets) {
    auto logger = errors::log::get(target);
    attached_.push_back({logger, logger->level()});
    logger->sinks().push_back(sink_);
    logger->set_level(level);
  }
}

LogCapture::~LogCapture() {
  for (auto& [logger, old_level] : attached_) {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger->set_level(old_level);
  }
}

std::string LogCapture::text() const { return sink_->read(); }

std::vector<std::string> LogCapture::lines() const { return split_lines(text()); }

std::vector<std::string> LogCapture::take() { return split_lines(sink_->read_and_reset()); }

void LogCapture::clear() { (void)sink_->read_and_reset(); }

}  // namespace testkit

#pragma once
// What the backend's tests share: an event loop to run tasks on, and the
// log lines of the backend's two targets.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <boost/asio/io_context.hpp>

#include "errors/log.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace kiv_backend::testing {

// Captures "<level> <message>" lines of the backend's two targets, from
// any thread, at the levels `filter` lets through. Made before the loop runs.
class LogCapture {
 public:
  explicit LogCapture(const char* filter = "kiv_backend=info") : sink_(std::make_shared<Sink>()) {
    EXPECT_TRUE(errors::log::init(filter).has_value());
    for (const char* target : kTargets) errors::log::get(target)->sinks().push_back(sink_);
  }
  ~LogCapture() {
    for (const char* target : kTargets) std::erase(errors::log::get(target)->sinks(), sink_);
    (void)errors::log::init("error");
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }
  void clear() { sink_->clear(); }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                   spdlog::level::to_string_view(msg.level).size()) +
                       " " + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;
  };

  static constexpr const char* kTargets[] = {"kiv_backend::lowlevel", "kiv_backend::highlevel"};
  std::shared_ptr<Sink> sink_;
};

// Runs tasks on a fresh event loop on the test's thread.
class LoopTest : public ::testing::Test {
 protected:
  LoopTest() : loop_(runtime::EventLoop::create().value()) {}

  runtime::LoopHandle handle() { return loop_->handle(); }

  // Spawns `make_task()` and runs the loop until that task has ended. May be
  // called again: other tasks left waiting carry on at the next run.
  template <class F>
  void run_task(F make_task) {
    loop_->context().restart();
    runtime::spawn(handle(), [this, f = std::move(make_task)]() mutable -> runtime::Task<void> {
      co_await f();
      loop_->stop();
    });
    loop_->run();
  }

  std::unique_ptr<runtime::EventLoop> loop_;
};

}  // namespace kiv_backend::testing

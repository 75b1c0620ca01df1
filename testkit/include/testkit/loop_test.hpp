#pragma once
// A GoogleTest fixture that owns a fresh event loop and runs a test's
// coroutine on it, on the test's own thread, until the coroutine ends.
//
//   using MyTest = testkit::LoopTest;
//   TEST_F(MyTest, Works) {
//     run_task([&]() -> runtime::Task<void> { ...; co_return; });
//   }

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"
#include "testkit/deadline.hpp"

namespace testkit {

class LoopTest : public ::testing::Test {
 protected:
  LoopTest();
  // Destroys the loop, and with it any task still suspended on it.
  ~LoopTest() override;

  runtime::LoopHandle handle() { return loop_->handle(); }

  // Spawns `make_task()` (kept alive while its coroutine runs, as
  // runtime::spawn does) and runs the loop until that coroutine has ended.
  // When it has not ended within `timeout`, the test fails and the loop
  // stops anyway; the coroutine is then left suspended.
  template <class F>
  void run_task(F make_task, Duration timeout = default_deadline) {
    auto done = std::make_shared<bool>(false);
    runtime::spawn(handle(), [this, done, f = std::move(make_task)]() mutable -> runtime::Task<void> {
      co_await f();
      *done = true;
      loop_->stop();
    });
    run_until(done, timeout);
  }

  std::unique_ptr<runtime::EventLoop> loop_;

 private:
  void run_until(const std::shared_ptr<bool>& done, Duration timeout);
};

}  // namespace testkit

#pragma once
// Runs a test's coroutine on a fresh event loop until it ends.

#include <memory>

#include <gtest/gtest.h>

#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace runtime::testing {

class LoopTest : public ::testing::Test {
 protected:
  LoopTest() : loop_(EventLoop::create().value()) {}

  LoopHandle handle() { return loop_->handle(); }

  // Spawns `make_task()` and runs the loop until that task has ended.
  template <class F>
  void run_task(F make_task) {
    spawn(handle(), [this, f = std::move(make_task)]() mutable -> Task<void> {
      co_await f();
      loop_->stop();
    });
    loop_->run();
  }

  std::unique_ptr<EventLoop> loop_;
};

}  // namespace runtime::testing

/*
 * Tests the LoopTest fixture: run_task drives a coroutine on the fixture's loop to its end, and a
 * deadline turns a task that never ends into a non-fatal test failure while the loop stays usable
 * for the next task.
 */
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testkit/loop_test.hpp"

namespace testkit {
namespace {

using namespace std::chrono_literals;

runtime::Task<void> sleep_on(runtime::LoopHandle loop, std::chrono::milliseconds d) {
  // The timer is bound to the loop's context, so the wait completes only while that loop runs.
  boost::asio::steady_timer timer(loop.context(), d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST_F(LoopTest, RunsEachTaskToItsEnd) {
  int steps = 0;
  for (int i = 0; i < 2; ++i) {
    run_task([&]() -> runtime::Task<void> {
      co_await sleep_on(handle(), 1ms);
      ++steps;
    });
  }
  EXPECT_EQ(steps, 2);
}

TEST_F(LoopTest, ATaskThatNeverEndsFailsTheTestInsteadOfHangingIt) {
  EXPECT_NONFATAL_FAILURE(
      run_task([&]() -> runtime::Task<void> { co_await sleep_on(handle(), std::chrono::hours(1)); },
               100ms),
      "the test's task did not end within 100 ms");
  // The loop is still usable.
  bool ran = false;
  run_task([&]() -> runtime::Task<void> {
    ran = true;
    co_return;
  });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace testkit

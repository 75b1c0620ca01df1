/*
 * Tests the event loop through the LoopTest fixture (`loop_`, `handle()` and `run_task`) and
 * through RemoteHandle. Work posted from another thread runs on the loop's thread in posting
 * order. A post to a destroyed or default-built handle returns false and drops the work. Posts
 * racing the loop's destruction are exercised, and captures of a spawned lambda must survive its
 * suspension. An exception escaping a task or posted work ends the process with exit code 1 and a
 * fatal message.
 */
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "errors/fatal.hpp"
#include "testkit/loop_test.hpp"

namespace runtime {
namespace {

using testkit::LoopTest;

TEST_F(LoopTest, RemotePostsRunOnTheLoopThreadInOrder) {
  std::vector<int> seen;
  // `run()` is called from this thread below, so this is the id the posted work must see.
  std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<bool> wrong_thread{false};
  auto remote = loop_->remote();
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(remote.post([&, i] {
        if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
        seen.push_back(i);
      }));
    // The stop is posted last, so all 1000 earlier posts have run by the time `run()` returns.
    remote.post([&] { loop_->stop(); });
  });
  loop_->run();
  poster.join();
  EXPECT_FALSE(wrong_thread);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(LoopTest, LoopRunsUntilStoppedEvenWhenIdle) {
  bool ran = false;
  run_task([&]() -> Task<void> {
    // The 5 ms timer leaves the loop with nothing else to do, and `ran` shows that `run()` did not
    // return while the loop was idle.
    boost::asio::steady_timer timer(handle().context(), std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
    ran = true;
  });
  EXPECT_TRUE(ran);
}

TEST(RemoteHandle, PostAfterTheLoopIsGoneIsDropped) {
  auto loop = EventLoop::create().value();
  RemoteHandle remote = loop->remote();
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  // Pending work is destroyed with the loop, unrun.
  bool ran = false;
  // The pending lambda holds the only other reference to the int, so `watch` expiring below shows
  // the work was destroyed with the loop without running.
  EXPECT_TRUE(remote.post([&ran, owned] { ran = true; }));
  owned.reset();
  loop.reset();
  EXPECT_TRUE(watch.expired());
  // Once the loop is gone, a post returns false and the work never runs. The same holds for a
  // handle that never had a loop.
  EXPECT_FALSE(remote.post([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(RemoteHandle().post([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(RemoteHandle, PostsRacingTheLoopsDestructionAreSafe) {
  for (int round = 0; round < 20; ++round) {
    auto loop = EventLoop::create().value();
    RemoteHandle remote = loop->remote();
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
      posters.emplace_back([&] {
        while (!go) std::this_thread::yield();
        // Results are ignored: depending on timing each post lands or is refused, and only the
        // absence of a crash is asserted.
        for (int i = 0; i < 200; ++i) remote.post([] {});
      });
    go = true;
    // Destruction starts while the posters are being released, so posts overlap it.
    loop.reset();
    for (auto& t : posters) t.join();
  }
}

TEST_F(LoopTest, SpawnedLambdaKeepsItsCaptures) {
  auto value = std::make_unique<int>(41);
  int seen = 0;
  // The unique_ptr lives in the lambda's captures and must still be valid after the timer
  // suspension, giving 41 + 1 = 42.
  run_task([&, v = std::move(value)]() -> Task<void> {
    boost::asio::steady_timer timer(handle().context(), std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    seen = *v + 1;
  });
  EXPECT_EQ(seen, 42);
}

using LoopDeathTest = LoopTest;

TEST_F(LoopDeathTest, ExceptionEscapingATaskEndsTheProgram) {
  EXPECT_EXIT(
      {
        errors::set_thread_name("main");
        spawn(handle(), []() -> Task<void> {
          // Inside the child process of EXPECT_EXIT, the message carries the thread name set just
          // above and a source location, which the regex matches with `.*`.
          errors::fatal("send Msg::Store");
          co_return;
        });
        loop_->run();
      },
      ::testing::ExitedWithCode(1), "thread 'main' fatal error at .*: send Msg::Store");
}

// For posted work, the expected output is the exception's `what()` text after "fatal error: ",
// with no location in the pattern.
TEST_F(LoopDeathTest, ExceptionEscapingPostedWorkEndsTheProgram) {
  EXPECT_EXIT(
      {
        loop_->remote().post([] { throw std::runtime_error("posted failure"); });
        loop_->run();
      },
      ::testing::ExitedWithCode(1), "fatal error: posted failure");
}

}  // namespace
}  // namespace runtime

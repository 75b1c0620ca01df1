// The loop's thread as EventLoop::run() records it, and the fatal error of a
// loop-only call from another thread.

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testkit/loop_test.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/thread.hpp"

namespace runtime {
namespace {

using testkit::LoopTest;

// Runs `call` on a new thread named "intruder" and returns what that thread
// wrote to standard error.
template <class F>
std::string from_intruder(F call) {
  ::testing::internal::CaptureStderr();
  auto thread = spawn_thread("intruder", std::move(call));
  EXPECT_TRUE(thread);
  if (thread) thread->join();
  return ::testing::internal::GetCapturedStderr();
}

// The fatal line of a refused call, located where the call was written.
std::string fatal_line(const std::string& function, int line) {
  return "thread 'intruder' fatal error at runtime/tests/loop_thread_test.cpp:" + std::to_string(line) + ": " +
         function + " called off the event-loop thread\n";
}

TEST_F(LoopTest, OnlyTheRunningLoopsThreadPassesWhileItRuns) {
  if (!thread_checks) GTEST_SKIP() << "built without thread checks";
  EXPECT_FALSE(on_loop_thread());
  // Before the loop runs, any thread sets things up.
  EXPECT_EQ(from_intruder([] { check_loop_thread("probe"); }), "");
  EXPECT_EQ(from_intruder([this] { spawn(handle(), []() -> Task<void> { co_return; }); }), "");

  struct Case {
    const char* function;
    int line;  // where the call is written
    UniqueFunction<void()> call;
  };
  std::vector<std::string> got, want;
  bool ran_off_thread = false;
  run_task([&]() -> Task<void> {
    EXPECT_TRUE(on_loop_thread());
    check_loop_thread("probe");  // the loop's own thread
    std::vector<Case> cases;
    cases.push_back({"probe", __LINE__, [] { check_loop_thread("probe"); }});
    cases.push_back({"LoopHandle::post", __LINE__, [&] { handle().post([&] { ran_off_thread = true; }); }});
    cases.push_back({"LoopHandle::context", __LINE__, [&] { (void)handle().context(); }});
    auto task = [&]() -> Task<void> {
      ran_off_thread = true;
      co_return;
    };
    cases.push_back({"runtime::spawn", __LINE__, [&] { spawn(handle(), task); }});
    for (auto& c : cases) {
      want.push_back(fatal_line(c.function, c.line));
      got.push_back(from_intruder(std::move(c.call)));
    }
    co_return;
  });
  EXPECT_EQ(got, want);
  // A refused call did nothing.
  handle().context().restart();
  handle().context().poll();
  EXPECT_FALSE(ran_off_thread);
  // After run() has returned, any thread again.
  EXPECT_FALSE(on_loop_thread());
  EXPECT_EQ(from_intruder([] { check_loop_thread("probe"); }), "");
}

}  // namespace
}  // namespace runtime

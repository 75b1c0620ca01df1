// The loop's thread as EventLoop::run() records it, and the fatal error of a
// loop-only call from another thread.

#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/thread.hpp"

namespace runtime {
namespace {

using testing::LoopTest;

// Runs `call` on a new thread named "intruder" and returns what that thread
// wrote to standard error, line numbers replaced by "L".
template <class F>
std::string from_intruder(F call) {
  ::testing::internal::CaptureStderr();
  auto thread = spawn_thread("intruder", std::move(call));
  EXPECT_TRUE(thread);
  if (thread) thread->join();
  return std::regex_replace(::testing::internal::GetCapturedStderr(), std::regex(":[0-9]+: "), ":L: ");
}

std::string fatal_line(const std::string& function) {
  return "thread 'intruder' fatal error at runtime/tests/loop_thread_test.cpp:L: " + function +
         " called off the event-loop thread\n";
}

TEST_F(LoopTest, OnlyTheRunningLoopsThreadPassesWhileItRuns) {
  if (!thread_checks) GTEST_SKIP() << "built without thread checks";
  EXPECT_FALSE(on_loop_thread());
  // Before the loop runs, any thread sets things up.
  EXPECT_EQ(from_intruder([] { check_loop_thread("probe"); }), "");
  EXPECT_EQ(from_intruder([this] { spawn(handle(), []() -> Task<void> { co_return; }); }), "");

  struct Case {
    const char* function;
    UniqueFunction<void()> call;
  };
  std::vector<std::string> got, want;
  bool ran_off_thread = false;
  run_task([&]() -> Task<void> {
    EXPECT_TRUE(on_loop_thread());
    check_loop_thread("probe");  // the loop's own thread
    std::vector<Case> cases;
    cases.push_back({"probe", [] { check_loop_thread("probe"); }});
    cases.push_back({"LoopHandle::post", [&] { handle().post([&] { ran_off_thread = true; }); }});
    cases.push_back({"LoopHandle::context", [&] { (void)handle().context(); }});
    cases.push_back({"runtime::spawn", [&] {
                       spawn(handle(), [&]() -> Task<void> {
                         ran_off_thread = true;
                         co_return;
                       });
                     }});
    for (auto& c : cases) {
      want.push_back(fatal_line(c.function));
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

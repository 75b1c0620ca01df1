/*
 * Tests spawn_thread, errors::fatal on a spawned thread, and start_gate. The system name is cut to
 * 15 bytes, the Linux limit of 16 counting the terminating NUL, while errors::thread_name keeps
 * the full name. A fatal error ends only its own thread and writes the thread's name and the
 * message to standard error. A start gate opens true only when the thread succeeds before any
 * failure; failing, dropping the signal or dying first all give false.
 */
#include <pthread.h>

#include <string>

#include <gtest/gtest.h>

#include "errors/fatal.hpp"
#include "runtime/thread.hpp"

namespace runtime {
namespace {

TEST(Thread, SystemNameIsCutTo15BytesMessagesUseTheWholeName) {
  struct Case {
    std::string name, system;
  };
  // For example, the 20-byte "frame_process_thread" becomes its first 15 bytes, "frame_process_t".
  // A 15-byte name and a short one are kept unchanged.
  for (const Case& c : {Case{"velmora-converter", "velmora-convert"},
                        Case{"frame_process_thread", "frame_process_t"},
                        Case{"video_streaming", "video_streaming"}, Case{"short", "short"}}) {
    std::string system_name, message_name;
    auto thread = spawn_thread(c.name, [&] {
      char buf[32] = {};
      // The 32-byte buffer is larger than any name the system returns.
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      system_name = buf;
      message_name = errors::thread_name();
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(system_name, c.system);
    EXPECT_EQ(message_name, c.name);
    // `system_thread_name` gives the same cut without starting a thread.
    EXPECT_EQ(system_thread_name(c.name), c.system);
  }
}

TEST(Thread, FatalErrorEndsOnlyThatThreadWithItsMessage) {
  ::testing::internal::CaptureStderr();
  // `join` returns and the test goes on, so only the spawned thread ended.
  auto thread = spawn_thread("velmora-converter", [] { errors::fatal("error in velmora RecvError"); });
  ASSERT_TRUE(thread);
  thread->join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("thread 'velmora-converter' fatal error at ")) << err;
  EXPECT_TRUE(err.ends_with(": error in velmora RecvError\n")) << err;
}

TEST(StartGate, OpensWithTheThreadsOutcome) {
  enum class Ending { Succeed, Fail, DropSignal, DieBeforeReady, SucceedThenDie };
  struct Case {
    Ending ending;
    bool want;
  };
  for (Case c : {Case{Ending::Succeed, true}, Case{Ending::Fail, false},
                 Case{Ending::DropSignal, false}, Case{Ending::DieBeforeReady, false},
                 Case{Ending::SucceedThenDie, true}}) {
    // Standard error is captured to hide the fatal messages of the dying cases.
    auto [signal, gate] = start_gate();
    ::testing::internal::CaptureStderr();
    auto thread = spawn_thread("starter", [c, signal = std::move(signal)]() mutable {
      switch (c.ending) {
        case Ending::Succeed: signal.succeed(); break;
        // Succeeding after a failure does not change the outcome: the gate still opens false.
        case Ending::Fail: signal.fail(); signal.succeed(); break;
        case Ending::DropSignal: break;
        // This case opens false, so no success from the case below is ever reached.
        case Ending::DieBeforeReady: errors::fatal("tracker refused");
        case Ending::SucceedThenDie: signal.succeed(); errors::fatal("later");
      }
    });
    ASSERT_TRUE(thread);
    // The case's number is streamed so a failure shows which ending went wrong.
    EXPECT_EQ(gate.wait(), c.want) << static_cast<int>(c.ending);
    thread->join();
    (void)::testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace runtime

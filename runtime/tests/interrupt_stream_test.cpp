// SIGINT as an event of the loop: a delivery wakes the waiting task instead
// of ending the process, and the default action is back once the stream is
// gone.

#include <signal.h>

#include <optional>

#include <gtest/gtest.h>

#include "runtime/interrupt_stream.hpp"
#include "testkit/loop_test.hpp"

namespace {

using InterruptStreamTest = testkit::LoopTest;

TEST_F(InterruptStreamTest, EachDeliveryIsOneEvent) {
  std::vector<int> got;
  run_task([&]() -> runtime::Task<void> {
    auto stream = runtime::InterruptStream::create(handle(), SIGINT);
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    // Raised before the wait: kept for it.
    ::raise(SIGINT);
    got.push_back(co_await stream->next() ? SIGINT : 0);
    ::raise(SIGINT);
    std::optional<int> second = co_await stream->next();
    got.push_back(second.value_or(0));
  });
  EXPECT_EQ(got, (std::vector<int>{SIGINT, SIGINT}));
}

TEST_F(InterruptStreamTest, TheDefaultActionReturnsWithTheStreamGone) {
  {
    auto stream = runtime::InterruptStream::create(handle(), SIGINT);
    ASSERT_TRUE(stream);
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_DFL);
  }
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
}

}  // namespace

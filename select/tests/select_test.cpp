/*
 * Tests the select waits against an eventfd fixture in semaphore mode. Writing 1 makes the
 * descriptor readable, and waiting never consumes the count. The tests cover a zero timeout that
 * only looks, a short timeout, the wake-after-readable variant, the millisecond split, range
 * refusals and a closed descriptor.
 */
#include "select_wait/wait.hpp"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

struct CountingWaker {
  void wake() { ++wakes; }
  std::atomic<int> wakes{0};
};

// An eventfd in semaphore mode: readable while its counter is above zero.
class EventFd : public ::testing::Test {
 protected:
  // The counter starts at 0, so the descriptor starts unreadable.
  void SetUp() override { fd = ::eventfd(0, EFD_SEMAPHORE | EFD_CLOEXEC); ASSERT_GE(fd, 0); }
  void TearDown() override { ::close(fd); }
  void signal() {
    std::uint64_t one = 1;
    // Adding 1 to the counter makes the descriptor readable.
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  int fd = -1;
};

TEST_F(EventFd, ZeroTimeoutOnlyLooks) {
  auto r = select_wait::wait_readable_timeout(fd, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "Timeout");
  signal();
  EXPECT_TRUE(select_wait::wait_readable_timeout(fd, 0));
  // Waiting does not consume: still readable.
  EXPECT_TRUE(select_wait::wait_readable_timeout(fd, 0));
}

TEST_F(EventFd, ShortTimeoutExpiresWithoutData) {
  auto r = select_wait::wait_readable_timeout(fd, 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), select_wait::SelectError::Kind::Timeout);
}

TEST_F(EventFd, NotifyWakesOnlyWhenReadable) {
  CountingWaker waker;
  // This thread blocks with no time limit until `signal()` below, and wakes the waker only after
  // the wait succeeds.
  std::thread t([&] { EXPECT_TRUE(select_wait::wait_readable_then_notify(fd, waker)); });
  EXPECT_EQ(waker.wakes.load(), 0);
  signal();
  t.join();
  EXPECT_EQ(waker.wakes.load(), 1);
}

TEST(Select, TimeoutValueSplitsSecondsAndMicroseconds) {
  struct Case {
    std::uint32_t ms;
    long sec, usec;
  };
  // The last case is the largest uint32, so seconds and microseconds are both at their maximum.
  const Case cases[] = {{0, 0, 0}, {1, 0, 1000}, {999, 0, 999000}, {1000, 1, 0}, {1500, 1, 500000},
                        {4294967295u, 4294967, 295000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    timeval tv = select_wait::timeout_value(c.ms);
    EXPECT_EQ(tv.tv_sec, c.sec);
    EXPECT_EQ(tv.tv_usec, c.usec);
  }
}

TEST(Select, DescriptorsOutsideTheSetAreRefused) {
  CountingWaker waker;
  // -1 is below the range and 1024 is the first value at or past the set's size. Both are refused
  // before select runs.
  for (int fd : {-1, 1024, 5000}) {
    SCOPED_TRACE(fd);
    auto r = select_wait::wait_readable_timeout(fd, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().debug(), "Errno(" + std::to_string(EBADF) + ")");
    // The notify variant returns the same refusal and leaves the waker untouched.
    EXPECT_FALSE(select_wait::wait_readable_then_notify(fd, waker));
  }
  EXPECT_EQ(waker.wakes.load(), 0);
}

TEST(Select, ClosedDescriptorReportsErrnoAndDoesNotWake) {
  int fd = ::eventfd(0, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);
  CountingWaker waker;
  // The closed number is still in range, so select itself runs and fails, and its errno is what
  // gets reported.
  auto r = select_wait::wait_readable_then_notify(fd, waker);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "Errno(9)");
  EXPECT_EQ(waker.wakes.load(), 0);
}

}  // namespace

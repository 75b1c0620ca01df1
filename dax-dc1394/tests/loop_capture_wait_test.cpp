// The wait for the capture descriptor on an event loop, on a descriptor the
// test controls: one wake-up per readiness however many requests, nothing
// after the wait or its loop is gone, and the descriptor left as it was.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include "loop_capture_wait.hpp"

namespace {

using dax_dc1394::LoopCaptureWait;

class CountingWaker final : public dax::Waker {
 public:
  void wake() override { ++count; }
  int count = 0;
};

// Readable while its count is above 0, like the capture descriptor; blocking,
// as libdc1394 keeps it.
struct FrameSignal {
  FrameSignal() : fd(::eventfd(0, EFD_SEMAPHORE | EFD_CLOEXEC)) {}
  ~FrameSignal() { ::close(fd); }
  void arrive() const {
    std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  void take() const {
    std::uint64_t v = 0;
    ASSERT_EQ(::read(fd, &v, sizeof v), static_cast<ssize_t>(sizeof v));
  }
  int fd;
};

// Runs what is ready on the loop, several times over, without blocking.
void settle(boost::asio::io_context& io) {
  for (int i = 0; i < 5; ++i) {
    io.restart();
    io.poll();
  }
}

TEST(LoopCaptureWait, WakesOncePerReadinessHoweverManyRequests) {
  boost::asio::io_context io;
  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  auto wait = LoopCaptureWait::start(io, frames.fd, waker);
  ASSERT_TRUE(wait);

  // No frame: no wake, however long the loop runs.
  (*wait)->request();
  (*wait)->request();
  settle(io);
  EXPECT_EQ(waker->count, 0);
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->count, 1);

  // With no request the loop stays quiet however many frames wait; a request
  // met while one waits is answered at once.
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->count, 1);
  (*wait)->request();
  (*wait)->request();
  settle(io);
  EXPECT_EQ(waker->count, 2);
  frames.take();
  frames.take();
  EXPECT_EQ((*wait)->failure(), std::nullopt);
  EXPECT_TRUE((*wait)->usable());
}

// A waker that, woken from the loop's own completion, may do what a task
// resumed there at once does: let its stream, and so the wait, go.
class OnLoopWaker final : public dax::Waker {
 public:
  void wake() override { ++posted; }
  void wake_on_loop() override {
    ++on_loop;
    if (then) then();
  }
  int posted = 0;
  int on_loop = 0;
  std::function<void()> then;
};

TEST(LoopCaptureWait, WakesFromTheLoopsOwnCompletionWhichMayReleaseIt) {
  boost::asio::io_context io;
  FrameSignal frames;
  auto waker = std::make_shared<OnLoopWaker>();
  auto started = LoopCaptureWait::start(io, frames.fd, waker);
  ASSERT_TRUE(started);
  std::unique_ptr<LoopCaptureWait> wait = std::move(*started);
  wait->request();
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->on_loop, 1);
  EXPECT_EQ(waker->posted, 0);

  frames.take();
  waker->then = [&] { wait.reset(); };
  wait->request();
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->on_loop, 2);
  EXPECT_EQ(wait, nullptr);
  // Released from inside its own wake: nothing more comes.
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->on_loop, 2);
  EXPECT_EQ(waker->posted, 0);
}

TEST(LoopCaptureWait, ReleasedWithAWaitPendingItNeverWakesAndLeavesTheDescriptorAsItWas) {
  boost::asio::io_context io;
  FrameSignal frames;
  const int flags = ::fcntl(frames.fd, F_GETFL);
  auto waker = std::make_shared<CountingWaker>();
  {
    auto wait = LoopCaptureWait::start(io, frames.fd, waker);
    ASSERT_TRUE(wait);
    (*wait)->request();
    settle(io);
  }
  // The wait still queued on the loop ends without a wake, before and after
  // a frame arrives; the descriptor is still open, still blocking, and can
  // be closed at once.
  settle(io);
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->count, 0);
  EXPECT_EQ(::fcntl(frames.fd, F_GETFL), flags);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
}

TEST(LoopCaptureWait, OutlivesItsLoop) {
  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  std::unique_ptr<LoopCaptureWait> wait;
  {
    boost::asio::io_context io;
    auto started = LoopCaptureWait::start(io, frames.fd, waker);
    ASSERT_TRUE(started);
    wait = std::move(*started);
    wait->request();
    settle(io);
    EXPECT_TRUE(wait->usable());
  }
  // The loop is gone with a wait queued: the wait can serve no more (the
  // stream then makes a new one), asks nothing of the gone loop, and wakes
  // nobody.
  EXPECT_FALSE(wait->usable());
  wait->request();
  frames.arrive();
  wait.reset();
  EXPECT_EQ(waker->count, 0);
  EXPECT_GE(::fcntl(frames.fd, F_GETFD), 0);
}

// Queueing a wait costs no system call unless the loop saw the descriptor
// become ready while no wait was queued; then the descriptor itself is
// asked. A readiness that is used up before the loop looks, or before the
// next wait is queued, wakes nobody.
TEST(LoopCaptureWait, AReadinessUsedUpBeforeTheLoopLooksWakesNobody) {
  boost::asio::io_context io;
  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  auto wait = LoopCaptureWait::start(io, frames.fd, waker);
  ASSERT_TRUE(wait);

  // Taken (by a fetch of its own) between the wait and the loop's look; the
  // wait still sees the next frame, once.
  (*wait)->request();
  frames.arrive();
  frames.take();
  settle(io);
  EXPECT_EQ(waker->count, 0);
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->count, 1);
  frames.take();
  (*wait)->frame_taken();

  // Seen by the loop with no wait queued, then taken before the next wait.
  frames.arrive();
  settle(io);
  frames.take();
  (*wait)->request();
  settle(io);
  EXPECT_EQ(waker->count, 1);
  frames.arrive();
  settle(io);
  EXPECT_EQ(waker->count, 2);
  frames.take();
  EXPECT_EQ((*wait)->failure(), std::nullopt);
}

// A wait that finds the descriptor ready as it is queued completes on the
// loop, not in request(): released first, it wakes nobody.
TEST(LoopCaptureWait, ReleasedWhileItsWaitCompletesAtOnceItNeverWakes) {
  boost::asio::io_context io;
  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  {
    auto wait = LoopCaptureWait::start(io, frames.fd, waker);
    ASSERT_TRUE(wait);
    frames.arrive();
    (*wait)->request();
    EXPECT_EQ(waker->count, 0);
  }
  settle(io);
  EXPECT_EQ(waker->count, 0);
}

// A descriptor that hung up (a device gone) wakes the task, whose poll then
// gets the driver's error; every later request is answered at once, and
// the wait itself has not failed.
TEST(LoopCaptureWait, AHungUpDescriptorWakesEveryRequest) {
  boost::asio::io_context io;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  auto waker = std::make_shared<CountingWaker>();
  auto wait = LoopCaptureWait::start(io, ends[0], waker);
  ASSERT_TRUE(wait);
  (*wait)->request();
  settle(io);
  EXPECT_EQ(waker->count, 0);
  ::close(ends[1]);
  settle(io);
  EXPECT_EQ(waker->count, 1);
  for (int i = 2; i <= 3; ++i) {
    (*wait)->request();
    settle(io);
    EXPECT_EQ(waker->count, i);
  }
  EXPECT_EQ((*wait)->failure(), std::nullopt);
  EXPECT_TRUE((*wait)->usable());
  wait->reset();
  ::close(ends[0]);
}

TEST(LoopCaptureWait, ADescriptorThatIsNotOpenIsRefused) {
  boost::asio::io_context io;
  // A high number, so that no descriptor made meanwhile takes it.
  const int fd = 1000;
  ASSERT_EQ(::fcntl(fd, F_GETFD), -1);
  auto wait = LoopCaptureWait::start(io, fd, std::make_shared<CountingWaker>());
  ASSERT_FALSE(wait);
  EXPECT_EQ(wait.error().code(), EBADF);
}

}  // namespace

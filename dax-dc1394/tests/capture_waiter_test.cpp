// The capture waiter on a descriptor the test controls: one wake-up per
// readable wait, a stop that ends a blocked wait, signals that do not end it,
// and a failed wait that wakes the task and is kept for its next poll.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_waiter.hpp"

namespace {

using dax_dc1394::CaptureWaiter;
using namespace std::chrono_literals;

// Counts wake-ups, and lets the test wait for the next one.
class CountingWaker : public dax::Waker {
 public:
  void wake() override {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  int count() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  // True when at least `n` wake-ups came within a generous time.
  bool wait_for_count(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A descriptor that is readable while its count is above 0, like the
// capture descriptor.
struct FrameSignal {
  FrameSignal() : fd(::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~FrameSignal() {
    if (fd >= 0) ::close(fd);
  }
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

TEST(CaptureWaiter, WakesOncePerRequestWhenTheDescriptorIsReadable) {
  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  auto waiter = CaptureWaiter::start(frames.fd, waker);
  ASSERT_TRUE(waiter);

  // A request with no frame waiting: no wake until one arrives.
  (*waiter)->request();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waker->count(), 0);
  frames.arrive();
  ASSERT_TRUE(waker->wait_for_count(1));

  // A request met while a frame is already waiting is answered at once; with
  // no request the waiter stays quiet however many frames wait.
  (*waiter)->request();
  ASSERT_TRUE(waker->wait_for_count(2));
  frames.arrive();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waker->count(), 2);
  frames.take();
  frames.take();
  EXPECT_EQ((*waiter)->failure(), std::nullopt);
}

// The "Name:" and "SigBlk:" lines of every thread of this process.
std::vector<std::string> thread_names_and_masks() {
  std::vector<std::string> found;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string name, mask;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("SigBlk:")) mask = line.substr(line.find_first_not_of(" \t", 7));
    }
    found.push_back(name + " " + mask);
  }
  ::closedir(d);
  return found;
}

// A named thread (so that it shows in tools and in its fatal messages) that
// blocks every signal, whatever the starter's mask, so that the program's
// signals are handled elsewhere.
TEST(CaptureWaiter, RunsOnANamedThreadThatBlocksEverySignal) {
  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  auto waiter = CaptureWaiter::start(frames.fd, waker);
  ASSERT_TRUE(waiter);
  // The thread names itself once it runs.
  std::vector<std::string> waiters;
  for (auto give_up = std::chrono::steady_clock::now() + 10s;
       waiters.empty() && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(1ms))
    for (const std::string& t : thread_names_and_masks())
      if (t.starts_with("capture-waiter ")) waiters.push_back(t);
  ASSERT_EQ(waiters.size(), 1u);
  const std::uint64_t blocked = std::stoull(waiters[0].substr(waiters[0].find(' ') + 1), nullptr, 16);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGRTMIN})
    EXPECT_TRUE(blocked & (std::uint64_t{1} << (sig - 1))) << sig << " in " << waiters[0];
  waiter->reset();
  for (const std::string& t : thread_names_and_masks()) EXPECT_FALSE(t.starts_with("capture-waiter ")) << t;
}

TEST(CaptureWaiter, DestroyingItEndsABlockedWaitWithoutAWake) {
  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  {
    auto waiter = CaptureWaiter::start(frames.fd, waker);
    ASSERT_TRUE(waiter);
    (*waiter)->request();
    (*waiter)->request();
    std::this_thread::sleep_for(20ms);
  }
  // The thread is joined: a frame arriving now reaches nobody, and the
  // descriptor can be closed safely.
  frames.arrive();
  ::close(frames.fd);
  frames.fd = -1;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waker->count(), 0);
}

void on_signal(int) {}

TEST(CaptureWaiter, SignalsDoNotEndAWait) {
  struct sigaction action {}, previous{};
  action.sa_handler = on_signal;  // no SA_RESTART: an interrupted call fails
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  FrameSignal frames;
  auto waker = std::make_shared<CountingWaker>();
  auto waiter = CaptureWaiter::start(frames.fd, waker);
  ASSERT_TRUE(waiter);
  (*waiter)->request();
  for (int i = 0; i < 50; ++i) {
    ::kill(::getpid(), SIGUSR1);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(waker->count(), 0);
  frames.arrive();
  ASSERT_TRUE(waker->wait_for_count(1));
  EXPECT_EQ((*waiter)->failure(), std::nullopt);
  waiter->reset();
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(CaptureWaiter, AFailedWaitWakesTheTaskAndIsKept) {
  struct Case {
    const char* what;
    int expected_errno;
  };
  // A descriptor number that is not open, and a pipe whose reader is gone.
  for (const Case c : {Case{"closed descriptor", EBADF}, Case{"broken pipe", EIO}}) {
    SCOPED_TRACE(c.what);
    int fd = -1;
    if (c.expected_errno == EBADF) {
      // A high number, so that no descriptor made meanwhile takes it.
      fd = 1000;
      ASSERT_EQ(::fcntl(fd, F_GETFD), -1);
    } else {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ::close(ends[0]);
      fd = ends[1];
    }
    auto waker = std::make_shared<CountingWaker>();
    auto waiter = CaptureWaiter::start(fd, waker);
    ASSERT_TRUE(waiter);
    (*waiter)->request();
    ASSERT_TRUE(waker->wait_for_count(1));
    // The failure is recorded before the wake, so the woken poll sees it.
    EXPECT_EQ((*waiter)->failure(), c.expected_errno);
    // Further requests reach no thread; they neither block nor wake.
    (*waiter)->request();
    waiter->reset();
    EXPECT_EQ(waker->count(), 1);
    if (c.expected_errno == EIO) ::close(fd);
  }
}

}  // namespace

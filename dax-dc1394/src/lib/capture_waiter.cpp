#include "capture_waiter.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "errors/os_error.hpp"
#include "runtime/thread.hpp"

namespace dax_dc1394 {

errors::Result<std::unique_ptr<CaptureWaiter>> CaptureWaiter::start(int capture_fd, dax::WakerPtr waker) {
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return errors::fail(errors::OsError(errno));
  std::unique_ptr<CaptureWaiter> waiter(new CaptureWaiter(capture_fd, stop_fd, std::move(waker)));

  // A new thread inherits the mask of its creator: blocking everything around
  // the creation leaves no moment in which a signal meant for the program's
  // own handlers could land on the waiter.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  auto thread = runtime::spawn_thread(std::string(thread_name), [w = waiter.get()] { w->run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!thread) return errors::fail(std::move(thread).error());
  waiter->thread_ = std::move(*thread);
  return waiter;
}

CaptureWaiter::CaptureWaiter(int capture_fd, int stop_fd, dax::WakerPtr waker)
    : capture_fd_(capture_fd), stop_fd_(stop_fd), waker_(std::move(waker)) {}

CaptureWaiter::~CaptureWaiter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  requested_.notify_one();
  // Wakes a wait already sitting on the capture descriptor.
  const std::uint64_t one = 1;
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(stop_fd_);
}

void CaptureWaiter::request() {
  {
    std::lock_guard lock(mutex_);
    ++requests_;
  }
  requested_.notify_one();
}

std::optional<int> CaptureWaiter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

errors::Result<bool, int> CaptureWaiter::wait_capture() {
  for (;;) {
    pollfd fds[2] = {{capture_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      // Signals are blocked here, but a stop and continue of the process
      // can still cut a wait short.
      if (errno == EINTR) continue;
      return errors::fail(errno);
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents & POLLNVAL) return errors::fail(EBADF);
    if (fds[0].revents & POLLIN) return true;
    if (fds[0].revents & (POLLERR | POLLHUP)) return errors::fail(EIO);
  }
}

void CaptureWaiter::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      requested_.wait(lock, [this] { return stopping_ || requests_ > 0; });
      if (stopping_) return;
      --requests_;
    }
    auto readable = wait_capture();
    if (!readable) {
      {
        std::lock_guard lock(mutex_);
        failure_ = readable.error();
      }
      waker_->wake();
      return;
    }
    if (!*readable) return;
    waker_->wake();
  }
}

}  // namespace dax_dc1394

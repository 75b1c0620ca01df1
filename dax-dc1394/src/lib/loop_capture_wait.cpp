#include "loop_capture_wait.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "errors/os_error.hpp"
#include "reactor_wait.hpp"

namespace dax_dc1394 {

// What a queued wait keeps alive, so that it never reaches into the camera.
struct LoopCaptureWait::Watch {
  explicit Watch(dax::WakerPtr w) : waker(std::move(w)) {}

  // Closing the set takes the capture descriptor out of it and out of the
  // loop's reactor; a wait still queued then completes as cancelled.
  void close() {
    set.close();
    waker.reset();
  }

  // The epoll set that holds the capture descriptor, on the loop's reactor;
  // closed once the camera or the loop goes.
  ReactorWait set;
  dax::WakerPtr waker;
  bool waiting = false;
  // Woken, and no frame taken since.
  bool woken_unused = false;
  std::optional<int> failure;
};

namespace {

// The watches of one loop, closed when the loop goes: before the reactor is
// shut down (services stop newest first, and this one is only ever made
// after a watch opened, and so after the reactor), so that no watch stays
// registered with a reactor that is gone.
class Watches final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit Watches(boost::asio::execution_context& owner) : service(owner) {}

  void add(const std::shared_ptr<LoopCaptureWait::Watch>& watch) {
    std::erase_if(watches_, [](const auto& w) { return w.expired(); });
    watches_.push_back(watch);
  }

 private:
  void shutdown() override {
    for (const auto& w : watches_)
      if (auto watch = w.lock()) watch->close();
    watches_.clear();
  }

  std::vector<std::weak_ptr<LoopCaptureWait::Watch>> watches_;
};

}  // namespace

errors::Result<std::unique_ptr<LoopCaptureWait>, errors::OsError> LoopCaptureWait::start(boost::asio::io_context& loop, int capture_fd,
                                                                        dax::WakerPtr waker) {
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return errors::fail(errors::OsError(errno));
  // Level-triggered: the set is readable for as long as a frame waits.
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = capture_fd;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, capture_fd, &event) < 0) {
    const int error = errno;
    ::close(epoll_fd);
    return errors::fail(errors::OsError(error));
  }
  auto watch = std::make_shared<Watch>(std::move(waker));
  if (const int error = watch->set.open(loop, epoll_fd)) {
    ::close(epoll_fd);
    return errors::fail(errors::OsError(error));
  }
  boost::asio::use_service<Watches>(loop).add(watch);
  return std::unique_ptr<LoopCaptureWait>(new LoopCaptureWait(std::move(watch)));
}

LoopCaptureWait::~LoopCaptureWait() { watch_->close(); }

void LoopCaptureWait::request() {
  Watch& w = *watch_;
  if (!w.set.is_open() || w.waiting || w.failure) return;
  w.waiting = true;
  // Readiness alone wakes the task: its poll then asks the driver for the
  // frame, and a descriptor that failed or hung up shows there as readable,
  // so its error comes from the driver on that poll.
  auto woken = [watch = watch_](int error) {
    watch->waiting = false;
    // Closed since: the camera or the loop is going, and nobody is to be
    // woken.
    if (!watch->set.is_open() || error == ECANCELED) return;
    if (error) watch->failure = error;
    watch->woken_unused = true;
    // A completion of the task's own loop: the task runs now, with no
    // further hop through the loop. `watch` is held here, whatever the task
    // releases.
    const dax::WakerPtr waker = watch->waker;
    waker->wake_on_loop();
  };
  w.set.async_wait(std::move(woken), /*ask_first=*/std::exchange(w.woken_unused, false));
}

void LoopCaptureWait::frame_taken() { watch_->woken_unused = false; }

std::optional<int> LoopCaptureWait::failure() const { return watch_->failure; }

bool LoopCaptureWait::usable() const { return watch_->set.is_open(); }

}  // namespace dax_dc1394

#pragma once
// Waiting for the capture descriptor on the polling task's own event loop:
// the loop's reactor watches the descriptor, and its completion wakes the
// task. No thread, and no hand-over between threads per frame.
//
// The capture descriptor belongs to libdc1394, which reads it in blocking
// mode: it is watched through an epoll set of our own (readable while the
// capture descriptor is), so that the reactor never changes its flags.
// Readiness wakes the task from the loop's own completion (so a loop waker
// runs it at once) and costs no further system call here: the poll that
// follows asks the driver for a frame without waiting, and a descriptor that
// failed or hung up gives the driver's error there. A failure of the wait
// itself is kept for the next poll. Queueing a wait costs no system call
// either (reactor_wait.hpp): per waited frame the loop makes one, the
// reactor's wait. The reactor reports each readiness once: a wake-up after
// which the stream took no frame (a readiness used up elsewhere, or a
// descriptor in error or hung up, which stays so) has the next wait ask the
// descriptor first, so that a lasting condition wakes every request as
// before.
//
// Threads: everything on the loop's thread (or, while the loop does not run,
// on the thread that owns it). Lifetime: it may outlive its loop. The loop's
// end closes the watch (usable() turns false; no wake-up follows), and so
// does the destructor: the capture descriptor is then out of every epoll
// set, so the camera may close it at once; a wait still queued on the loop
// completes without waking anyone.

#include <memory>
#include <optional>

#include "capture_wait.hpp"
#include "dax/frame_stream.hpp"
#include "errors/os_error.hpp"
#include "errors/result.hpp"

namespace boost::asio {
class io_context;
}

namespace dax_dc1394 {

class LoopCaptureWait final : public CaptureWait {
 public:
  // Watches `capture_fd` on `loop`, waking `waker`. Fails with the operating
  // system's error when the watch cannot be set up (a descriptor that is not
  // open: EBADF).
  static errors::Result<std::unique_ptr<LoopCaptureWait>, errors::OsError> start(boost::asio::io_context& loop, int capture_fd,
                                                                dax::WakerPtr waker);

  LoopCaptureWait(const LoopCaptureWait&) = delete;
  LoopCaptureWait& operator=(const LoopCaptureWait&) = delete;
  ~LoopCaptureWait() override;

  // One wait on the loop, unless one is already queued: a burst of requests
  // gives one wake-up per readiness.
  void request() override;
  std::optional<int> failure() const override;
  bool usable() const override;
  void frame_taken() override;

  struct Watch;

 private:
  explicit LoopCaptureWait(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  std::shared_ptr<Watch> watch_;
};

}  // namespace dax_dc1394

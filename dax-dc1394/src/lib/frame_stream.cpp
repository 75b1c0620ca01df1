/*
 * Supplies two ways to get frames from a camera: next_frame blocks through the state's
 * fetch_frame, while frames() and frames_bounded() make streams whose poll never blocks. A poll
 * takes a frame the driver already holds. Otherwise it arranges, through the state's shared
 * CaptureWait, for the task to be woken once the capture descriptor turns readable, and returns
 * NotReady.
 */
#include <string>

#include "camera_state.hpp"
#include "capture_waiter.hpp"
#include "dax_dc1394/camera.hpp"
#include "loop_capture_wait.hpp"
#include "errors/fatal.hpp"
#include "errors/os_error.hpp"
#include "runtime/loop_thread.hpp"

namespace dax_dc1394 {

namespace {

class Dc1394FrameStream final : public dax::FrameStream {
 public:
  Dc1394FrameStream(std::shared_ptr<Dc1394CameraState> state, std::optional<std::uint64_t> limit)
      : state_(std::move(state)), limit_(limit) {}

  dax::Poll poll(const dax::WakerPtr& waker) override {
    runtime::check_loop_thread("FrameStream::poll");
    // delivered_ counts only frames returned, so frames_bounded(3) ends on the fourth poll after
    // three frames, however many NotReady polls came between.
    if (limit_ && delivered_ >= *limit_) return dax::StreamEnd{};
    Dc1394CameraState& st = *state_;
    if (st.wait) {
      if (auto failed = st.wait->failure()) {
        // A later wait starts afresh.
        st.wait.reset();
        return dax::DaxError::io_error(*failed);
      }
    }
    auto fetched = st.take_ready_frame();
    if (fetched) {
      if (st.wait) st.wait->frame_taken();
      ++delivered_;
      return std::move(*fetched);
    }
    // Only Timeout means no frame yet; any other error goes to the caller without arranging a
    // wait.
    if (fetched.error().kind() != dax::DaxError::Kind::Timeout) return std::move(fetched).error();
    if (!st.wait || !st.wait->usable()) {
      st.wait.reset();
      // A task polled from a loop gets a LoopCaptureWait on that loop; otherwise it gets a waiter
      // thread, and a failure to start that thread is fatal.
      if (boost::asio::io_context* loop = waker->polling_loop()) {
        // The polling task's own loop watches the descriptor.
        auto started = LoopCaptureWait::start(*loop, st.handle().capture_fileno(), waker);
        if (!started) return dax::DaxError::io_error(started.error().code());
        st.wait = std::move(*started);
      } else {
        auto started = CaptureWaiter::start(st.handle().capture_fileno(), waker);
        if (!started) errors::fatal("cannot start the capture waiter thread: " + started.error().display());
        st.wait = std::move(*started);
      }
    }
    st.wait->request();
    return dax::NotReady{};
  }

 private:
  std::shared_ptr<Dc1394CameraState> state_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t delivered_ = 0;
};

}  // namespace

dax::DaxResult<dax::Frame> Dc1394Camera::next_frame(std::optional<std::uint32_t> timeout_ms) {
  runtime::check_loop_thread("Dc1394Camera::next_frame");
  return state_->fetch_frame(timeout_ms);
}

dax::DaxResult<dax::FrameStreamPtr> Dc1394Camera::frames() {
  runtime::check_loop_thread("Dc1394Camera::frames");
  return dax::FrameStreamPtr(std::make_unique<Dc1394FrameStream>(state_, std::nullopt));
}

dax::DaxResult<dax::FrameStreamPtr> Dc1394Camera::frames_bounded(std::uint64_t count) {
  runtime::check_loop_thread("Dc1394Camera::frames_bounded");
  return dax::FrameStreamPtr(std::make_unique<Dc1394FrameStream>(state_, count));
}

}  // namespace dax_dc1394

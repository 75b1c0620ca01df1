#pragma once
// What an opened camera shares with its frame streams.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture_wait.hpp"
#include "dax/dax_error.hpp"
#include "dax/frame.hpp"
#include "dax_dc1394/module.hpp"

namespace dax_dc1394 {

struct Dc1394CameraState {
  Dc1394CameraState(std::shared_ptr<Dc1394Module> m, std::size_t i) : module(std::move(m)), index(i) {}
  Dc1394CameraState(const Dc1394CameraState&) = delete;
  Dc1394CameraState& operator=(const Dc1394CameraState&) = delete;
  // Stops transmission when capturing, then ends the wait for the capture
  // descriptor, and only then lets the module (and so the camera handle) go.
  ~Dc1394CameraState();

  dc1394::CameraHandle& handle() const { return module->handle(index); }

  // Transmission off; capturing cleared on success.
  dax::DaxResult<void> stop_capture();
  // One frame from the capture buffers, copied, its buffer given back.
  dax::DaxResult<dax::Frame> fetch_frame(std::optional<std::uint32_t> timeout_ms);
  // The same without any wait: a frame when the driver has one ready, else
  // Timeout. No readiness check of its own: the driver's non-blocking
  // dequeue makes it, so a frame costs no extra system call.
  dax::DaxResult<dax::Frame> take_ready_frame();

  std::shared_ptr<Dc1394Module> module;
  std::size_t index;
  std::uint64_t frame_counter = 0;
  // Made the first time a stream of this camera has to wait, and kept for
  // every later wait while it stays usable.
  std::unique_ptr<CaptureWait> wait;
  bool capturing = false;

 private:
  // Copies a dequeued frame out and gives its buffer back.
  dax::DaxResult<dax::Frame> copy_out(dc1394::DequeuedFrame dequeued);
};

}  // namespace dax_dc1394

#include "camera_state.hpp"

#include <fmt/format.h>

#include "backend.hpp"
#include "pixel_formats.hpp"
#include "select_wait/wait.hpp"

namespace dax_dc1394 {

Dc1394CameraState::~Dc1394CameraState() {
  if (capturing) {
    auto stopped = stop_capture();
    if (!stopped) logger()->warn("Error while stopping camera in drop(): {}", stopped.error().display());
  }
  // A wait may sit on the capture descriptor, which the camera handle owns:
  // it must be gone before the handle can be.
  wait.reset();
  module.reset();
}

dax::DaxResult<void> Dc1394CameraState::stop_capture() {
  DAX_DC1394_TRY(handle().set_transmission(false));
  logger()->info("      stopped capture");
  capturing = false;
  return {};
}

dax::DaxResult<dax::Frame> Dc1394CameraState::fetch_frame(std::optional<std::uint32_t> timeout_ms) {
  dc1394::CameraHandle& cam = handle();
  if (timeout_ms) {
    auto ready = select_wait::wait_readable_timeout(cam.capture_fileno(), *timeout_ms);
    if (!ready) {
      if (ready.error().kind() == select_wait::SelectError::Kind::Timeout) return errors::fail(dax::DaxError::timeout());
      return errors::fail(dax::DaxError::io_error(ready.error().code()));
    }
  }
  return copy_out(DAX_DC1394_TRY(cam.capture_dequeue(DC1394_CAPTURE_POLICY_WAIT)));
}

dax::DaxResult<dax::Frame> Dc1394CameraState::take_ready_frame() {
  std::optional<dc1394::DequeuedFrame> dequeued = DAX_DC1394_TRY(handle().capture_poll());
  if (!dequeued) return errors::fail(dax::DaxError::timeout());
  return copy_out(std::move(*dequeued));
}

dax::DaxResult<dax::Frame> Dc1394CameraState::copy_out(dc1394::DequeuedFrame dequeued) {
  // Read before the copy, so that the copy's duration does not shift it.
  const dax::HostTimestamp taken = dax::HostTimestamp::now();
  const dc1394video_frame_t& rec = dequeued.record();

  auto format = frame_pixel_format(dequeued.color_coding(), dequeued.color_filter(), dequeued.little_endian());
  if (!format) {
    (void)dequeued.give_back();
    return errors::fail(std::move(format).error());
  }

  // A buffer shorter than its rows would let every reader of the frame run
  // past its end: refuse it, after giving it back so capture goes on.
  const std::uint64_t needed = std::uint64_t{rec.stride} * rec.size[1];
  if (rec.total_bytes < needed) {
    (void)dequeued.give_back();
    return errors::fail(dax::DaxError::dax_error(fmt::format(
        "frame of {} bytes is shorter than its {} rows of {} bytes", rec.total_bytes, rec.size[1], rec.stride)));
  }

  dax::Frame frame;
  // The whole driver buffer, bytes after the last row included.
  // (assign copies in one pass; resize would first clear every byte)
  frame.image_data.assign(rec.image, rec.image + rec.total_bytes);
  frame.roi = {rec.position[0], rec.position[1], rec.size[0], rec.size[1]};
  frame.stride = rec.stride;
  frame.host_timestamp = taken;
  frame.pixel_format = *format;
  frame.host_frame_number = frame_counter++;

  DAX_DC1394_TRY(dequeued.give_back());
  return frame;
}

}  // namespace dax_dc1394

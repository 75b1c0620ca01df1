#pragma once
// What a camera can do, and how it describes itself: the seam between the
// program and a camera backend (dax_dc1394 is the IEEE 1394 one).
//
// Threads: a camera, its frame streams and its descriptions belong to the
// thread that owns the camera, the event-loop thread once the loop runs.
// Nothing here locks; a backend may check the thread (see its header).
//
// States: a camera is Open when made and Capturing from a successful
// acquisition_start() until a successful acquisition_stop(). No operation is
// refused for the state it is in: the backend's device answers, and its
// refusal comes back as an error. Releasing a Capturing camera stops it.
//
// Errors: every operation returns its result or a DaxError, and a failure
// leaves the camera usable and its state as it was:
//   BackendError  the device or its library refused (the backend's error,
//                 wrapped, with a backtrace when the environment asks);
//   DAXError      the backend refuses the request itself, with its message
//                 (an unsupported mode, a format it cannot make);
//   Timeout       only next_frame() with a timeout;
//   IoError       only frame delivery: a wait for the device failed.
// SingleFrameError, SetLoggerError, Utf8Error and RecvError are for backends
// that have them; what each call of a backend returns is in its header.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dax/acquisition_mode.hpp"
#include "dax/dax_error.hpp"
#include "dax/frame.hpp"
#include "dax/frame_stream.hpp"
#include "shared_types/enums.hpp"
#include "shared_types/pixel_format.hpp"

namespace dax {

class CameraInfo {
 public:
  virtual ~CameraInfo() = default;
  // Texts owned by the object; `name` is the key by which a camera is opened.
  virtual std::string_view name() const = 0;
  virtual std::string_view serial() const = 0;
  virtual std::string_view model() const = 0;
  virtual std::string_view vendor() const = 0;
};

class Camera : public CameraInfo {
 public:
  using AutoMode = shared_types::AutoMode;
  using TriggerMode = shared_types::TriggerMode;
  using TriggerSelector = shared_types::TriggerSelector;
  using PixelFormat = shared_types::PixelFormat;
  using FrameROI = shared_types::FrameROI;

  // Reading operations leave the camera unchanged; the others are marked.

  // (width, height) of the largest image the current video mode allows.
  virtual DaxResult<std::pair<std::uint32_t, std::uint32_t>> max_image_size() const = 0;
  // The region of interest frames will have.
  virtual DaxResult<FrameROI> roi() const = 0;
  // Changes. A region the mode or the sensor cannot take: BackendError.
  virtual DaxResult<void> set_roi(const FrameROI& roi) = 0;
  // The format frames will have. A format only a frame can tell (a 16-bit
  // one's byte order) or one the backend cannot name: DAXError.
  virtual DaxResult<PixelFormat> pixel_format() const = 0;
  // The formats the current video mode offers; fails as pixel_format().
  virtual DaxResult<std::vector<PixelFormat>> possible_pixel_formats() const = 0;
  // Changes. A format the camera cannot give: DAXError.
  virtual DaxResult<void> set_pixel_format(PixelFormat format) = 0;

  // Exposure time and gain, in the backend's units (raw register values for
  // IEEE 1394), with their ranges and auto modes. The setters change; a value
  // outside the range or a mode the feature lacks: BackendError.
  virtual DaxResult<double> exposure_time() const = 0;
  virtual DaxResult<std::pair<double, double>> exposure_time_range() const = 0;
  virtual DaxResult<void> set_exposure_time(double value) = 0;
  virtual DaxResult<AutoMode> exposure_auto() const = 0;
  virtual DaxResult<void> set_exposure_auto(AutoMode mode) = 0;
  virtual DaxResult<double> gain() const = 0;
  virtual DaxResult<std::pair<double, double>> gain_range() const = 0;
  virtual DaxResult<void> set_gain(double value) = 0;
  virtual DaxResult<AutoMode> gain_auto() const = 0;
  virtual DaxResult<void> set_gain_auto(AutoMode mode) = 0;

  // Trigger settings. The setters change; a backend that cannot switch the
  // trigger refuses with DAXError and leaves the camera untouched.
  virtual DaxResult<TriggerMode> trigger_mode() const = 0;
  virtual DaxResult<void> set_trigger_mode(TriggerMode mode) = 0;
  virtual DaxResult<TriggerSelector> trigger_selector() const = 0;
  virtual DaxResult<void> set_trigger_selector(TriggerSelector selector) = 0;

  // The acquisition mode; the setter changes, and a mode the backend does
  // not offer is DAXError.
  virtual DaxResult<AcquisitionMode> acquisition_mode() const = 0;
  virtual DaxResult<void> set_acquisition_mode(AcquisitionMode mode) = 0;
  // Changes: Open -> Capturing. On failure the state stays Open, though the
  // steps done before the failing one are not undone.
  virtual DaxResult<void> acquisition_start() = 0;
  // Changes: Capturing -> Open. On failure the state stays Capturing.
  virtual DaxResult<void> acquisition_stop() = 0;

  // Changes (the frame counter). Without a timeout waits as long as it takes,
  // blocking the calling thread: only before the event loop runs. With one
  // fails with Timeout when no frame became ready in time (0 only looks),
  // the counter unchanged. A camera never started: what the backend says.
  virtual DaxResult<Frame> next_frame(std::optional<std::uint32_t> timeout_ms) = 0;
  // The endless stream of this camera's frames, sharing its frame counter;
  // polled on the event loop (dax/loop_waker.hpp). Does not touch the device.
  virtual DaxResult<FrameStreamPtr> frames() = 0;
  // A stream that ends after `count` frames (0: ends at its first poll).
  virtual DaxResult<FrameStreamPtr> frames_bounded(std::uint64_t count) = 0;
};

}  // namespace dax

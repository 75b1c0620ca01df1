#pragma once
// What a camera can do, and how it describes itself. Everything here belongs
// to the thread that owns the camera.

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

  // (width, height) of the largest image the current video mode allows.
  virtual DaxResult<std::pair<std::uint32_t, std::uint32_t>> max_image_size() const = 0;
  virtual DaxResult<FrameROI> roi() const = 0;
  virtual DaxResult<void> set_roi(const FrameROI& roi) = 0;
  virtual DaxResult<PixelFormat> pixel_format() const = 0;
  virtual DaxResult<std::vector<PixelFormat>> possible_pixel_formats() const = 0;
  virtual DaxResult<void> set_pixel_format(PixelFormat format) = 0;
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
  virtual DaxResult<TriggerMode> trigger_mode() const = 0;
  virtual DaxResult<void> set_trigger_mode(TriggerMode mode) = 0;
  virtual DaxResult<TriggerSelector> trigger_selector() const = 0;
  virtual DaxResult<void> set_trigger_selector(TriggerSelector selector) = 0;
  virtual DaxResult<AcquisitionMode> acquisition_mode() const = 0;
  virtual DaxResult<void> set_acquisition_mode(AcquisitionMode mode) = 0;
  virtual DaxResult<void> acquisition_start() = 0;
  virtual DaxResult<void> acquisition_stop() = 0;
  // Without a timeout waits as long as it takes; with one fails with Timeout
  // when no frame became ready in time (0 only looks).
  virtual DaxResult<Frame> next_frame(std::optional<std::uint32_t> timeout_ms) = 0;
  // The endless stream of this camera's frames.
  virtual DaxResult<FrameStreamPtr> frames() = 0;
  // A stream that ends after `count` frames.
  virtual DaxResult<FrameStreamPtr> frames_bounded(std::uint64_t count) = 0;
};

}  // namespace dax

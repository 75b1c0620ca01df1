#pragma once
// One opened IEEE 1394 camera, implementing the camera interface. The object
// and each of its frame streams share its state (frame counter, capture);
// when the last of them goes, transmission stops and the capture waiter ends.

#include <memory>
#include <string>

#include "dax/camera.hpp"

namespace dax_dc1394 {

struct Dc1394CameraState;

class Dc1394Camera final : public dax::Camera {
 public:
  Dc1394Camera(std::shared_ptr<Dc1394CameraState> state, std::string name, std::string serial, std::string model,
               std::string vendor);
  ~Dc1394Camera() override;

  dax::DaxResult<std::pair<std::uint32_t, std::uint32_t>> max_image_size() const override;
  dax::DaxResult<FrameROI> roi() const override;
  dax::DaxResult<void> set_roi(const FrameROI& roi) override;
  dax::DaxResult<PixelFormat> pixel_format() const override;
  dax::DaxResult<std::vector<PixelFormat>> possible_pixel_formats() const override;
  dax::DaxResult<void> set_pixel_format(PixelFormat format) override;
  dax::DaxResult<double> exposure_time() const override;
  dax::DaxResult<std::pair<double, double>> exposure_time_range() const override;
  dax::DaxResult<void> set_exposure_time(double value) override;
  dax::DaxResult<AutoMode> exposure_auto() const override;
  dax::DaxResult<void> set_exposure_auto(AutoMode mode) override;
  dax::DaxResult<double> gain() const override;
  dax::DaxResult<std::pair<double, double>> gain_range() const override;
  dax::DaxResult<void> set_gain(double value) override;
  dax::DaxResult<AutoMode> gain_auto() const override;
  dax::DaxResult<void> set_gain_auto(AutoMode mode) override;
  dax::DaxResult<TriggerMode> trigger_mode() const override;
  dax::DaxResult<void> set_trigger_mode(TriggerMode mode) override;
  dax::DaxResult<TriggerSelector> trigger_selector() const override;
  dax::DaxResult<void> set_trigger_selector(TriggerSelector selector) override;
  dax::DaxResult<dax::AcquisitionMode> acquisition_mode() const override;
  dax::DaxResult<void> set_acquisition_mode(dax::AcquisitionMode mode) override;
  dax::DaxResult<void> acquisition_start() override;
  dax::DaxResult<void> acquisition_stop() override;
  dax::DaxResult<dax::Frame> next_frame(std::optional<std::uint32_t> timeout_ms) override;
  dax::DaxResult<dax::FrameStreamPtr> frames() override;
  dax::DaxResult<dax::FrameStreamPtr> frames_bounded(std::uint64_t count) override;

  std::string_view name() const override { return name_; }
  std::string_view serial() const override { return serial_; }
  std::string_view model() const override { return model_; }
  std::string_view vendor() const override { return vendor_; }

 private:
  std::shared_ptr<Dc1394CameraState> state_;
  std::string name_, serial_, model_, vendor_;
};

}  // namespace dax_dc1394

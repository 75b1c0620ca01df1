#pragma once
// One opened IEEE 1394 camera, implementing the camera interface. The object
// and each of its frame streams share its state (frame counter, capture);
// when the last of them goes, transmission stops and the capture waiter ends.
//
// Threads: every operation, and each frame stream's poll, on the event-loop
// thread. With thread checks (runtime/loop_thread.hpp) a call from another
// thread while the loop runs is a fatal error of that thread, naming the
// operation ("Dc1394Camera::set_gain"); the camera is not touched. The
// texts name(), serial(), model() and vendor() are fixed and not checked.
//
// What the IEEE 1394 backend returns, beyond dax/camera.hpp:
//   - every libdc1394 failure is one BackendError carrying its Dc1394Error
//     (a fixed video mode where Format_7 is needed: RequiresFormat7Mode; a
//     feature mode or trigger power libdc1394 does not define: InvalidEnum);
//   - exposure and gain are the raw SHUTTER and GAIN register values;
//   - set_trigger_mode and set_trigger_selector always fail with DAXError
//     "not yet implemented", untouched; trigger_selector is always FrameStart;
//   - acquisition_mode is always Continuous; set_acquisition_mode refuses the
//     others with DAXError "unsupported acquisition mode: <mode>";
//   - pixel_format and possible_pixel_formats read the colour filter even for
//     MONO8 (so a fixed mode fails); MONO16 fails with DAXError "cannot
//     determine endian-ness without acquiring frame for MONO16";
//   - acquisition_start does not look at the state: a second start goes to
//     libdc1394 again; a timed next_frame of a camera never started fails
//     with IoError (its capture descriptor is not open: EBADF);
//   - a frame stream yields IoError when the wait for the device fails.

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

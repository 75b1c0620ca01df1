/*
 * Implements the camera interface for one IIDC camera by forwarding each call to the camera handle
 * that the shared Dc1394CameraState reaches through its module and index. Every method first
 * checks that it runs on the loop thread, then turns binding failures into BackendErrors through
 * DAX_DC1394_TRY. Feature modes and pixel formats are translated by the helpers in feature_modes
 * and pixel_formats. Capture is started here and stopped through the state, which also stops it on
 * release while its capturing flag is still set. Changing the trigger mode or selector, any
 * acquisition mode other than continuous, and pixel formats with no mapping all fail with a
 * DaxError.
 */
#include "dax_dc1394/camera.hpp"

#include <string>

#include "backend.hpp"
#include "camera_state.hpp"
#include "feature_modes.hpp"
#include "pixel_formats.hpp"
#include "runtime/loop_thread.hpp"

namespace dax_dc1394 {

namespace {

// Buffer count given to capture_setup on every acquisition_start.
constexpr std::uint32_t dma_buffers = 20;

// Returned for trigger mode and selector changes and for pixel formats with no mapping here.
dax::DaxError not_yet_implemented() { return dax::DaxError::dax_error("not yet implemented"); }

}  // namespace

// state_ is shared with every frame stream this camera makes, so they all count frames with one
// counter and use one capture wait.
Dc1394Camera::Dc1394Camera(std::shared_ptr<Dc1394CameraState> state, std::string name, std::string serial,
                           std::string model, std::string vendor)
    : state_(std::move(state)),
      name_(std::move(name)),
      serial_(std::move(serial)),
      model_(std::move(model)),
      vendor_(std::move(vendor)) {}

Dc1394Camera::~Dc1394Camera() = default;

dax::DaxResult<std::pair<std::uint32_t, std::uint32_t>> Dc1394Camera::max_image_size() const {
  runtime::check_loop_thread("Dc1394Camera::max_image_size");
  return DAX_DC1394_TRY(state_->handle().max_image_size());
}

dax::DaxResult<shared_types::FrameROI> Dc1394Camera::roi() const {
  runtime::check_loop_thread("Dc1394Camera::roi");
  // Width and height come from the image size, and left and top from the image position; if either
  // read fails, the call fails.
  auto [width, height] = DAX_DC1394_TRY(state_->handle().image_size());
  auto [left, top] = DAX_DC1394_TRY(state_->handle().image_position());
  return FrameROI{left, top, width, height};
}

dax::DaxResult<void> Dc1394Camera::set_roi(const FrameROI& roi) {
  runtime::check_loop_thread("Dc1394Camera::set_roi");
  DAX_DC1394_TRY(state_->handle().set_format7_roi(roi.xmin, roi.ymin, roi.width, roi.height));
  return {};
}

dax::DaxResult<shared_types::PixelFormat> Dc1394Camera::pixel_format() const {
  runtime::check_loop_thread("Dc1394Camera::pixel_format");
  auto coding = DAX_DC1394_TRY(state_->handle().color_coding());
  // Read whatever the coding, so a fixed video mode fails here too.
  auto filter = DAX_DC1394_TRY(state_->handle().color_filter());
  return camera_pixel_format(dc1394::raw_value(coding), dc1394::raw_value(filter));
}

dax::DaxResult<std::vector<shared_types::PixelFormat>> Dc1394Camera::possible_pixel_formats() const {
  runtime::check_loop_thread("Dc1394Camera::possible_pixel_formats");
  // Each coding the camera offers is paired with the one filter it reports, giving one format per
  // coding in the camera's order.
  auto codings = DAX_DC1394_TRY(state_->handle().color_codings());
  auto filter = DAX_DC1394_TRY(state_->handle().color_filter());
  std::vector<PixelFormat> formats;
  for (const auto& coding : codings)
    formats.push_back(ORLUND_TRY(camera_pixel_format(dc1394::raw_value(coding), dc1394::raw_value(filter))));
  return formats;
}

dax::DaxResult<void> Dc1394Camera::set_pixel_format(PixelFormat format) {
  runtime::check_loop_thread("Dc1394Camera::set_pixel_format");
  dc1394::CameraHandle& cam = state_->handle();
  // The filter is read even for MONO8, so a camera whose filter cannot be read accepts no pixel
  // format.
  const std::uint32_t filter = dc1394::raw_value(DAX_DC1394_TRY(cam.color_filter()));
  if (format == PixelFormat::MONO8) {
    DAX_DC1394_TRY(cam.set_color_coding(DC1394_COLOR_CODING_MONO8));
    return {};
  }
  // The loop looks for a filter code whose Bayer layout equals format; only the camera's own
  // filter is accepted, and it selects RAW8.
  for (std::uint32_t f = DC1394_COLOR_FILTER_MIN; f <= DC1394_COLOR_FILTER_MAX; ++f) {
    if (bayer_of_filter(f) != format) continue;
    if (f != filter) return errors::fail(dax::DaxError::dax_error("unexpected filter " + std::to_string(filter)));
    DAX_DC1394_TRY(cam.set_color_coding(DC1394_COLOR_CODING_RAW8));
    return {};
  }
  return errors::fail(not_yet_implemented());
}

dax::DaxResult<double> Dc1394Camera::exposure_time() const {
  runtime::check_loop_thread("Dc1394Camera::exposure_time");
  return DAX_DC1394_TRY(state_->handle().shutter());
}

dax::DaxResult<std::pair<double, double>> Dc1394Camera::exposure_time_range() const {
  runtime::check_loop_thread("Dc1394Camera::exposure_time_range");
  return DAX_DC1394_TRY(state_->handle().shutter_boundaries());
}

dax::DaxResult<void> Dc1394Camera::set_exposure_time(double value) {
  runtime::check_loop_thread("Dc1394Camera::set_exposure_time");
  DAX_DC1394_TRY(state_->handle().set_shutter(value));
  return {};
}

dax::DaxResult<shared_types::AutoMode> Dc1394Camera::exposure_auto() const {
  runtime::check_loop_thread("Dc1394Camera::exposure_auto");
  // Shutter modes other than manual, auto and one-push auto fail as BackendErrors.
  return auto_mode_of_feature_mode(DAX_DC1394_TRY(state_->handle().shutter_mode()));
}

dax::DaxResult<void> Dc1394Camera::set_exposure_auto(AutoMode mode) {
  runtime::check_loop_thread("Dc1394Camera::set_exposure_auto");
  DAX_DC1394_TRY(state_->handle().set_shutter_mode(feature_mode_of_auto_mode(mode)));
  return {};
}

dax::DaxResult<double> Dc1394Camera::gain() const {
  runtime::check_loop_thread("Dc1394Camera::gain");
  return DAX_DC1394_TRY(state_->handle().gain());
}

dax::DaxResult<std::pair<double, double>> Dc1394Camera::gain_range() const {
  runtime::check_loop_thread("Dc1394Camera::gain_range");
  return DAX_DC1394_TRY(state_->handle().gain_boundaries());
}

dax::DaxResult<void> Dc1394Camera::set_gain(double value) {
  runtime::check_loop_thread("Dc1394Camera::set_gain");
  DAX_DC1394_TRY(state_->handle().set_gain(value));
  return {};
}

dax::DaxResult<shared_types::AutoMode> Dc1394Camera::gain_auto() const {
  runtime::check_loop_thread("Dc1394Camera::gain_auto");
  return auto_mode_of_feature_mode(DAX_DC1394_TRY(state_->handle().gain_mode()));
}

dax::DaxResult<void> Dc1394Camera::set_gain_auto(AutoMode mode) {
  runtime::check_loop_thread("Dc1394Camera::set_gain_auto");
  DAX_DC1394_TRY(state_->handle().set_gain_mode(feature_mode_of_auto_mode(mode)));
  return {};
}

dax::DaxResult<shared_types::TriggerMode> Dc1394Camera::trigger_mode() const {
  runtime::check_loop_thread("Dc1394Camera::trigger_mode");
  // The trigger's power state, not its trigger mode number, decides Off or On.
  return trigger_mode_of_power(DAX_DC1394_TRY(state_->handle().trigger_mode()));
}

dax::DaxResult<void> Dc1394Camera::set_trigger_mode(TriggerMode) {
  runtime::check_loop_thread("Dc1394Camera::set_trigger_mode");
  return errors::fail(not_yet_implemented());
}

dax::DaxResult<shared_types::TriggerSelector> Dc1394Camera::trigger_selector() const {
  runtime::check_loop_thread("Dc1394Camera::trigger_selector");
  return trigger_selector_of_every_camera;
}

dax::DaxResult<void> Dc1394Camera::set_trigger_selector(TriggerSelector) {
  runtime::check_loop_thread("Dc1394Camera::set_trigger_selector");
  return errors::fail(not_yet_implemented());
}

dax::DaxResult<dax::AcquisitionMode> Dc1394Camera::acquisition_mode() const {
  runtime::check_loop_thread("Dc1394Camera::acquisition_mode");
  // Continuous is the only acquisition mode; set_acquisition_mode accepts it as a no-op.
  return dax::AcquisitionMode::Continuous;
}

dax::DaxResult<void> Dc1394Camera::set_acquisition_mode(dax::AcquisitionMode mode) {
  runtime::check_loop_thread("Dc1394Camera::set_acquisition_mode");
  if (mode == dax::AcquisitionMode::Continuous) return {};
  return errors::fail(
      dax::DaxError::dax_error("unsupported acquisition mode: " + std::string(dax::variant_name(mode))));
}

dax::DaxResult<void> Dc1394Camera::acquisition_start() {
  runtime::check_loop_thread("Dc1394Camera::acquisition_start");
  dc1394::CameraHandle& cam = state_->handle();
  // The video mode is read only for the log line, yet if that read fails the start ends before any
  // capture setup.
  auto mode = DAX_DC1394_TRY(cam.get_video_mode());
  // Buffers are set up before transmission starts; capturing is set only after every step
  // succeeds, so a failed start leaves the state's destructor nothing to stop.
  DAX_DC1394_TRY(cam.capture_setup(dma_buffers));
  DAX_DC1394_TRY(cam.set_transmission(true));
  logger()->info("      started capture (mode: {})", dc1394::raw_value(mode));
  state_->capturing = true;
  return {};
}

dax::DaxResult<void> Dc1394Camera::acquisition_stop() {
  runtime::check_loop_thread("Dc1394Camera::acquisition_stop");
  // capturing stays set when turning transmission off fails, so the state's destructor tries
  // again.
  return state_->stop_capture();
}

}  // namespace dax_dc1394

#include "dax_dc1394/module.hpp"

#include <fmt/format.h>

#include "backend.hpp"
#include "camera_state.hpp"
#include "dax_dc1394/camera.hpp"
#include "runtime/loop_thread.hpp"

namespace dax_dc1394 {

namespace {

// Lets the cameras go one by one, in list order.
void release_in_order(std::vector<dc1394::CameraHandle>& cameras) {
  for (auto& cam : cameras) dc1394::CameraHandle gone = std::move(cam);
  cameras.clear();
}

// Opens one camera in Format_7 mode 0 with its full sensor, appending its
// handle first so that a failure releases it in list order with the others.
dc1394::Dc1394Result<void> open_camera(const dc1394::Context& ctx, std::uint64_t guid,
                                       std::vector<dc1394::CameraHandle>& cameras) {
  cameras.push_back(ORLUND_TRY(dc1394::CameraHandle::open(ctx, guid)));
  dc1394::CameraHandle& cam = cameras.back();
  ORLUND_TRY(cam.set_video_mode(DC1394_VIDEO_MODE_FORMAT7_0));
  auto [width, height] = ORLUND_TRY(cam.max_image_size());
  ORLUND_TRY(cam.set_format7_roi(0, 0, width, height));
  return {};
}

std::string raw_vendor(const dc1394::CameraHandle& cam) {
  const char* v = cam.raw()->vendor;
  return v ? v : "";
}

}  // namespace

std::string format_camera_name(std::string_view vendor, std::uint64_t guid) {
  return fmt::format("{}-{}", vendor, guid);
}

dax::DaxResult<std::shared_ptr<Dc1394Module>> Dc1394Module::create() {
  runtime::check_loop_thread("Dc1394Module::create");
  dc1394::Context ctx = DAX_DC1394_TRY(dc1394::Context::create());
  std::vector<dc1394::CameraHandle> cameras;
  {
    dc1394::CameraList list = DAX_DC1394_TRY(ctx.enumerate_cameras());
    logger()->info("{} cameras found", list.ids().size());
    for (const dc1394camera_id_t& id : list.ids()) {
      logger()->info("  {}", dc1394::debug_text(id));
      auto opened = open_camera(ctx, id.guid, cameras);
      if (!opened) {
        // Handles first, then the list (leaving this scope), then the
        // context, which the handles and the list keep alive until then.
        release_in_order(cameras);
        return errors::fail(backend(std::move(opened).error()));
      }
    }
  }
  return std::shared_ptr<Dc1394Module>(new Dc1394Module(std::move(ctx), std::move(cameras)));
}

Dc1394Module::~Dc1394Module() { release_in_order(cameras_); }

dc1394::CameraHandle& Dc1394Module::handle(std::size_t index) {
  runtime::check_loop_thread("Dc1394Module::handle");
  return cameras_.at(index);
}

dax::DaxResult<std::vector<Dc1394CameraInfo>> Dc1394Module::camera_infos() const {
  runtime::check_loop_thread("Dc1394Module::camera_infos");
  std::vector<Dc1394CameraInfo> infos;
  for (const dc1394::CameraHandle& cam : cameras_) {
    std::string vendor = DAX_DC1394_TRY(cam.vendor());
    std::string model = DAX_DC1394_TRY(cam.model());
    infos.emplace_back(format_camera_name(vendor, cam.guid()), std::to_string(cam.guid()), std::move(model),
                       std::move(vendor));
  }
  return infos;
}

dax::DaxResult<std::unique_ptr<Dc1394Camera>> Dc1394Module::camera(std::string_view name) {
  runtime::check_loop_thread("Dc1394Module::camera");
  // Compared byte for byte with the library's own vendor bytes, so that a
  // camera whose vendor text is not valid UTF-8 is still found (and then
  // refused below with the decoding error).
  std::optional<std::size_t> match;
  for (std::size_t i = 0; i < cameras_.size(); ++i)
    if (format_camera_name(raw_vendor(cameras_[i]), cameras_[i].guid()) == name) match = i;
  if (!match) return errors::fail(backend(dc1394::Dc1394Error::of(dc1394::Dc1394Error::Kind::CameraNewFailed)));

  const dc1394::CameraHandle& cam = cameras_[*match];
  std::string vendor = DAX_DC1394_TRY(cam.vendor());
  std::string model = DAX_DC1394_TRY(cam.model());
  auto state = std::make_shared<Dc1394CameraState>(shared_from_this(), *match);
  return std::make_unique<Dc1394Camera>(std::move(state), format_camera_name(vendor, cam.guid()),
                                        std::to_string(cam.guid()), std::move(model), std::move(vendor));
}

}  // namespace dax_dc1394

#pragma once
// The IEEE 1394 camera module: opens every IIDC camera on the bus, lists
// them, and opens camera objects by name.
//
// Threads: everything here belongs to the thread that owns the camera, the
// event-loop thread once the loop runs (created and released on it, before
// and after run()). With thread checks (runtime/loop_thread.hpp), create(),
// camera_infos(), camera() and handle() called from another thread while
// the loop runs are a fatal error of that thread naming the call
// ("Dc1394Module::camera").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dax/camera.hpp"
#include "dc1394/binding.hpp"

namespace dax_dc1394 {

class Dc1394Camera;

// The vendor text, "-", and the GUID in decimal: "Orlund Sim-582164335728525313".
std::string format_camera_name(std::string_view vendor, std::uint64_t guid);

// A standalone description of one camera, fixed when it is made.
class Dc1394CameraInfo final : public dax::CameraInfo {
 public:
  Dc1394CameraInfo(std::string name, std::string serial, std::string model, std::string vendor)
      : name_(std::move(name)), serial_(std::move(serial)), model_(std::move(model)), vendor_(std::move(vendor)) {}
  std::string_view name() const override { return name_; }
  std::string_view serial() const override { return serial_; }
  std::string_view model() const override { return model_; }
  std::string_view vendor() const override { return vendor_; }

 private:
  std::string name_, serial_, model_, vendor_;
};

class Dc1394Module : public std::enable_shared_from_this<Dc1394Module> {
 public:
  // Opens the library, then every camera on the bus in Format_7 mode 0 with
  // its full region. Finding no camera is not a failure.
  static dax::DaxResult<std::shared_ptr<Dc1394Module>> create();

  Dc1394Module(const Dc1394Module&) = delete;
  Dc1394Module& operator=(const Dc1394Module&) = delete;
  // Releases the cameras in list order, then the library.
  ~Dc1394Module();

  std::string_view name() const { return "dc1394"; }
  // One description per camera, in bus order; text that is not valid UTF-8
  // fails the whole call.
  dax::DaxResult<std::vector<Dc1394CameraInfo>> camera_infos() const;
  // A new camera object for the camera whose name is `name` (the last one
  // when several match). Every call makes an independent object with its own
  // frame counter.
  dax::DaxResult<std::unique_ptr<Dc1394Camera>> camera(std::string_view name);

  std::size_t camera_count() const { return cameras_.size(); }
  // The opened camera at `index`, for the camera objects of this module.
  dc1394::CameraHandle& handle(std::size_t index);

 private:
  Dc1394Module(dc1394::Context context, std::vector<dc1394::CameraHandle> cameras)
      : context_(std::move(context)), cameras_(std::move(cameras)) {}

  dc1394::Context context_;
  std::vector<dc1394::CameraHandle> cameras_;
};

}  // namespace dax_dc1394

#pragma once
// A thin owner of libdc1394's objects. Each type releases its object exactly
// once; every libdc1394 error code becomes a Dc1394Error. Values stay
// libdc1394's numbers, and no policy lives here: which mode, region or number
// of buffers to use, and what a feature mode means to the user, is the
// caller's.
//
// Everything here belongs to one thread. Camera lists and handles keep the
// context they came from alive, so the context is always freed last.

#include <dc1394/dc1394.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dc1394/error.hpp"

namespace dc1394 {

inline constexpr std::uint32_t capture_flags_default = DC1394_CAPTURE_FLAGS_DEFAULT;

// The number held in a libdc1394 enum field, read without loading the enum:
// a value the enum cannot represent (a switch or boolean other than 0 or 1)
// would make that load undefined.
template <class E>
std::uint32_t raw_value(const E& field) {
  static_assert(sizeof(E) == sizeof(std::uint32_t));
  std::uint32_t v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

// "dc1394camera_id_t { unit: 0, guid: 1234 }"
std::string debug_text(const dc1394camera_id_t& id);

class CameraList;
class CameraHandle;

class Context {
 public:
  // dc1394_new.
  static Dc1394Result<Context> create();
  // dc1394_camera_enumerate.
  Dc1394Result<CameraList> enumerate_cameras() const;
  dc1394_t* raw() const { return ctx_.get(); }

 private:
  explicit Context(std::shared_ptr<dc1394_t> ctx) : ctx_(std::move(ctx)) {}
  std::shared_ptr<dc1394_t> ctx_;
  friend class CameraHandle;
  friend class CameraList;
};

class CameraList {
 public:
  CameraList(CameraList&&) noexcept;
  CameraList& operator=(CameraList&&) noexcept;
  ~CameraList();
  // The entries in libdc1394's order.
  std::span<const dc1394camera_id_t> ids() const;

 private:
  CameraList(std::shared_ptr<dc1394_t> ctx, dc1394camera_list_t* list) : ctx_(std::move(ctx)), list_(list) {}
  std::shared_ptr<dc1394_t> ctx_;
  dc1394camera_list_t* list_;
  friend class Context;
};

class DequeuedFrame;

class CameraHandle {
 public:
  using Size = std::pair<std::uint32_t, std::uint32_t>;

  // dc1394_camera_new, then dc1394_video_get_transmission.
  static Dc1394Result<CameraHandle> open(const Context& ctx, std::uint64_t guid);
  CameraHandle(CameraHandle&&) noexcept;
  CameraHandle& operator=(CameraHandle&&) noexcept;
  ~CameraHandle();  // dc1394_camera_free

  std::uint64_t guid() const { return guid_; }
  // The transmission state last read or set through this handle.
  dc1394switch_t transmission() const { return transmission_; }
  Dc1394Result<std::string> vendor() const;
  Dc1394Result<std::string> model() const;

  Dc1394Result<dc1394video_mode_t> get_video_mode() const;
  Dc1394Result<void> set_video_mode(dc1394video_mode_t mode);
  Dc1394Result<Size> image_size() const;
  Dc1394Result<Size> max_image_size() const;
  // (left, top); (0, 0) in a fixed mode.
  Dc1394Result<Size> image_position() const;
  // Keeps the colour coding and packet size. Values above 2^31-1 are refused
  // before any call, as libdc1394 takes them signed.
  Dc1394Result<void> set_format7_roi(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                     std::uint32_t height);
  Dc1394Result<dc1394color_coding_t> color_coding() const;
  Dc1394Result<void> set_color_coding(dc1394color_coding_t coding);
  Dc1394Result<dc1394color_filter_t> color_filter() const;
  Dc1394Result<std::vector<dc1394color_coding_t>> color_codings() const;

  Dc1394Result<double> shutter() const { return feature_value(DC1394_FEATURE_SHUTTER); }
  Dc1394Result<double> gain() const { return feature_value(DC1394_FEATURE_GAIN); }
  Dc1394Result<std::pair<double, double>> shutter_boundaries() const { return boundaries(DC1394_FEATURE_SHUTTER); }
  Dc1394Result<std::pair<double, double>> gain_boundaries() const { return boundaries(DC1394_FEATURE_GAIN); }
  // Truncated toward zero; a value that is not finite or whose whole part is
  // outside 0..2^32-1 is refused without a call.
  Dc1394Result<void> set_shutter(double value) { return set_feature_value(DC1394_FEATURE_SHUTTER, value); }
  Dc1394Result<void> set_gain(double value) { return set_feature_value(DC1394_FEATURE_GAIN, value); }
  // The feature mode number as the camera reports it, unchecked: libdc1394
  // defines 736 (manual), 737 (auto) and 738 (one-push auto), and a
  // camera may report anything.
  Dc1394Result<std::uint32_t> shutter_mode() const { return feature_mode(DC1394_FEATURE_SHUTTER); }
  Dc1394Result<std::uint32_t> gain_mode() const { return feature_mode(DC1394_FEATURE_GAIN); }
  Dc1394Result<void> set_shutter_mode(dc1394feature_mode_t m) { return set_feature_mode(DC1394_FEATURE_SHUTTER, m); }
  Dc1394Result<void> set_gain_mode(dc1394feature_mode_t m) { return set_feature_mode(DC1394_FEATURE_GAIN, m); }
  // The TRIGGER feature's power switch as the camera reports it, unchecked
  // (DC1394_OFF 0, DC1394_ON 1).
  Dc1394Result<std::uint32_t> trigger_mode() const;

  // dc1394_capture_setup with `buffers` DMA buffers and the default flags.
  Dc1394Result<void> capture_setup(std::uint32_t buffers);
  Dc1394Result<void> set_transmission(bool on);
  // The capture descriptor: readable while a frame waits.
  std::int32_t capture_fileno() const;
  // The frame must be given back before this handle is released.
  Dc1394Result<DequeuedFrame> capture_dequeue(dc1394capture_policy_t policy);
  // A frame only when one is ready (DC1394_CAPTURE_POLICY_POLL), else none;
  // never waits. The driver checks the capture descriptor itself, so a
  // descriptor that failed gives its error here.
  Dc1394Result<std::optional<DequeuedFrame>> capture_poll();

  dc1394camera_t* raw() const { return camera_; }

 private:
  CameraHandle(std::shared_ptr<dc1394_t> ctx, dc1394camera_t* camera, std::uint64_t guid)
      : ctx_(std::move(ctx)), camera_(camera), guid_(guid) {}
  // The current mode and whether it is a Format_7 mode.
  Dc1394Result<std::pair<dc1394video_mode_t, bool>> mode_kind() const;
  Dc1394Result<double> feature_value(dc1394feature_t f) const;
  Dc1394Result<std::pair<double, double>> boundaries(dc1394feature_t f) const;
  Dc1394Result<void> set_feature_value(dc1394feature_t f, double value);
  Dc1394Result<std::uint32_t> feature_mode(dc1394feature_t f) const;
  Dc1394Result<void> set_feature_mode(dc1394feature_t f, dc1394feature_mode_t m);

  std::shared_ptr<dc1394_t> ctx_;
  dc1394camera_t* camera_;
  std::uint64_t guid_;
  dc1394switch_t transmission_ = DC1394_OFF;
};

// A frame taken from the capture buffers. Its record is read in place; giving
// it back returns the buffer to the driver. A frame not given back explicitly
// is given back when it is destroyed (the result then unseen).
class DequeuedFrame {
 public:
  DequeuedFrame(DequeuedFrame&&) noexcept;
  DequeuedFrame& operator=(DequeuedFrame&&) noexcept;
  ~DequeuedFrame();
  // Read the enum fields through raw_value (see color_coding() and the
  // others below), never directly.
  const dc1394video_frame_t& record() const { return *frame_; }
  std::uint32_t color_coding() const { return raw_value(frame_->color_coding); }
  std::uint32_t color_filter() const { return raw_value(frame_->color_filter); }
  std::uint32_t little_endian() const { return raw_value(frame_->little_endian); }
  // dc1394_capture_enqueue.
  Dc1394Result<void> give_back();

 private:
  DequeuedFrame(dc1394camera_t* camera, dc1394video_frame_t* frame) : camera_(camera), frame_(frame) {}
  dc1394camera_t* camera_;
  dc1394video_frame_t* frame_;
  friend class CameraHandle;
};

}  // namespace dc1394

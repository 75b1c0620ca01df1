/*
 * Wraps libdc1394's objects and turns their return codes into results. check maps any code other
 * than DC1394_SUCCESS to a Dc1394Error carrying that code, and DC1394_TRY returns that failure
 * from the enclosing function. Context holds dc1394_t in a shared_ptr whose deleter is
 * dc1394_free. CameraList and CameraHandle copy that pointer, so the context outlives them. Most
 * camera queries first ask mode_kind whether the current mode is Format_7 (scalable), then choose
 * the format7 call or the fixed-mode call. Dequeued buffers become DequeuedFrame objects, which
 * return them through dc1394_capture_enqueue on give_back, move-assignment or destruction.
 */
#include "dc1394/binding.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace dc1394 {
namespace {

Dc1394Result<void> check(dc1394error_t rc) {
  if (rc != DC1394_SUCCESS) return errors::fail(Dc1394Error::code(rc));
  return {};
}

// Only usable in functions returning a Dc1394Result, since a failing code is propagated through
// ORLUND_TRY as an early return.
#define DC1394_TRY(call) ORLUND_TRY(check(call))

// A null pointer reads as an empty string. Text that is not valid UTF-8 fails with its decode
// error wrapped by Dc1394Error::utf8.
Dc1394Result<std::string> utf8_text(const char* text) {
  std::string s = text ? text : "";
  auto ok = check_utf8(s);
  if (!ok) return errors::fail(Dc1394Error::utf8(ok.error()));
  return s;
}

}  // namespace

std::string debug_text(const dc1394camera_id_t& id) {
  return fmt::format("dc1394camera_id_t {{ unit: {}, guid: {} }}", id.unit, id.guid);
}

// The deleter runs when the last Context, CameraList or CameraHandle sharing the pointer is
// destroyed.
Dc1394Result<Context> Context::create() {
  dc1394_t* ctx = dc1394_new();
  if (ctx == nullptr) return errors::fail(Dc1394Error::of(Dc1394Error::Kind::Dc1394NewFailed));
  return Context(std::shared_ptr<dc1394_t>(ctx, dc1394_free));
}

// A success code that still leaves the list null is reported as EnumerateCamerasFailed rather than
// wrapped as an empty list.
Dc1394Result<CameraList> Context::enumerate_cameras() const {
  dc1394camera_list_t* list = nullptr;
  DC1394_TRY(dc1394_camera_enumerate(ctx_.get(), &list));
  if (list == nullptr) return errors::fail(Dc1394Error::of(Dc1394Error::Kind::EnumerateCamerasFailed));
  return CameraList(ctx_, list);
}

// The source is left holding null, so its destructor frees nothing.
CameraList::CameraList(CameraList&& o) noexcept : ctx_(std::move(o.ctx_)), list_(std::exchange(o.list_, nullptr)) {}

// The old list is freed while ctx_ still holds its context, so the context cannot be released
// first. The self-move test keeps the list from being freed and then taken.
CameraList& CameraList::operator=(CameraList&& o) noexcept {
  if (this != &o) {
    if (list_) dc1394_camera_free_list(list_);
    list_ = std::exchange(o.list_, nullptr);
    ctx_ = std::move(o.ctx_);
  }
  return *this;
}

CameraList::~CameraList() {
  if (list_) dc1394_camera_free_list(list_);
}

// Empty when the list was moved from or libdc1394 gave no ids array; otherwise exactly num
// entries.
std::span<const dc1394camera_id_t> CameraList::ids() const {
  if (list_ == nullptr || list_->ids == nullptr) return {};
  return {list_->ids, list_->num};
}

// The handle owns the camera before transmission is read, so if that read fails, the early return
// frees the camera through the destructor.
Dc1394Result<CameraHandle> CameraHandle::open(const Context& ctx, std::uint64_t guid) {
  dc1394camera_t* camera = dc1394_camera_new(ctx.raw(), guid);
  if (camera == nullptr) return errors::fail(Dc1394Error::of(Dc1394Error::Kind::CameraNewFailed));
  CameraHandle handle(ctx.ctx_, camera, guid);
  DC1394_TRY(dc1394_video_get_transmission(camera, &handle.transmission_));
  return handle;
}

CameraHandle::CameraHandle(CameraHandle&& o) noexcept
    : ctx_(std::move(o.ctx_)),
      camera_(std::exchange(o.camera_, nullptr)),
      guid_(o.guid_),
      transmission_(o.transmission_) {}

// As with CameraList, the old camera is freed before its context reference is dropped.
CameraHandle& CameraHandle::operator=(CameraHandle&& o) noexcept {
  if (this != &o) {
    if (camera_) dc1394_camera_free(camera_);
    camera_ = std::exchange(o.camera_, nullptr);
    ctx_ = std::move(o.ctx_);
    guid_ = o.guid_;
    transmission_ = o.transmission_;
  }
  return *this;
}

CameraHandle::~CameraHandle() {
  if (camera_) dc1394_camera_free(camera_);
}

Dc1394Result<std::string> CameraHandle::vendor() const { return utf8_text(camera_->vendor); }
Dc1394Result<std::string> CameraHandle::model() const { return utf8_text(camera_->model); }

Dc1394Result<dc1394video_mode_t> CameraHandle::get_video_mode() const {
  dc1394video_mode_t mode{};
  DC1394_TRY(dc1394_video_get_mode(camera_, &mode));
  return mode;
}

Dc1394Result<void> CameraHandle::set_video_mode(dc1394video_mode_t mode) {
  return check(dc1394_video_set_mode(camera_, mode));
}

// The bool is true for Format_7 modes; callers use it to pick the format7 call or to refuse with
// RequiresFormat7Mode.
Dc1394Result<std::pair<dc1394video_mode_t, bool>> CameraHandle::mode_kind() const {
  dc1394video_mode_t mode = ORLUND_TRY(get_video_mode());
  return std::pair{mode, dc1394_is_video_mode_scalable(mode) == DC1394_TRUE};
}

// Format_7 reports the current region size; a fixed mode reports the size defined by the mode
// itself.
Dc1394Result<CameraHandle::Size> CameraHandle::image_size() const {
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  Size s{};
  if (scalable) DC1394_TRY(dc1394_format7_get_image_size(camera_, mode, &s.first, &s.second));
  else DC1394_TRY(dc1394_get_image_size_from_video_mode(camera_, mode, &s.first, &s.second));
  return s;
}

// For a fixed mode the maximum is simply that mode's fixed size.
Dc1394Result<CameraHandle::Size> CameraHandle::max_image_size() const {
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  Size s{};
  if (scalable) DC1394_TRY(dc1394_format7_get_max_image_size(camera_, mode, &s.first, &s.second));
  else DC1394_TRY(dc1394_get_image_size_from_video_mode(camera_, mode, &s.first, &s.second));
  return s;
}

Dc1394Result<CameraHandle::Size> CameraHandle::image_position() const {
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  Size p{0, 0};
  if (scalable) DC1394_TRY(dc1394_format7_get_image_position(camera_, mode, &p.first, &p.second));
  return p;
}

Dc1394Result<void> CameraHandle::set_format7_roi(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                                 std::uint32_t height) {
  // limit is 2147483647; a width of 3000000000, for instance, is refused before the camera is
  // touched.
  constexpr std::uint32_t limit = std::numeric_limits<std::int32_t>::max();
  if (left > limit || top > limit || width > limit || height > limit) {
    return errors::fail(Dc1394Error::out_of_range(
        fmt::format("region ({}, {}, {}, {}) does not fit a signed 32-bit value", left, top, width, height)));
  }
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  if (!scalable) return errors::fail(Dc1394Error::of(Dc1394Error::Kind::RequiresFormat7Mode));
  // The current colour coding and packet size are read and passed back unchanged, so only the
  // region moves.
  dc1394color_coding_t coding = ORLUND_TRY(color_coding());
  std::uint32_t packet_size = 0;
  DC1394_TRY(dc1394_format7_get_packet_size(camera_, mode, &packet_size));
  return check(dc1394_format7_set_roi(camera_, mode, coding, static_cast<std::int32_t>(packet_size),
                                      static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                      static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)));
}

Dc1394Result<dc1394color_coding_t> CameraHandle::color_coding() const {
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  dc1394color_coding_t coding{};
  if (scalable) DC1394_TRY(dc1394_format7_get_color_coding(camera_, mode, &coding));
  else DC1394_TRY(dc1394_get_color_coding_from_video_mode(camera_, mode, &coding));
  return coding;
}

Dc1394Result<void> CameraHandle::set_color_coding(dc1394color_coding_t coding) {
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  if (!scalable) return errors::fail(Dc1394Error::of(Dc1394Error::Kind::RequiresFormat7Mode));
  return check(dc1394_format7_set_color_coding(camera_, mode, coding));
}

Dc1394Result<dc1394color_filter_t> CameraHandle::color_filter() const {
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  if (!scalable) return errors::fail(Dc1394Error::of(Dc1394Error::Kind::RequiresFormat7Mode));
  dc1394color_filter_t filter{};
  DC1394_TRY(dc1394_format7_get_color_filter(camera_, mode, &filter));
  return filter;
}

// A fixed mode has exactly one coding, so it comes back as a one-element vector.
Dc1394Result<std::vector<dc1394color_coding_t>> CameraHandle::color_codings() const {
  auto [mode, scalable] = ORLUND_TRY(mode_kind());
  if (!scalable) return std::vector<dc1394color_coding_t>{ORLUND_TRY(color_coding())};
  dc1394color_codings_t codings{};
  DC1394_TRY(dc1394_format7_get_color_codings(camera_, mode, &codings));
  // num is clamped to the array's capacity, so the copy stays inside codings.codings even if a
  // camera reports a larger count.
  std::uint32_t n = std::min<std::uint32_t>(codings.num, DC1394_COLOR_CODING_NUM);
  return std::vector<dc1394color_coding_t>(codings.codings, codings.codings + n);
}

// The raw register value converted to double; no absolute-value scaling happens here.
Dc1394Result<double> CameraHandle::feature_value(dc1394feature_t f) const {
  std::uint32_t value = 0;
  DC1394_TRY(dc1394_feature_get_value(camera_, f, &value));
  return static_cast<double>(value);
}

Dc1394Result<std::pair<double, double>> CameraHandle::boundaries(dc1394feature_t f) const {
  std::uint32_t min = 0, max = 0;
  DC1394_TRY(dc1394_feature_get_boundaries(camera_, f, &min, &max));
  return std::pair{static_cast<double>(min), static_cast<double>(max)};
}

// Examples: 12.9 becomes 12. -0.5 truncates to -0.0, which is not below 0.0, so it is sent as 0.
// NaN and infinity fail the isfinite test.
Dc1394Result<void> CameraHandle::set_feature_value(dc1394feature_t f, double value) {
  // Converting a float outside the target's range is undefined behaviour.
  double whole = std::trunc(value);
  if (!std::isfinite(value) || whole < 0.0 || whole > 4294967295.0) {
    return errors::fail(Dc1394Error::out_of_range(
        fmt::format("feature value {} is not within 0 to 4294967295", value)));
  }
  return check(dc1394_feature_set_value(camera_, f, static_cast<std::uint32_t>(whole)));
}

// Read as a plain number so that any mode the camera reports is returned without going through the
// enum.
Dc1394Result<std::uint32_t> CameraHandle::feature_mode(dc1394feature_t f) const {
  dc1394feature_mode_t mode{};
  DC1394_TRY(dc1394_feature_get_mode(camera_, f, &mode));
  return raw_value(mode);
}

Dc1394Result<void> CameraHandle::set_feature_mode(dc1394feature_t f, dc1394feature_mode_t m) {
  return check(dc1394_feature_set_mode(camera_, f, m));
}

// Returns the trigger's power switch, not a trigger mode number.
Dc1394Result<std::uint32_t> CameraHandle::trigger_mode() const {
  dc1394switch_t power{};
  DC1394_TRY(dc1394_feature_get_power(camera_, DC1394_FEATURE_TRIGGER, &power));
  return raw_value(power);
}

Dc1394Result<void> CameraHandle::capture_setup(std::uint32_t buffers) {
  return check(dc1394_capture_setup(camera_, buffers, capture_flags_default));
}

// transmission_ changes only after the call succeeds, so on failure it keeps the last known state.
Dc1394Result<void> CameraHandle::set_transmission(bool on) {
  dc1394switch_t pwr = on ? DC1394_ON : DC1394_OFF;
  DC1394_TRY(dc1394_video_set_transmission(camera_, pwr));
  transmission_ = pwr;
  return {};
}

// The value is returned as libdc1394 gives it, with no error check.
std::int32_t CameraHandle::capture_fileno() const { return dc1394_capture_get_fileno(camera_); }

// A success code with no frame is reported as CaptureDequeueFailed. The frame keeps the raw camera
// pointer, not the handle.
Dc1394Result<DequeuedFrame> CameraHandle::capture_dequeue(dc1394capture_policy_t policy) {
  dc1394video_frame_t* frame = nullptr;
  DC1394_TRY(dc1394_capture_dequeue(camera_, policy, &frame));
  if (frame == nullptr) return errors::fail(Dc1394Error::of(Dc1394Error::Kind::CaptureDequeueFailed));
  return DequeuedFrame(camera_, frame);
}

// A null frame under the poll policy means none is ready, which is an empty optional rather than
// an error.
Dc1394Result<std::optional<DequeuedFrame>> CameraHandle::capture_poll() {
  dc1394video_frame_t* frame = nullptr;
  DC1394_TRY(dc1394_capture_dequeue(camera_, DC1394_CAPTURE_POLICY_POLL, &frame));
  if (frame == nullptr) return std::optional<DequeuedFrame>();
  return std::optional<DequeuedFrame>(DequeuedFrame(camera_, frame));
}

// The source's frame_ becomes null, so its destructor enqueues nothing.
DequeuedFrame::DequeuedFrame(DequeuedFrame&& o) noexcept
    : camera_(o.camera_), frame_(std::exchange(o.frame_, nullptr)) {}

// Any frame held now is handed back before the other's is taken; the enqueue result is discarded.
DequeuedFrame& DequeuedFrame::operator=(DequeuedFrame&& o) noexcept {
  if (this != &o) {
    (void)give_back();
    camera_ = o.camera_;
    frame_ = std::exchange(o.frame_, nullptr);
  }
  return *this;
}

// A destructor cannot report failure, so the enqueue result is dropped.
DequeuedFrame::~DequeuedFrame() { (void)give_back(); }

Dc1394Result<void> DequeuedFrame::give_back() {
  // Frames already given back or moved from return success without a call, so repeated calls are
  // harmless.
  if (frame_ == nullptr) return {};
  // Given up either way: libdc1394 keeps no claim a second enqueue could
  // settle, and a retry could hand back a buffer the driver owns again.
  dc1394video_frame_t* frame = std::exchange(frame_, nullptr);
  return check(dc1394_capture_enqueue(camera_, frame));
}

}  // namespace dc1394

/*
 * Runs one camera's tracker through a background-model phase machine. create reads
 * TOLVARN_BIN_PIXELS, builds the valid-region mask and picks the fused or reference engine, and
 * each process_new_frame checks the frame's geometry and hands it to advance. advance moves
 * Startup to Accumulating to Ready over kAccumulationFrames frames, or ClearToValue straight to
 * Ready, and only in Ready runs detection, updating the model at most every bg_update_interval + 1
 * frames. take_background, clear_background and a failed frame reset the engine and choose the
 * next phase, while set_config swaps configuration and mask without restarting the model.
 */
#include "tessory/tracker.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "pixlane/init.hpp"
#include "shared_types/utf8_text.hpp"
#include "lib/engine.hpp"
#include "lib/valid_region.hpp"

namespace tessory {
namespace {

using detail::FrameView;
using detail::Res;

// Frames blended into the first background before it is used.
constexpr std::uint64_t kAccumulationFrames = 20;

// Whole seconds and the nanosecond remainder are each converted to double exactly, then added.
double seconds_since_epoch(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const auto ns = t.time_since_epoch().count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) * 1e-9;
}

// A null pointer (variable unset) is no value, not an error. Otherwise the text must be valid
// UTF-8, an optional '+' and then only decimal digits worth 0..255: "0255" gives 255, while "300"
// and "-1" are refused.
errors::Result<std::optional<std::uint8_t>, ImTrackerError> parse_bin_pixels(const char* value) {
  if (value == nullptr) return std::optional<std::uint8_t>{};
  const std::string_view text(value);
  if (!shared_types::is_valid_utf8(text)) return errors::fail(ImTrackerError::other("received not unicode env var"));
  const auto refuse = [](const char* kind) {
    return errors::fail(ImTrackerError::other(std::string("could not parse to bins: ") + kind));
  };
  if (text.empty()) return refuse("cannot parse a number from empty text");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return refuse("invalid digit found in text");
  unsigned v = 0;
  bool too_large = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return refuse("invalid digit found in text");
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Pinning v at 256 once it passes 255 keeps later digits from overflowing while the remaining
    // characters are still checked, so "999x" reports the invalid digit.
    if (v > 255) {
      too_large = true;
      v = 256;
    }
  }
  if (too_large) return refuse("number too large to fit in 8 bits");
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(v));
}

}  // namespace

errors::Result<ImTracker, ImTrackerError> ImTracker::create(std::string camera_name,
                                                            std::int32_t width,
                                                            std::int32_t height,
                                                            const ImPtDetectCfg& cfg,
                                                            Kernels kernels) {
  ImTracker t;
  // Parsed before pixlane is initialised, so a malformed variable fails creation with an error,
  // whereas a failing vekk::init ends the process.
  t.bin_pixels_ = ORLUND_TRY(parse_bin_pixels(std::getenv("TOLVARN_BIN_PIXELS")));
  if (auto ok = pixlane::vekk::init(); !ok) errors::fatal("vekk::init(): " + ok.error().debug());
  t.camera_name_ = std::move(camera_name);
  t.width_ = width;
  t.height_ = height;
  t.cfg_ = cfg;
  t.mask_ = ORLUND_TRY(detail::valid_region_mask(width, height, cfg.valid_region));
  t.engine_ = kernels == Kernels::Fused ? detail::make_fused_engine(width, height)
                                        : detail::make_reference_engine(width, height);
  t.engine_->mask_changed(*t.mask_);
  t.phase_ = BackgroundPhase::Startup;
  return t;
}

ImTracker::ImTracker(ImTracker&&) noexcept = default;
ImTracker& ImTracker::operator=(ImTracker&&) noexcept = default;
ImTracker::~ImTracker() = default;

// Phase and counters are left alone, so a new configuration does not restart the background;
// advance passes the new cfg_ to the engine from the next frame on.
errors::Result<void, ImTrackerError> ImTracker::set_config(const ImPtDetectCfg& cfg) {
  cfg_ = cfg;
  mask_ = ORLUND_TRY(detail::valid_region_mask(width_, height_, cfg_.valid_region));
  engine_->mask_changed(*mask_);
  return {};
}

std::optional<CircleParams> ImTracker::valid_region() const { return detail::circle_of(cfg_.valid_region); }

void ImTracker::take_background() {
  errors::log::cached<"tessory">()->debug("taking bg image in camera");
  // The next frame restarts accumulation from itself, and the update countdown starts over.
  engine_->reset();
  phase_ = BackgroundPhase::Startup;
  count_ = 0;
  frames_since_update_ = 0;
}

void ImTracker::clear_background(float value) {
  errors::log::cached<"tessory">()->debug("clearing bg image to {}", value);
  engine_->reset();
  // The next frame fills the accumulators with this value and becomes Ready on that same frame,
  // without detection.
  phase_ = BackgroundPhase::ClearToValue;
  clear_value_ = value;
  count_ = 0;
  frames_since_update_ = 0;
}

// No snapshot until the model is Ready, so a partly accumulated model is not exposed.
std::optional<ModelSnapshot> ImTracker::model_snapshot() const {
  if (phase_ != BackgroundPhase::Ready) return std::nullopt;
  return engine_->snapshot();
}

errors::Result<FrameTrackingResult, ImTrackerError> ImTracker::process_new_frame(const dax::Frame& frame) {
  // Taken first, so the process time in the trace line covers all work done on this frame.
  const double received_time = seconds_since_epoch(std::chrono::system_clock::now());
  const double frame_time = seconds_since_epoch(frame.host_timestamp.utc);

  // The pixels are taken as grey levels whatever the pixel format says; the
  // bytes must hold every row that the stride and height address.
  const std::uint64_t w = frame.roi.width, h = frame.roi.height, stride = frame.stride;
  // Example: 3 rows of 10 pixels at stride 12 need (3 − 1)·12 + 10 = 34 bytes, since the last row
  // needs no padding. The stride must also fit the int32 that ImageRefU8 takes. A width or height
  // of 0 skips this check and is then judged only by the size comparison below.
  if (w > 0 && h > 0 &&
      (stride < w || stride > std::numeric_limits<std::int32_t>::max() ||
       (h - 1) * stride + w > frame.image_data.size())) {
    return errors::fail(ImTrackerError::other(
        fmt::format("frame data of {} bytes does not cover {} rows of {} pixels at stride {}",
                    frame.image_data.size(), h, w, stride)));
  }
  // The size is fixed at creation; a frame of another size is refused before the model is touched.
  if (w != static_cast<std::uint64_t>(width_) || h != static_cast<std::uint64_t>(height_))
    return errors::fail(ImTrackerError::image_size_changed());
  const FrameView view = ORLUND_TRY(detail::lift(
      pixlane::ImageRefU8::make(frame.image_data.data(), frame.image_data.size(),
                                static_cast<std::int32_t>(stride), width_, height_)));

  FrameTrackingResult result{camera_name_, received_time,
                             static_cast<std::int32_t>(frame.host_frame_number), {}};
  // Points are filled in only when advance reaches detection; otherwise the result goes out with
  // an empty list.
  auto advanced = advance(view, result, frame_time);
  if (!advanced) {
    // A failed image operation leaves the model half updated: drop it.
    engine_->reset();
    phase_ = BackgroundPhase::Startup;
    count_ = 0;
    return errors::fail(std::move(advanced).error());
  }
  return result;
}

// Each call consumes one frame; only frames in Ready reach detection, the others feed the model
// and return.
errors::Result<void, ImTrackerError> ImTracker::advance(const pixlane::ImageRefU8& view,
                                                        FrameTrackingResult& result,
                                                        double frame_time) {
  switch (phase_) {
    case BackgroundPhase::Startup:
      ORLUND_TRY(engine_->start_accumulation(view));
      phase_ = BackgroundPhase::Accumulating;
      count_ = 1;
      return {};
    case BackgroundPhase::Accumulating:
      ORLUND_TRY(engine_->accumulate(view));
      // count_ is 1 after the start frame, so make_ready runs on the 20th frame, which has also
      // been accumulated.
      if (++count_ < kAccumulationFrames) return {};
      ORLUND_TRY(engine_->make_ready(view, cfg_));
      phase_ = BackgroundPhase::Ready;
      count_ = 0;
      frames_since_update_ = 0;
      return {};
    case BackgroundPhase::ClearToValue: {
      ORLUND_TRY(engine_->fill_accumulators(clear_value_));
      ORLUND_TRY(engine_->make_ready(view, cfg_));
      phase_ = BackgroundPhase::Ready;
      frames_since_update_ = 0;
      // In its own block: clang 14 keeps a temporary of a statement that also
      // checks a format string at compile time alive to the end of the
      // enclosing block, and the switch's later labels would then destroy a
      // logger that was never made.
      const auto log = errors::log::cached<"tessory">();
      log->debug("cleared background model to value {}", clear_value_);
      return {};
    }
    case BackgroundPhase::Ready:
      break;
  }
  bool update = false;
  // Example with interval 2: two frames raise the count to 1 and 2, the third resets it and
  // updates if do_update_background_model is set, so updates come every third Ready frame; an
  // interval of 0 updates on every frame.
  if (frames_since_update_ < cfg_.bg_update_interval) {
    ++frames_since_update_;
  } else {
    update = cfg_.do_update_background_model;
    frames_since_update_ = 0;
  }
  result.points = ORLUND_TRY(update ? engine_->update_and_detect(view, result.frame_number, cfg_, *mask_)
                                    : engine_->detect(view, result.frame_number, cfg_, *mask_));
  const auto& log = errors::log::cached<"tessory">();
  // The preprocess figure is host receive time minus the frame's host timestamp; acquire time is
  // not measured.
  if (log->should_log(spdlog::level::trace)) {
    const double now = seconds_since_epoch(std::chrono::system_clock::now());
    log->trace(
        "cam {}, frame {}, {} frames since bg update, {} points: acquire NaN msec, preprocess "
        "{:.3f} msec, process {:.3f} msec",
        camera_name_, result.frame_number, frames_since_update_, result.points.size(),
        (result.received_time - frame_time) * 1000.0, (now - result.received_time) * 1000.0);
  }
  return {};
}

}  // namespace tessory

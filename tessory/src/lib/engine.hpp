#pragma once
// The pixel work behind the tracker's background state machine. The tracker
// decides what happens to each frame; an engine does it. Two engines exist
// and must agree bit for bit: the fused one runs in production, the
// reference one is a plain composition of image primitives that the fused
// one is checked against.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "errors/result.hpp"
#include "pixlane/image.hpp"
#include "tessory/detected_point.hpp"
#include "tessory/error.hpp"
#include "tessory/tracker.hpp"

namespace tessory::detail {

// A frame's pixels as 8-bit grey levels.
using FrameView = pixlane::ImageRefU8;
using Mask = pixlane::ImageBufU8;

template <class T = void>
using Res = errors::Result<T, ImTrackerError>;

// An image-primitive failure as the tracker's error.
ImTrackerError image_error(const pixlane::PixlaneError& e);

template <class T>
Res<T> lift(pixlane::Result<T> r) {
  if (!r) return errors::fail(image_error(r.error()));
  return std::move(r).value();
}
inline Res<> lift(pixlane::Status r) {
  if (!r) return errors::fail(image_error(r.error()));
  return {};
}

class Engine {
 public:
  virtual ~Engine() = default;

  // Accumulators := the frame and its square.
  virtual Res<> start_accumulation(const FrameView& frame) = 0;
  // Blends the frame and its square into the accumulators.
  virtual Res<> accumulate(const FrameView& frame) = 0;
  // Accumulators := value and value².
  virtual Res<> fill_accumulators(float value) = 0;
  // Turns the accumulators into a ready model (blending `frame` in once
  // more) with its work images.
  virtual Res<> make_ready(const FrameView& frame, const ImPtDetectCfg& cfg) = 0;
  // A background update of the ready model.
  virtual Res<> update(const FrameView& frame, const ImPtDetectCfg& cfg) = 0;
  // The point search of one ready frame. A nonzero mask byte excludes its
  // pixel.
  virtual Res<std::vector<DetectedPoint>> detect(const FrameView& frame, std::int64_t frame_number,
                                                 const ImPtDetectCfg& cfg,
                                                 const Mask& mask) = 0;
  // A background update and then the point search of the same frame.
  virtual Res<std::vector<DetectedPoint>> update_and_detect(const FrameView& frame,
                                                            std::int64_t frame_number,
                                                            const ImPtDetectCfg& cfg,
                                                            const Mask& mask) {
    if (auto r = update(frame, cfg); !r) return errors::fail(std::move(r).error());
    return detect(frame, frame_number, cfg, mask);
  }
  // Called whenever the mask changes, before the next detect.
  virtual void mask_changed(const Mask& mask) = 0;
  // Drops the model and the accumulators.
  virtual void reset() = 0;
  virtual ModelSnapshot snapshot() const = 0;
};

std::unique_ptr<Engine> make_fused_engine(std::int32_t width, std::int32_t height);
std::unique_ptr<Engine> make_reference_engine(std::int32_t width, std::int32_t height);

}  // namespace tessory::detail

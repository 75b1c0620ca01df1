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
#include "tessory/detected_point.hpp"
#include "tessory/error.hpp"
#include "tessory/tracker.hpp"

namespace tessory::detail {

// A frame's pixels as 8-bit grey levels; every row holds `width` readable
// bytes.
struct FrameView {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  std::size_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  const std::uint8_t* row(std::int32_t y) const { return data + static_cast<std::size_t>(y) * stride; }
};

template <class T = void>
using Res = errors::Result<T, ImTrackerError>;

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
  // The point search of one ready frame. `mask` has one byte per pixel,
  // nonzero excluding it.
  virtual Res<std::vector<DetectedPoint>> detect(const FrameView& frame, std::int64_t frame_number,
                                                 const ImPtDetectCfg& cfg,
                                                 const std::vector<std::uint8_t>& mask) = 0;
  // Called whenever the mask changes, before the next detect.
  virtual void mask_changed(const std::vector<std::uint8_t>& mask) = 0;
  // Drops the model and the accumulators.
  virtual void reset() = 0;
  virtual ModelSnapshot snapshot() const = 0;
};

std::unique_ptr<Engine> make_fused_engine(std::int32_t width, std::int32_t height);
std::unique_ptr<Engine> make_reference_engine(std::int32_t width, std::int32_t height);

}  // namespace tessory::detail

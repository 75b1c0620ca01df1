#pragma once
// The per-camera object tracker: learns a background from the first frames,
// keeps it up to date, and finds the spots that stand out from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dax/frame.hpp"
#include "errors/result.hpp"
#include "pixlane/image.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "tessory/detected_point.hpp"
#include "tessory/error.hpp"

namespace tessory {

using shared_types::CircleParams;
using shared_types::ImPtDetectCfg;

// Which implementation of the pixel work a tracker runs. Both give identical
// results; Reference is the plain composition of image primitives that the
// fast one is checked against.
enum class Kernels { Fused, Reference };

// The background state's variant, for callers that show or check progress.
enum class BackgroundPhase { Startup, Accumulating, ClearToValue, Ready };

// A copy of the background model's images, row after row without padding.
struct ModelSnapshot {
  std::vector<float> mean;
  std::vector<std::uint8_t> mean8;
  std::vector<float> mean_of_squares;
  std::vector<std::uint8_t> comparison;
};

namespace detail {
class Engine;
}  // namespace detail

class ImTracker {
 public:
  // Reads TOLVARN_BIN_PIXELS, starts the image primitives, and builds the
  // valid-region mask; the background starts empty.
  static errors::Result<ImTracker, ImTrackerError> create(std::string camera_name,
                                                          std::int32_t width,
                                                          std::int32_t height,
                                                          const ImPtDetectCfg& cfg,
                                                          Kernels kernels = Kernels::Fused);
  ImTracker(ImTracker&&) noexcept;
  ImTracker& operator=(ImTracker&&) noexcept;
  ~ImTracker();

  // Advances the background by one frame and, once it is ready, searches the
  // frame. A frame of another size changes nothing.
  errors::Result<FrameTrackingResult, ImTrackerError> process_new_frame(const dax::Frame& frame);

  ImPtDetectCfg config() const { return cfg_; }
  // Stores `cfg`, then rebuilds the mask; on failure the old mask stays.
  errors::Result<void, ImTrackerError> set_config(const ImPtDetectCfg& cfg);
  std::optional<CircleParams> valid_region() const;

  // Restarts accumulation from the next frame.
  void take_background();
  // The next frame builds a background whose mean is `value` everywhere.
  void clear_background(float value);

  std::optional<std::uint8_t> bin_pixels() const { return bin_pixels_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // Inspection of the background state.
  BackgroundPhase phase() const { return phase_; }
  // Frames blended in while accumulating; 0 otherwise.
  std::uint64_t accumulated_frames() const { return count_; }
  // While ready: frames since the model was last updated.
  std::uint16_t frames_since_update() const { return frames_since_update_; }
  // The model's images while ready.
  std::optional<ModelSnapshot> model_snapshot() const;
  // The valid-region mask: 255 excludes a pixel.
  const pixlane::ImageBufU8& mask() const { return *mask_; }

 private:
  ImTracker() = default;
  // Moves the background state on by one frame of the right size.
  errors::Result<void, ImTrackerError> advance(const pixlane::ImageRefU8& view,
                                               FrameTrackingResult& result, double frame_time);

  std::string camera_name_;
  // Present once created.
  std::optional<pixlane::ImageBufU8> mask_;
  BackgroundPhase phase_ = BackgroundPhase::Startup;
  std::uint64_t count_ = 0;
  float clear_value_ = 0.0f;
  std::uint16_t frames_since_update_ = 0;
  ImPtDetectCfg cfg_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::optional<std::uint8_t> bin_pixels_;
  std::unique_ptr<detail::Engine> engine_;
};

}  // namespace tessory

#pragma once
// The background model as a composition of image primitives, one whole-image
// operation per step. It defines the results that the fused model must give.

#include "background_model/model_kernels.hpp"
#include "lib/engine.hpp"
#include "pixlane/image.hpp"
#include "pixlane/moments.hpp"

namespace tessory::detail {

class BackgroundModel {
 public:
  // Takes over the accumulated mean and mean of squares and runs one update
  // with `frame`, so the comparison level is valid from the start.
  static Res<BackgroundModel> create(pixlane::ImageRefU8 frame, pixlane::ImageBufF32 mean,
                                     pixlane::ImageBufF32 mean_sq, const ImPtDetectCfg& cfg);
  Res<> update(pixlane::ImageRefU8 frame, const ImPtDetectCfg& cfg);

  // Running mean grey level, and it rounded to bytes.
  pixlane::ImageBufF32 mean;
  pixlane::ImageBufU8 mean8;
  // Running mean of the squared grey level.
  pixlane::ImageBufF32 mean_sq;
  // n_sigma × spread, rounded; bright pixels replaced. Point detection
  // raises it in place to the difference threshold.
  pixlane::ImageBufU8 comparison;
};

// The model with the work images of point detection. (The count of frames
// since the last update is kept by the tracker's state machine, which every
// implementation shares.)
struct TrackingState {
  static Res<TrackingState> create(pixlane::ImageRefU8 frame, pixlane::ImageBufF32 mean,
                                   pixlane::ImageBufF32 mean_sq, const ImPtDetectCfg& cfg);

  BackgroundModel model;
  pixlane::MomentState moments;
  pixlane::ImageBufU8 contrast;
  pixlane::ImageBufU8 margin;
};

// The point search over a tracking state, step by step.
Res<std::vector<DetectedPoint>> detect_points(TrackingState& state, pixlane::ImageRefU8 frame,
                                              std::int64_t frame_number, const ImPtDetectCfg& cfg,
                                              const Mask& mask);

}  // namespace tessory::detail

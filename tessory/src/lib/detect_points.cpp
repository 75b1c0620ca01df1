// The point search as whole-image primitive steps, in the order that defines
// its results.

#include "background_model/background_model.hpp"
#include "lib/search_rules.hpp"
#include "pixlane/ops.hpp"

namespace tessory::detail {

using pixlane::CmpOp;
using shared_types::ContrastPolarity;

// Computes the contrast of the whole frame into state.contrast, zeroes the masked pixels and
// raises the comparison level to diff_threshold. It then takes peaks one at a time. Each point's
// window is cut, measured and zeroed in that contrast image, so later peaks come from what is
// left.
Res<std::vector<DetectedPoint>> detect_points(TrackingState& state, pixlane::ImageRefU8 frame,
                                              std::int64_t frame_number, const ImPtDetectCfg& cfg,
                                              const Mask& mask) {
  SearchTrace trace;
  BackgroundModel& model = state.model;
  pixlane::ImageBufU8& contrast = state.contrast;
  switch (cfg.polarity) {
    case ContrastPolarity::DetectLight:
      ORLUND_TRY(lift(pixlane::sub_sat(frame, model.mean8.view(), contrast.view_mut())));
      break;
    case ContrastPolarity::DetectDark:
      ORLUND_TRY(lift(pixlane::sub_sat(model.mean8.view(), frame, contrast.view_mut())));
      break;
    case ContrastPolarity::DetectAbsDiff:
      ORLUND_TRY(lift(pixlane::abs_diff(frame, model.mean8.view(), contrast.view_mut())));
      break;
  }
  trace.t1();
  // Masking comes after the contrast and before any peak, so an excluded pixel has key 0 and can
  // never be a peak.
  ORLUND_TRY(lift(pixlane::set_masked(contrast.view_mut(), mask.view(), 0)));
  trace.t2();
  // The level is changed in place in the model and keeps that change. A second call with the same
  // threshold leaves it as it is.
  if (cfg.use_cmp) {
    ORLUND_TRY(lift(pixlane::threshold_val(model.comparison.view_mut(), cfg.diff_threshold,
                                           cfg.diff_threshold, CmpOp::Less)));
  }
  trace.t3();

  std::vector<DetectedPoint> points;
  while (points.size() < cfg.max_num_points) {
    trace.q(4);
    pixlane::MaxIndex peak;
    std::uint8_t value = 0;
    if (cfg.use_cmp) {
      // The key is the contrast's excess over the level, but the cut uses the contrast itself.
      // Example: contrast 40 over level 25 gives key 15 and value 40. A largest key of 0 means no
      // pixel exceeds its level.
      ORLUND_TRY(lift(pixlane::sub_sat(contrast.view(), model.comparison.view(), state.margin.view_mut())));
      peak = ORLUND_TRY(lift(pixlane::max_index(state.margin.view())));
      value = contrast.at(peak.x, peak.y);
      trace.q(5);
      if (peak.value == 0) break;
    } else {
      peak = ORLUND_TRY(lift(pixlane::max_index(contrast.view())));
      value = peak.value;
      if (value < cfg.diff_threshold) break;
    }
    trace.q(6);

    const Window win = window_around(peak.x, peak.y, cfg.feature_window_size, contrast.width(),
                                     contrast.height());
    const pixlane::ImageRefMutU8 window =
        ORLUND_TRY(lift(contrast.rect_mut(win.x0, win.y0, win.width(), win.height())));
    // Pixels below the cut become 0, and the change is kept: the moments see only what is left.
    ORLUND_TRY(lift(pixlane::threshold_val(
        window, window_cut(value, cfg.clear_fraction, cfg.despeckle_threshold), 0, CmpOp::Less)));
    trace.q(7);
    ORLUND_TRY(lift(pixlane::moments(window, state.moments)));
    const std::optional<WindowMoments> m = ORLUND_TRY(window_moments(state.moments));
    trace.q(8);
    if (!m) break;
    points.push_back(make_point(win, *m, model.mean.at(peak.x, peak.y), model.mean_sq.at(peak.x, peak.y),
                                frame.at(peak.x, peak.y)));
    trace.q(9);
    // Zeroing the window keeps the next max_index from returning this same peak again.
    ORLUND_TRY(lift(pixlane::set(window, 0)));
  }
  trace.log(frame_number);
  return points;
}

}  // namespace tessory::detail

/*
 * Builds and updates the reference background model by chaining whole-image primitives, each
 * writing into a freshly allocated image; any failed allocation or operation comes back as the
 * error through ORLUND_TRY. create rounds the handed-over mean to bytes and makes a zeroed
 * comparison image, then runs one update. update blends the frame and its square into the running
 * means with kBlendWeight and takes the variance as mean of squares minus squared mean. It then
 * turns n_sigma times its square root into the byte comparison level, with bright pixels
 * overwritten. TrackingState::create wraps such a model with moment state and two zeroed work
 * images of the model's size.
 */
#include "background_model/background_model.hpp"

#include "background_model/image_helpers.hpp"
#include "background_model/update_trace.hpp"
#include "pixlane/ops.hpp"

namespace tessory::detail {

using pixlane::ImageBufF32;
using pixlane::ImageBufU8;
using pixlane::RoundMode;

Res<BackgroundModel> BackgroundModel::create(pixlane::ImageRefU8 frame, ImageBufF32 mean,
                                             ImageBufF32 mean_sq, const ImPtDetectCfg& cfg) {
  ImageBufU8 mean8 = ORLUND_TRY(convert_f32_to_u8(mean, RoundMode::Near));
  ImageBufU8 comparison = ORLUND_TRY(lift(ImageBufU8::create(mean.size(), 0)));
  BackgroundModel model{std::move(mean), std::move(mean8), std::move(mean_sq), std::move(comparison)};
  // Without this update the comparison image would stay all zero until the next frame updates the
  // model.
  ORLUND_TRY(model.update(frame, cfg));
  return model;
}

Res<> BackgroundModel::update(pixlane::ImageRefU8 frame, const ImPtDetectCfg& cfg) {
  UpdateTrace trace;
  ORLUND_TRY(lift(pixlane::add_weighted(frame, mean.view_mut(), kBlendWeight)));
  ORLUND_TRY(lift(pixlane::convert(mean.view(), mean8.view_mut(), RoundMode::Near)));
  // update takes exactly seven marks, one per slot of the trace; two marks in a row record a
  // zero-length step.
  trace.mark();
  trace.mark();
  ImageBufF32 frame_sq = ORLUND_TRY(convert_u8_to_f32(frame));
  ORLUND_TRY(lift(pixlane::sqr(frame_sq.view_mut())));
  ORLUND_TRY(lift(pixlane::add_weighted(frame_sq.view(), mean_sq.view_mut(), kBlendWeight)));
  ImageBufF32 m2 = ORLUND_TRY(copy_f32(mean));
  ORLUND_TRY(lift(pixlane::sqr(m2.view_mut())));
  ImageBufF32 variance = ORLUND_TRY(lift(ImageBufF32::create(mean.size(), 0.0f)));
  ORLUND_TRY(lift(pixlane::sub(mean_sq.view(), m2.view(), variance.view_mut())));
  trace.mark();
  // The magnitude keeps the square root defined where rounding leaves the
  // variance slightly negative.
  ImageBufF32 spread = ORLUND_TRY(lift(ImageBufF32::create(mean.size(), 0.0f)));
  ORLUND_TRY(lift(pixlane::abs(variance.view(), spread.view_mut())));
  ORLUND_TRY(lift(pixlane::sqrt(spread.view_mut())));
  // Example: mean 10 and mean of squares 104 give variance 4 and spread 2, and with n_sigma 7 the
  // level is 14 once rounded into the comparison image.
  ORLUND_TRY(lift(pixlane::mul_c(spread.view_mut(), cfg.n_sigma)));
  trace.mark();
  ImageBufU8 bright = ORLUND_TRY(lift(ImageBufU8::create(mean.size(), 0)));
  // Pixels whose rounded mean is strictly above the cutoff are marked; with the default cutoff of
  // 255 no byte can be marked.
  ORLUND_TRY(lift(pixlane::compare_c(mean8.view(), cfg.bright_non_gaussian_cutoff,
                                     pixlane::CmpOp::Greater, bright.view_mut())));
  trace.mark();
  ORLUND_TRY(lift(pixlane::convert(spread.view(), comparison.view_mut(), RoundMode::Near)));
  // The replacement is written after the rounded spread, so it overrides the spread-derived level
  // on every marked pixel.
  ORLUND_TRY(lift(pixlane::set_masked(comparison.view_mut(), bright.view(),
                                      cfg.bright_non_gaussian_replacement)));
  trace.mark();
  trace.mark();
  trace.log();
  return {};
}

Res<TrackingState> TrackingState::create(pixlane::ImageRefU8 frame, ImageBufF32 mean,
                                         ImageBufF32 mean_sq, const ImPtDetectCfg& cfg) {
  BackgroundModel model =
      ORLUND_TRY(BackgroundModel::create(frame, std::move(mean), std::move(mean_sq), cfg));
  pixlane::MomentState moments = ORLUND_TRY(lift(pixlane::MomentState::create(pixlane::AlgHint::Fast)));
  ImageBufU8 contrast = ORLUND_TRY(lift(ImageBufU8::create(model.mean.size(), 0)));
  ImageBufU8 margin = ORLUND_TRY(lift(ImageBufU8::create(model.mean.size(), 0)));
  return TrackingState{std::move(model), std::move(moments), std::move(contrast), std::move(margin)};
}

}  // namespace tessory::detail

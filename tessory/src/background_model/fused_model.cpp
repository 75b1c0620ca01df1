/*
 * Drives the row kernels over flat row-major buffers of width × height floats and bytes, where row
 * y starts at offset y × width. start, accumulate and fill set the running means before a
 * background is ready; update and update_row_at run the full per-row update, blending, rounding
 * and setting the comparison level. quiet_bits caches the kernel's precomputed variance threshold
 * and recomputes it only when the bit pattern of n_sigma or the floor changes between calls.
 */
#include "background_model/fused_model.hpp"

#include <algorithm>
#include <cstring>

#include "background_model/model_kernels.hpp"
#include "background_model/update_trace.hpp"

namespace tessory::detail {
FusedModel::FusedModel(std::int32_t width, std::int32_t height)
    : mean(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      mean_sq(mean.size()),
      mean8(mean.size()),
      comparison(mean.size()),
      width_(static_cast<std::size_t>(width)),
      height_(height) {}

void FusedModel::start(const FrameView& frame) {
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * width_;
    start_row(frame.row(y), &mean[o], &mean_sq[o], width_);
  }
}

void FusedModel::accumulate(const FrameView& frame) {
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * width_;
    accumulate_row(frame.row(y), &mean[o], &mean_sq[o], width_, kBlendWeight);
  }
}

void FusedModel::fill(float value) {
  std::fill(mean.begin(), mean.end(), value);
  std::fill(mean_sq.begin(), mean_sq.end(), value * value);
}

void FusedModel::update(const FrameView& frame, const ImPtDetectCfg& cfg) {
  UpdateTrace trace;
  // A floor of 0 leaves each level unraised and gives a quiet threshold of 0, which no variance is
  // below, so every row takes the kernel's full second pass.
  for (std::int32_t y = 0; y < height_; ++y) update_row_at(frame, cfg, y, 0);
  trace.mark_rest();
  trace.log();
}

std::uint32_t FusedModel::quiet_bits(float n_sigma, std::uint8_t floor) {
  std::uint32_t n_sigma_bits;
  // n_sigma is compared by its bit pattern, so an identical float always hits the cache, NaN
  // included, while 0.0 and -0.0 count as different.
  std::memcpy(&n_sigma_bits, &n_sigma, sizeof n_sigma_bits);
  // A cached 0 doubles as empty; a floor of 0 also yields 0, so that case is recomputed on each
  // row, which is cheap because quiet_variance_bits returns at once for it.
  if (quiet_bits_ == 0 || n_sigma_bits != quiet_n_sigma_ || floor != quiet_floor_) {
    quiet_n_sigma_ = n_sigma_bits;
    quiet_floor_ = floor;
    quiet_bits_ = quiet_variance_bits(n_sigma, floor);
  }
  return quiet_bits_;
}

std::uint8_t FusedModel::update_row_at(const FrameView& frame, const ImPtDetectCfg& cfg,
                                       std::int32_t y, std::uint8_t floor) {
  const UpdateParams p{kBlendWeight, cfg.n_sigma, cfg.bright_non_gaussian_cutoff,
                       cfg.bright_non_gaussian_replacement, quiet_bits(cfg.n_sigma, floor)};
  const std::size_t o = static_cast<std::size_t>(y) * width_;
  return update_row(frame.row(y), &mean[o], &mean_sq[o], &mean8[o], &comparison[o], width_, p, floor);
}

}  // namespace tessory::detail

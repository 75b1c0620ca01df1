// The production path: persistent buffers, one pass per model operation, one
// pass for the contrast and the per-row maxima of the search key, and after
// each point only the rows of its window searched again.

#include <algorithm>
#include <cstring>
#include <optional>

#include "background_model/fused_model.hpp"
#include "lib/detect_kernels.hpp"
#include "lib/engine.hpp"
#include "lib/search_rules.hpp"

namespace tessory::detail {
namespace {

class FusedEngine final : public Engine {
 public:
  FusedEngine(std::int32_t width, std::int32_t height)
      : width_(width),
        height_(height),
        w_(static_cast<std::size_t>(width)),
        model_(width, height),
        contrast_(model_.pixels()),
        row_max_(static_cast<std::size_t>(height)),
        spans_(static_cast<std::size_t>(height)) {}

  Res<> start_accumulation(const FrameView& frame) override {
    model_.start(frame);
    return {};
  }
  Res<> accumulate(const FrameView& frame) override {
    model_.accumulate(frame);
    return {};
  }
  Res<> fill_accumulators(float value) override {
    model_.fill(value);
    return {};
  }
  Res<> make_ready(const FrameView& frame, const ImPtDetectCfg& cfg) override {
    // A new model's contrast image starts at 0; its rounded mean and
    // comparison level come from the update that completes it.
    std::fill(contrast_.begin(), contrast_.end(), 0);
    return update(frame, cfg);
  }
  Res<> update(const FrameView& frame, const ImPtDetectCfg& cfg) override {
    model_.update(frame, cfg);
    floor_ = -1;
    return {};
  }

  Res<std::vector<DetectedPoint>> detect(const FrameView& frame, std::int64_t frame_number,
                                         const ImPtDetectCfg& cfg,
                                         const Mask& mask) override;

  void mask_changed(const Mask& mask) override;

  void reset() override {}

  ModelSnapshot snapshot() const override {
    return ModelSnapshot{model_.mean, model_.mean8, model_.mean_sq, model_.comparison, contrast_};
  }

 private:
  // The admitted columns of one row: begin..end-1, all of them when the mask
  // is not one run in this row (then the mask bytes are applied).
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool regular = true;
  };

  const std::uint8_t* comparison_or_null(bool use_cmp) const {
    return use_cmp ? model_.comparison.data() : nullptr;
  }
  std::uint8_t* contrast_row_ptr(std::int32_t y) { return &contrast_[static_cast<std::size_t>(y) * w_]; }
  void contrast_pass(const FrameView& frame, const ImPtDetectCfg& cfg,
                     const Mask& mask);

  std::int32_t width_;
  std::int32_t height_;
  std::size_t w_;
  FusedModel model_;
  std::vector<std::uint8_t> contrast_;
  std::vector<std::uint8_t> row_max_;
  std::vector<Span> spans_;
  // The largest floor raised into the comparison level since the last
  // update; raising it again with the same or a lower one changes nothing.
  int floor_ = -1;
};

void FusedEngine::mask_changed(const Mask& mask) {
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::uint8_t* m = mask.data() + static_cast<std::size_t>(y) * w_;
    std::size_t b = 0;
    while (b < w_ && m[b] != 0) ++b;
    std::size_t e = w_;
    while (e > b && m[e - 1] != 0) --e;
    const bool run = std::all_of(m + b, m + e, [](std::uint8_t v) { return v == 0; });
    spans_[static_cast<std::size_t>(y)] = run ? Span{b, e, true} : Span{0, w_, false};
  }
}

void FusedEngine::contrast_pass(const FrameView& frame, const ImPtDetectCfg& cfg,
                                        const Mask& mask) {
  const std::uint8_t* cmp = comparison_or_null(cfg.use_cmp);
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * w_;
    const Span& s = spans_[static_cast<std::size_t>(y)];
    std::uint8_t* c = &contrast_[o];
    std::uint8_t best = contrast_row(cfg.polarity, frame.row(y), &model_.mean8[o],
                                     cmp != nullptr ? cmp + o : nullptr, c, s.begin, s.end, w_);
    if (!s.regular) {
      for (std::size_t x = 0; x < w_; ++x) c[x] = mask.data()[o + x] != 0 ? 0 : c[x];
      best = key_row_max(c, cmp != nullptr ? cmp + o : nullptr, w_);
    }
    row_max_[static_cast<std::size_t>(y)] = best;
  }
}

Res<std::vector<DetectedPoint>> FusedEngine::detect(const FrameView& frame,
                                                    std::int64_t frame_number,
                                                    const ImPtDetectCfg& cfg,
                                                    const Mask& mask) {
  SearchTrace trace;
  const bool use_cmp = cfg.use_cmp;
  if (use_cmp && int{cfg.diff_threshold} > floor_) {
    for (std::int32_t y = 0; y < height_; ++y)
      raise_floor_row(&model_.comparison[static_cast<std::size_t>(y) * w_], w_, cfg.diff_threshold);
    floor_ = cfg.diff_threshold;
  }
  contrast_pass(frame, cfg, mask);
  trace.t1();
  trace.t2();
  trace.t3();

  const std::uint8_t* cmp = comparison_or_null(use_cmp);
  std::vector<DetectedPoint> points;
  while (points.size() < cfg.max_num_points) {
    trace.q(4);
    // The first row holding the largest key, then its first such column:
    // the first maximum in row order.
    const auto best_row = std::max_element(row_max_.begin(), row_max_.end());
    const std::int32_t row = static_cast<std::int32_t>(best_row - row_max_.begin());
    const std::uint8_t key = *best_row;
    const std::size_t ro = static_cast<std::size_t>(row) * w_;
    const std::int32_t column = static_cast<std::int32_t>(
        key_find(&contrast_[ro], cmp != nullptr ? cmp + ro : nullptr, w_, key));
    const std::uint8_t value = contrast_[ro + static_cast<std::size_t>(column)];
    if (use_cmp) {
      trace.q(5);
      if (key == 0) break;
    } else if (value < cfg.diff_threshold) {
      break;
    }
    trace.q(6);

    const Window win = window_around(column, row, cfg.feature_window_size, width_, height_);
    const std::uint8_t cut = window_cut(value, cfg.clear_fraction, cfg.despeckle_threshold);
    // Per-row sums fit 64 bits for any window (at most 131071 columns);
    // the whole window's second-order sums need 128.
    unsigned __int128 s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::int32_t y = win.y0; y <= win.y1; ++y) {
      std::uint8_t* c = contrast_row_ptr(y) + win.x0;
      std::uint64_t rs = 0, rsx = 0, rsxx = 0;
      for (std::int32_t i = 0; i < win.width(); ++i) {
        const std::uint8_t v = c[i] < cut ? 0 : c[i];
        c[i] = v;
        const std::uint64_t xi = static_cast<std::uint64_t>(i);
        rs += v;
        rsx += xi * v;
        rsxx += xi * xi * v;
      }
      const unsigned __int128 yi = static_cast<unsigned __int128>(y - win.y0);
      s += rs;
      sx += rsx;
      sxx += rsxx;
      sy += yi * rs;
      syy += yi * yi * rs;
      sxy += yi * rsx;
    }
    trace.q(7);
    const std::optional<WindowMoments> m = moments_from_sums(s, sx, sy, sxx, syy, sxy);
    trace.q(8);
    if (!m) break;
    const std::size_t peak = ro + static_cast<std::size_t>(column);
    points.push_back(make_point(win, *m, model_.mean[peak], model_.mean_sq[peak],
                                frame.row(row)[column]));
    trace.q(9);

    for (std::int32_t y = win.y0; y <= win.y1; ++y) {
      std::uint8_t* c = contrast_row_ptr(y);
      std::memset(c + win.x0, 0, static_cast<std::size_t>(win.width()));
      const std::size_t o = static_cast<std::size_t>(y) * w_;
      row_max_[static_cast<std::size_t>(y)] = key_row_max(c, cmp != nullptr ? cmp + o : nullptr, w_);
    }
  }
  trace.log(frame_number);
  return points;
}

}  // namespace

std::unique_ptr<Engine> make_fused_engine(std::int32_t width, std::int32_t height) {
  return std::make_unique<FusedEngine>(width, height);
}

}  // namespace tessory::detail

// The production path: persistent buffers, one pass per model operation, and
// for the search one pass that finds the largest search key of every row.
// The contrast image is never stored: a part of a row is recomputed from the
// frame when the search needs it, with the windows of the points already
// found blanked. After each point only the rows of its window are searched
// again, and in them, once a row has been split into blocks of columns, only
// the blocks that the window covers.

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "background_model/fused_model.hpp"
#include "background_model/update_trace.hpp"
#include "lib/detect_kernels.hpp"
#include "lib/engine.hpp"
#include "lib/pixel_math.hpp"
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
        scratch_(w_),
        row_max_(static_cast<std::size_t>(height)),
        blocks_((w_ + kBlock - 1) / kBlock),
        block_max_(static_cast<std::size_t>(height) * blocks_),
        blocks_known_(static_cast<std::size_t>(height)),
        row_at_floor_(static_cast<std::size_t>(height)),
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
    // The rounded mean and the comparison level of a new model both come
    // from the update that completes it.
    return update(frame, cfg);
  }
  Res<> update(const FrameView& frame, const ImPtDetectCfg& cfg) override {
    model_.update(frame, cfg);
    floor_ = -1;
    return {};
  }

  Res<std::vector<DetectedPoint>> detect(const FrameView& frame, std::int64_t frame_number,
                                         const ImPtDetectCfg& cfg, const Mask& mask) override {
    return search(frame, frame_number, cfg, mask, false);
  }
  // Each row is updated and then searched while its pixels are still in the
  // cache, and the comparison level is raised to the floor as it is made.
  Res<std::vector<DetectedPoint>> update_and_detect(const FrameView& frame, std::int64_t frame_number,
                                                    const ImPtDetectCfg& cfg, const Mask& mask) override {
    return search(frame, frame_number, cfg, mask, true);
  }

  void mask_changed(const Mask& mask) override;

  // The buffers are kept for the next model: nothing is read from them
  // before accumulation or a clear has written them again.
  void reset() override {}

  ModelSnapshot snapshot() const override {
    return ModelSnapshot{model_.mean, model_.mean8, model_.mean_sq, model_.comparison};
  }

 private:
  // The admitted columns of one row: begin..end-1. When the mask is not one
  // run in this row, all columns, and its bytes are applied.
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool regular = true;
  };

  Res<std::vector<DetectedPoint>> search(const FrameView& frame, std::int64_t frame_number,
                                         const ImPtDetectCfg& cfg, const Mask& mask, bool update_first);
  // The largest search key of row y, the comparison level raised.
  std::uint8_t row_key(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y);
  // Columns x0..x0+n-1 of row y of the contrast image as the search sees it
  // now, into `out`; returns their largest search key. The blanked windows
  // on row y must have been gathered by windows_on_row(y).
  std::uint8_t segment(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                       std::size_t x0, std::size_t n, std::uint8_t* out) const;
  // Gathers the blanked windows that cross rows y0..y1, then those of them
  // that cross row y (which must lie in that band).
  void windows_on_band(std::int32_t y0, std::int32_t y1);
  void windows_on_row(std::int32_t y);
  // Recomputes the largest keys of blocks first..last of row y.
  void fill_blocks(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y, std::size_t first,
                   std::size_t last);
  // The peak column of row y, whose largest key is `key`; the contrast of
  // that column.
  std::pair<std::size_t, std::uint8_t> find_in_row(const FrameView& frame, const ImPtDetectCfg& cfg,
                                                   std::int32_t y, std::uint8_t key);
  const std::uint8_t* comparison_row(std::int32_t y) const {
    return comparison_ != nullptr ? comparison_ + static_cast<std::size_t>(y) * w_ : nullptr;
  }

  std::int32_t width_;
  std::int32_t height_;
  std::size_t w_;
  FusedModel model_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> row_max_;
  // Columns per block, and per row its blocks' largest keys, valid in the
  // rows marked known (rows that a window of this frame has touched).
  static constexpr std::size_t kBlock = 64;
  std::size_t blocks_;
  std::vector<std::uint8_t> block_max_;
  std::vector<std::uint8_t> blocks_known_;
  // Per row, whether every comparison value equals floor_.
  std::vector<std::uint8_t> row_at_floor_;
  std::vector<Span> spans_;
  // The mask of the current search.
  const Mask* mask_ = nullptr;
  // Windows of this frame's points, blanked in the contrast image, and
  // those of them that cross the row being computed.
  std::vector<Window> cleared_;
  std::vector<Window> band_windows_;
  std::vector<Window> row_windows_;
  // The comparison level while the search uses it, else null.
  const std::uint8_t* comparison_ = nullptr;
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

std::uint8_t FusedEngine::segment(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                                  std::size_t x0, std::size_t n, std::uint8_t* out) const {
  const Span& s = spans_[static_cast<std::size_t>(y)];
  const std::size_t o = static_cast<std::size_t>(y) * w_;
  const std::size_t b = std::clamp(s.begin, x0, x0 + n) - x0;
  const std::size_t e = std::clamp(s.end, x0, x0 + n) - x0;
  const std::uint8_t* cmp = comparison_ != nullptr ? comparison_ + o + x0 : nullptr;
  std::uint8_t best =
      contrast_row(cfg.polarity, frame.row(y) + x0, &model_.mean8[o + x0], cmp, out, b, e, n);
  bool changed = false;
  if (!s.regular) {
    const std::uint8_t* m = mask_->data() + o + x0;
    for (std::size_t i = 0; i < n; ++i) out[i] = m[i] != 0 ? 0 : out[i];
    changed = true;
  }
  const auto first = static_cast<std::int64_t>(x0), last = static_cast<std::int64_t>(x0 + n) - 1;
  for (const Window& w : row_windows_) {
    if (w.x1 < first || w.x0 > last) continue;
    const std::int64_t a = std::max<std::int64_t>(w.x0, first), z = std::min<std::int64_t>(w.x1, last);
    std::memset(out + (a - first), 0, static_cast<std::size_t>(z - a + 1));
    changed = true;
  }
  if (changed) best = key_row_max(out, cmp, n);
  return best;
}

void FusedEngine::windows_on_band(std::int32_t y0, std::int32_t y1) {
  band_windows_.clear();
  for (const Window& w : cleared_)
    if (w.y0 <= y1 && y0 <= w.y1) band_windows_.push_back(w);
}

void FusedEngine::windows_on_row(std::int32_t y) {
  row_windows_.clear();
  for (const Window& w : band_windows_)
    if (w.y0 <= y && y <= w.y1) row_windows_.push_back(w);
}

void FusedEngine::fill_blocks(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                              std::size_t first, std::size_t last) {
  windows_on_row(y);
  const std::size_t x0 = first * kBlock, end = std::min(w_, (last + 1) * kBlock);
  segment(frame, cfg, y, x0, end - x0, scratch_.data());
  const std::uint8_t* cmp = comparison_row(y);
  std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * blocks_];
  for (std::size_t b = first; b <= last; ++b) {
    const std::size_t bx = b * kBlock, n = std::min(kBlock, w_ - bx);
    maxima[b] = key_row_max(&scratch_[bx - x0], cmp != nullptr ? cmp + bx : nullptr, n);
  }
}

std::pair<std::size_t, std::uint8_t> FusedEngine::find_in_row(const FrameView& frame,
                                                              const ImPtDetectCfg& cfg, std::int32_t y,
                                                              std::uint8_t key) {
  std::size_t x0 = 0, n = w_;
  if (blocks_known_[static_cast<std::size_t>(y)] != 0) {
    const std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * blocks_];
    const std::size_t b = static_cast<std::size_t>(std::find(maxima, maxima + blocks_, key) - maxima);
    x0 = b * kBlock;
    n = std::min(kBlock, w_ - x0);
  }
  windows_on_band(y, y);
  windows_on_row(y);
  segment(frame, cfg, y, x0, n, scratch_.data());
  const std::uint8_t* cmp = comparison_row(y);
  const std::size_t i = key_find(scratch_.data(), cmp != nullptr ? cmp + x0 : nullptr, n, key);
  return {x0 + i, scratch_[i]};
}

std::uint8_t FusedEngine::row_key(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y) {
  const Span& s = spans_[static_cast<std::size_t>(y)];
  const std::uint8_t* mean8 = &model_.mean8[static_cast<std::size_t>(y) * w_];
  if (!s.regular) return segment(frame, cfg, y, 0, w_, scratch_.data());
  if (comparison_ != nullptr && row_at_floor_[static_cast<std::size_t>(y)] != 0) {
    // The comparison level of this row is the floor throughout (a quiet
    // background): its largest excess is its largest contrast less the
    // floor, and the level need not be read.
    return sub_sat(key_span_max(cfg.polarity, frame.row(y), mean8, nullptr, s.begin, s.end),
                   static_cast<std::uint8_t>(floor_));
  }
  return key_span_max(cfg.polarity, frame.row(y), mean8, comparison_row(y), s.begin, s.end);
}

Res<std::vector<DetectedPoint>> FusedEngine::search(const FrameView& frame, std::int64_t frame_number,
                                                    const ImPtDetectCfg& cfg, const Mask& mask,
                                                    bool update_first) {
  SearchTrace trace;
  mask_ = &mask;
  const bool use_cmp = cfg.use_cmp;
  comparison_ = use_cmp ? model_.comparison.data() : nullptr;
  cleared_.clear();
  band_windows_.clear();
  row_windows_.clear();
  std::fill(blocks_known_.begin(), blocks_known_.end(), 0);
  if (update_first) {
    UpdateTrace update_trace;
    // A fresh level holds no floor until it is raised here.
    floor_ = use_cmp ? int{cfg.diff_threshold} : -1;
    const std::uint8_t floor = use_cmp ? cfg.diff_threshold : 0;
    for (std::int32_t y = 0; y < height_; ++y) {
      const std::uint8_t top = model_.update_row_at(frame, cfg, y, floor);
      row_at_floor_[static_cast<std::size_t>(y)] = top == floor;
      row_max_[static_cast<std::size_t>(y)] = row_key(frame, cfg, y);
    }
    update_trace.mark_rest();
    update_trace.log();
  } else {
    if (use_cmp && int{cfg.diff_threshold} > floor_) {
      for (std::int32_t y = 0; y < height_; ++y) {
        const std::uint8_t top =
            raise_floor_row(&model_.comparison[static_cast<std::size_t>(y) * w_], w_, cfg.diff_threshold);
        row_at_floor_[static_cast<std::size_t>(y)] = top == cfg.diff_threshold;
      }
      floor_ = cfg.diff_threshold;
    }
    for (std::int32_t y = 0; y < height_; ++y) row_max_[static_cast<std::size_t>(y)] = row_key(frame, cfg, y);
  }
  trace.t1();
  trace.t2();
  trace.t3();

  std::vector<DetectedPoint> points;
  while (points.size() < cfg.max_num_points) {
    trace.q(4);
    // The first row holding the largest key, then its first such column:
    // the first maximum in row order.
    const auto best_row = std::max_element(row_max_.begin(), row_max_.end());
    const std::int32_t row = static_cast<std::int32_t>(best_row - row_max_.begin());
    const std::uint8_t key = *best_row;
    const auto [column, value] = find_in_row(frame, cfg, row, key);
    if (use_cmp) {
      trace.q(5);
      if (key == 0) break;
    } else if (value < cfg.diff_threshold) {
      break;
    }
    trace.q(6);

    const Window win = window_around(static_cast<std::int32_t>(column), row, cfg.feature_window_size,
                                     width_, height_);
    const std::uint8_t cut = window_cut(value, cfg.clear_fraction, cfg.despeckle_threshold);
    const auto wx0 = static_cast<std::size_t>(win.x0), wn = static_cast<std::size_t>(win.width());
    // Per-row sums fit 64 bits for any window (at most 131071 columns);
    // the whole window's second-order sums need 128.
    unsigned __int128 s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    windows_on_band(win.y0, win.y1);
    for (std::int32_t y = win.y0; y <= win.y1; ++y) {
      windows_on_row(y);
      segment(frame, cfg, y, wx0, wn, scratch_.data());
      std::uint64_t rs = 0, rsx = 0, rsxx = 0;
      for (std::size_t i = 0; i < wn; ++i) {
        const std::uint64_t v = scratch_[i] < cut ? 0 : scratch_[i];
        rs += v;
        rsx += i * v;
        rsxx += i * i * v;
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
    const std::size_t peak = static_cast<std::size_t>(row) * w_ + column;
    points.push_back(make_point(win, *m, model_.mean[peak], model_.mean_sq[peak], frame.row(row)[column]));
    trace.q(9);

    cleared_.push_back(win);
    band_windows_.push_back(win);
    for (std::int32_t y = win.y0; y <= win.y1; ++y) {
      std::uint8_t& known = blocks_known_[static_cast<std::size_t>(y)];
      if (known != 0) {
        fill_blocks(frame, cfg, y, wx0 / kBlock, (wx0 + wn - 1) / kBlock);
      } else {
        fill_blocks(frame, cfg, y, 0, blocks_ - 1);
        known = 1;
      }
      const std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * blocks_];
      row_max_[static_cast<std::size_t>(y)] = *std::max_element(maxima, maxima + blocks_);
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

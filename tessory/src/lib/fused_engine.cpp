// The production path: persistent buffers, one pass per model operation, and
// for the search one pass that finds the largest search key of every row,
// without storing the contrast image. Only the rows that the peak search
// then has to look into get their contrast stored, once (when a point's
// window first reaches them), together with the largest key of each block
// of columns; a point's window is then taken out of those rows and blanked
// in place, and only the blocks it covers are looked at again. The last
// point of a search leaves nothing to search, so only its window is
// computed, from the frame.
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
#include "pixlane/moments.hpp"
#include "pixlane/ops.hpp"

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
        contrast_(static_cast<std::size_t>(height) * w_ + 32),
        row_max_(static_cast<std::size_t>(height)),
        row_maxima_(pixlane::ImageRefU8::make(row_max_.data(), row_max_.size(), height, height, 1).value()),
        blocks_((w_ + kBlock - 1) / kBlock),
        block_stride_((blocks_ + 31) / 32 * 32),
        block_max_(static_cast<std::size_t>(height) * block_stride_),
        blocks_known_(static_cast<std::size_t>(height)),
        row_at_floor_(static_cast<std::size_t>(height)),
        spans_(static_cast<std::size_t>(height)),
        moments_(pixlane::MomentState::create(pixlane::AlgHint::Fast).value()) {}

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
  // The first pass over row y: its largest key, or, when `eager`, its
  // stored contrast and block maxima.
  void first_pass_row(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y, bool eager) {
    if (eager)
      know_row(frame, cfg, y);
    else
      row_max_[static_cast<std::size_t>(y)] = row_key(frame, cfg, y);
  }
  // Columns x0..x0+n-1 of row y of the contrast image before any window is
  // blanked, into `out`; returns their largest search key.
  std::uint8_t segment(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                       std::size_t x0, std::size_t n, std::uint8_t* out) const;
  // Stores the contrast of row y and the largest keys of its blocks, unless
  // they are known. A row no window has reached has none blanked.
  void know_row(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y);
  // The moments of a point's window, cut; nothing when the cut leaves no
  // pixel. Unless `last`, the window is then blanked in the stored contrast
  // and the largest keys of the blocks it covers follow.
  Res<std::optional<WindowMoments>> measure(const FrameView& frame, const ImPtDetectCfg& cfg,
                                            const Window& win, std::uint8_t cut, bool last,
                                            SearchTrace& trace);
  // The moments of the last point's window, computed from the frame with the
  // windows found before blanked.
  Res<std::optional<WindowMoments>> measure_last(const FrameView& frame, const ImPtDetectCfg& cfg,
                                                 const Window& win, std::uint8_t cut, SearchTrace& trace);
  // The moments of window_ (rows of window_stride bytes).
  Res<std::optional<WindowMoments>> window_moments_of(const Window& win, std::size_t window_stride);
  // The peak column of row y, whose largest key is `key`; the contrast of
  // that column.
  std::pair<std::size_t, std::uint8_t> find_in_row(const FrameView& frame, const ImPtDetectCfg& cfg,
                                                   std::int32_t y, std::uint8_t key);
  std::uint8_t* contrast_row_of(std::int32_t y) { return &contrast_[static_cast<std::size_t>(y) * w_]; }
  const std::uint8_t* comparison_row(std::int32_t y) const {
    return comparison_ != nullptr ? comparison_ + static_cast<std::size_t>(y) * w_ : nullptr;
  }

  std::int32_t width_;
  std::int32_t height_;
  std::size_t w_;
  FusedModel model_;
  std::vector<std::uint8_t> scratch_;
  // The contrast image, in the rows marked known (with the windows found so
  // far blanked), and room for whole vectors past its end.
  std::vector<std::uint8_t> contrast_;
  std::vector<std::uint8_t> row_max_;
  // row_max_ as one row of pixels, for the peak search.
  pixlane::ImageRefU8 row_maxima_;
  // Columns per block, and per row its blocks' largest keys, valid in the
  // rows marked known (rows a window of this search has reached); rows of
  // block_stride_ bytes, the padding 0.
  static constexpr std::size_t kBlock = kSearchBlock;
  // Above this many points a search is eager (see search()).
  static constexpr std::uint16_t kEagerPoints = 8;
  std::size_t blocks_;
  std::size_t block_stride_;
  std::vector<std::uint8_t> block_max_;
  std::vector<std::uint8_t> blocks_known_;
  // Per row, whether every comparison value equals floor_.
  std::vector<std::uint8_t> row_at_floor_;
  std::vector<Span> spans_;
  // The last window's contrast; a window's cut pixels in rows of whole
  // vectors; their moments.
  std::vector<std::uint8_t> rect_;
  std::vector<std::uint8_t> window_;
  pixlane::MomentState moments_;
  // The mask of the current search.
  const Mask* mask_ = nullptr;
  // Windows of this frame's points, blanked in the contrast image.
  std::vector<Window> cleared_;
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
  const std::uint8_t best =
      contrast_row(cfg.polarity, frame.row(y) + x0, &model_.mean8[o + x0], cmp, out, b, e, n);
  if (s.regular) return best;
  const std::uint8_t* m = mask_->data() + o + x0;
  for (std::size_t i = 0; i < n; ++i) out[i] = m[i] != 0 ? 0 : out[i];
  return key_row_max(out, cmp, n);
}

void FusedEngine::know_row(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y) {
  std::uint8_t& known = blocks_known_[static_cast<std::size_t>(y)];
  if (known != 0) return;
  known = 1;
  std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * block_stride_];
  const Span& s = spans_[static_cast<std::size_t>(y)];
  if (s.regular) {
    const std::uint8_t* mean8 = &model_.mean8[static_cast<std::size_t>(y) * w_];
    if (comparison_ != nullptr && row_at_floor_[static_cast<std::size_t>(y)] != 0) {
      // A level at the floor throughout need not be read (see row_key).
      contrast_row_blocks(cfg.polarity, frame.row(y), mean8, nullptr, s.begin, s.end, w_, contrast_row_of(y),
                          maxima);
      for (std::size_t b = 0; b < blocks_; ++b) maxima[b] = sub_sat(maxima[b], static_cast<std::uint8_t>(floor_));
      return;
    }
    contrast_row_blocks(cfg.polarity, frame.row(y), mean8, comparison_row(y), s.begin, s.end, w_,
                        contrast_row_of(y), maxima);
    return;
  }
  segment(frame, cfg, y, 0, w_, contrast_row_of(y));
  block_key_maxima(contrast_row_of(y), 0, comparison_row(y), 0, w_, 1, maxima, 0);
}

Res<std::optional<WindowMoments>> FusedEngine::window_moments_of(const Window& win,
                                                                 std::size_t window_stride) {
  const auto window = ORLUND_TRY(lift(pixlane::ImageRefU8::make(
      window_.data(), window_.size(), static_cast<std::int32_t>(window_stride), win.width(), win.height())));
  ORLUND_TRY(lift(pixlane::moments(window, moments_)));
  return window_moments(moments_);
}

Res<std::optional<WindowMoments>> FusedEngine::measure(const FrameView& frame, const ImPtDetectCfg& cfg,
                                                       const Window& win, std::uint8_t cut, bool last,
                                                       SearchTrace& trace) {
  if (last) return measure_last(frame, cfg, win, cut, trace);
  const auto wx0 = static_cast<std::size_t>(win.x0), wn = static_cast<std::size_t>(win.width());
  const auto y0 = static_cast<std::size_t>(win.y0), rows = static_cast<std::size_t>(win.height());
  for (std::int32_t y = win.y0; y <= win.y1; ++y) know_row(frame, cfg, y);
  const std::size_t window_stride = (wn + 31) / 32 * 32;
  window_.resize(std::max(window_.size(), window_stride * rows));
  take_window(contrast_row_of(win.y0), static_cast<std::ptrdiff_t>(w_), wx0, wn, rows, cut, window_.data(),
              static_cast<std::ptrdiff_t>(window_stride));
  trace.q(7);
  const std::optional<WindowMoments> m = ORLUND_TRY(window_moments_of(win, window_stride));
  trace.q(8);
  if (!m) return m;
  // The blocks the window covers, now blanked there.
  const std::size_t first_block = wx0 / kBlock, x0 = first_block * kBlock;
  const std::size_t n = std::min(w_, ((wx0 + wn - 1) / kBlock + 1) * kBlock) - x0;
  const std::uint8_t* cmp = comparison_ != nullptr ? comparison_ + y0 * w_ + x0 : nullptr;
  block_key_maxima(contrast_row_of(win.y0) + x0, static_cast<std::ptrdiff_t>(w_), cmp,
                   static_cast<std::ptrdiff_t>(w_), n, rows, &block_max_[y0 * block_stride_ + first_block],
                   static_cast<std::ptrdiff_t>(block_stride_));
  rows_maxima(&block_max_[y0 * block_stride_], block_stride_, rows, &row_max_[y0]);
  return m;
}

Res<std::optional<WindowMoments>> FusedEngine::measure_last(const FrameView& frame, const ImPtDetectCfg& cfg,
                                                            const Window& win, std::uint8_t cut,
                                                            SearchTrace& trace) {
  const auto x0 = static_cast<std::size_t>(win.x0), n = static_cast<std::size_t>(win.width());
  const auto y0 = static_cast<std::size_t>(win.y0), rows = static_cast<std::size_t>(win.height());
  // Room for whole 32-byte vectors past the window's last row.
  rect_.resize(std::max(rect_.size(), n * rows + 32));
  std::uint8_t* rect = rect_.data();
  contrast_rect(cfg.polarity, frame.row(win.y0) + x0, frame.stride(), &model_.mean8[y0 * w_ + x0],
                static_cast<std::ptrdiff_t>(w_), rect, static_cast<std::ptrdiff_t>(n), n, rows);
  // The mask, and the windows of the points found before.
  for (std::size_t r = 0; r < rows; ++r) {
    const Span& s = spans_[y0 + r];
    std::uint8_t* out = rect + r * n;
    if (!s.regular) {
      const std::uint8_t* m = mask_->data() + (y0 + r) * w_ + x0;
      for (std::size_t i = 0; i < n; ++i) out[i] = m[i] != 0 ? 0 : out[i];
    } else if (s.begin > x0 || s.end < x0 + n) {
      const std::size_t b = std::clamp(s.begin, x0, x0 + n) - x0, e = std::clamp(s.end, x0, x0 + n) - x0;
      std::memset(out, 0, b);
      if (e > b) std::memset(out + e, 0, n - e);
    }
  }
  for (const Window& w : cleared_) {
    if (w.x1 < win.x0 || w.x0 > win.x1 || w.y1 < win.y0 || w.y0 > win.y1) continue;
    const std::int32_t a = std::max(w.x0, win.x0), z = std::min(w.x1, win.x1);
    for (std::int32_t y = std::max(w.y0, win.y0); y <= std::min(w.y1, win.y1); ++y)
      std::memset(rect + static_cast<std::size_t>(y - win.y0) * n + static_cast<std::size_t>(a - win.x0), 0,
                  static_cast<std::size_t>(z - a + 1));
  }
  const std::size_t window_stride = (n + 31) / 32 * 32;
  window_.resize(std::max(window_.size(), window_stride * rows));
  take_window(rect, static_cast<std::ptrdiff_t>(n), 0, n, rows, cut, window_.data(),
              static_cast<std::ptrdiff_t>(window_stride));
  trace.q(7);
  const std::optional<WindowMoments> m = ORLUND_TRY(window_moments_of(win, window_stride));
  trace.q(8);
  return m;
}

std::pair<std::size_t, std::uint8_t> FusedEngine::find_in_row(const FrameView& frame,
                                                              const ImPtDetectCfg& cfg, std::int32_t y,
                                                              std::uint8_t key) {
  know_row(frame, cfg, y);
  const std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * block_stride_];
  const std::size_t x0 = static_cast<std::size_t>(std::find(maxima, maxima + blocks_, key) - maxima) * kBlock;
  const std::uint8_t* contrast = contrast_row_of(y) + x0;
  const std::uint8_t* cmp = comparison_row(y);
  const std::size_t i = key_find(contrast, cmp != nullptr ? cmp + x0 : nullptr, std::min(kBlock, w_ - x0), key);
  return {x0 + i, contrast[i]};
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
  std::fill(blocks_known_.begin(), blocks_known_.end(), 0);
  // A search for many points stores every row's contrast and block maxima
  // at once rather than row by row as windows reach them.
  const bool eager = cfg.max_num_points > kEagerPoints;
  if (update_first) {
    UpdateTrace update_trace;
    // A fresh level holds no floor until it is raised here.
    floor_ = use_cmp ? int{cfg.diff_threshold} : -1;
    const std::uint8_t floor = use_cmp ? cfg.diff_threshold : 0;
    for (std::int32_t y = 0; y < height_; ++y) {
      const std::uint8_t top = model_.update_row_at(frame, cfg, y, floor);
      row_at_floor_[static_cast<std::size_t>(y)] = top == floor;
      first_pass_row(frame, cfg, y, eager);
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
    for (std::int32_t y = 0; y < height_; ++y) first_pass_row(frame, cfg, y, eager);
  }
  if (eager) rows_maxima(block_max_.data(), block_stride_, static_cast<std::size_t>(height_), row_max_.data());
  trace.t1();
  trace.t2();
  trace.t3();

  std::vector<DetectedPoint> points;
  while (points.size() < cfg.max_num_points) {
    trace.q(4);
    // The first row holding the largest key, then its first such column:
    // the first maximum in row order.
    const pixlane::MaxIndex best = ORLUND_TRY(lift(pixlane::max_index(row_maxima_)));
    const std::int32_t row = best.x;
    const std::uint8_t key = best.value;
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
    const bool last = points.size() + 1 == cfg.max_num_points;
    const std::optional<WindowMoments> m = ORLUND_TRY(measure(frame, cfg, win, cut, last, trace));
    if (!m) break;
    const std::size_t peak = static_cast<std::size_t>(row) * w_ + column;
    points.push_back(make_point(win, *m, model_.mean[peak], model_.mean_sq[peak], frame.row(row)[column]));
    trace.q(9);
    cleared_.push_back(win);
  }
  trace.log(frame_number);
  return points;
}

}  // namespace

std::unique_ptr<Engine> make_fused_engine(std::int32_t width, std::int32_t height) {
  return std::make_unique<FusedEngine>(width, height);
}

}  // namespace tessory::detail

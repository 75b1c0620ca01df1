// The production path: persistent buffers, one pass per model operation, and
// for the search one pass that finds the largest search key of every row.
// The contrast image is never stored: the part the search needs again is
// recomputed from the frame, with the mask and the windows of the points
// already found blanked. Each point's window is computed once for its
// moments. After that only rows whose largest key is above 0 need looking
// at (keys are never below 0, so blanking cannot change a row or block whose
// largest key is 0; on a quiet background most are): such a row is split
// into blocks of columns with their largest keys the first time, and then
// only the blocks that hold a key above 0 and that the window covers are
// recomputed.

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "background_model/fused_model.hpp"
#include "background_model/update_trace.hpp"
#include "lib/detect_kernels.hpp"
#include "lib/engine.hpp"
#include "lib/pixel_math.hpp"
#include "lib/search_rules.hpp"
#include "pixlane/moments.hpp"

namespace tessory::detail {
namespace {

// The largest of n bytes, n a multiple of 16. The lanes are folded in
// registers: folding them through memory stalls on the store of the whole
// vector followed by loads of its parts.
std::uint8_t largest_of(const std::uint8_t* p, std::size_t n) {
#if defined(__SSE2__)
  __m128i top = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += 16)
    top = _mm_max_epu8(top, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
  return static_cast<std::uint8_t>(_mm_cvtsi128_si32(top));
#else
  return n == 0 ? 0 : *std::max_element(p, p + n);
#endif
}

// The index of the first of n bytes (n a multiple of 16) equal to v, or n.
std::size_t first_equal(const std::uint8_t* p, std::size_t n, std::uint8_t v) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(v));
  for (std::size_t i = 0; i < n; i += 16) {
    const int hits =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), want));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  return n;
#else
  return static_cast<std::size_t>(std::find(p, p + n, v) - p);
#endif
}

class FusedEngine final : public Engine {
 public:
  FusedEngine(std::int32_t width, std::int32_t height)
      : width_(width),
        height_(height),
        w_(static_cast<std::size_t>(width)),
        model_(width, height),
        scratch_(w_),
        groups_((static_cast<std::size_t>(height) + kGroupRows - 1) / kGroupRows),
        row_max_(groups_ * kGroupRows),
        group_max_((groups_ + 15) / 16 * 16),
        blocks_((w_ + kBlock - 1) / kBlock),
        block_stride_((blocks_ + 31) / 32 * 32),
        block_max_(static_cast<std::size_t>(height) * block_stride_),
        blocks_known_(static_cast<std::size_t>(height)),
        row_at_floor_(static_cast<std::size_t>(height)),
        quiet_stride_(2 * ((w_ + kQuietColumns - 1) / kQuietColumns)),
        quiet_bounds_((static_cast<std::size_t>(height) + kQuietRows - 1) / kQuietRows * quiet_stride_),
        quiet_rows_(static_cast<std::size_t>(height), 1),
        spans_(static_cast<std::size_t>(height)),
        moments_(pixlane::MomentState::create(pixlane::AlgHint::Fast).value()),
        bands_(static_cast<std::size_t>((height + kBandRows - 1) / kBandRows)) {}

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
    quiet_floor_ = -1;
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
  Res<std::vector<DetectedPoint>> search(const FrameView& frame, std::int64_t frame_number,
                                         const ImPtDetectCfg& cfg, const Mask& mask, bool update_first);
  // The largest search key of row y, the comparison level raised.
  std::uint8_t row_key(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y);
  // Columns x0..x0+n-1 of row y of the contrast image before any window is
  // blanked, into `out`; returns their largest search key.
  std::uint8_t segment(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                       std::size_t x0, std::size_t n, std::uint8_t* out) const;
  // The same with the windows of band_ that cross row y blanked.
  std::uint8_t blanked_segment(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                               std::size_t x0, std::size_t n, std::uint8_t* out) const;
  // The largest key of block b of row y with the windows of band_ (which
  // must hold every window that crosses row y within the block) blanked.
  std::uint8_t block_key(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y, std::size_t b);
  // The largest key of columns begin..end-1 of a row with a regular span,
  // no window blanked.
  std::uint8_t span_key(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y, std::size_t begin,
                        std::size_t end) const;
  // Gathers into band_ the windows found so far that cross rows y0..y1.
  void windows_on_band(std::int32_t y0, std::int32_t y1);
  // Records a point's window as blanked.
  void clear_window(const Window& win);
  // Makes the largest keys of the blocks of row y known. A row whose
  // largest key is 0 has blocks of 0; any other row that is not yet known
  // has no window blanked on it.
  void know_row(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y);
  // The moments of a point's window, cut; nothing when the cut leaves no
  // pixel. Unless `last`, the window is then blanked and the largest keys of
  // the rows and blocks it covers follow.
  Res<std::optional<WindowMoments>> measure(const FrameView& frame, const ImPtDetectCfg& cfg,
                                            const Window& win, std::uint8_t cut, bool last,
                                            SearchTrace& trace);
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
  // Per row its largest key, and per group of kGroupRows rows theirs: the
  // next peak is looked for in one group, and a window changes only the
  // groups it crosses. The padding rows and groups are 0.
  static constexpr std::size_t kGroupRows = 32;
  std::size_t groups_;
  std::vector<std::uint8_t> row_max_;
  std::vector<std::uint8_t> group_max_;
  // The largest keys of groups first..end-1.
  void know_groups(std::size_t first, std::size_t end) {
    for (std::size_t g = first; g < end; ++g) group_max_[g] = largest_of(&row_max_[g * kGroupRows], kGroupRows);
  }
  // The first row holding the largest key, and that key.
  std::pair<std::int32_t, std::uint8_t> top_row() const {
    const std::uint8_t key = largest_of(group_max_.data(), group_max_.size());
    const std::size_t g = first_equal(group_max_.data(), group_max_.size(), key);
    return {static_cast<std::int32_t>(g * kGroupRows + first_equal(&row_max_[g * kGroupRows], kGroupRows, key)),
            key};
  }
  // Columns per block, and per row its blocks' largest keys, valid in the
  // rows marked known; rows of block_stride_ bytes, the padding 0.
  static constexpr std::size_t kBlock = kSearchBlock;
  std::size_t blocks_;
  std::size_t block_stride_;
  std::vector<std::uint8_t> block_max_;
  std::vector<std::uint8_t> blocks_known_;
  // Per row, whether every comparison value equals floor_.
  std::vector<std::uint8_t> row_at_floor_;
  // Per band of kQuietRows rows, the quiet bounds (quiet_bounds_band) for
  // the rounded mean, quiet_floor_ and quiet_polarity_; quiet_floor_ is -1
  // when they are not made.
  std::size_t quiet_stride_;
  std::vector<std::uint8_t> quiet_bounds_;
  // Per row, whether the last frame tested against its bounds was within
  // them (whichever bounds: a busy part of the scene stays busy when the
  // model is updated); the ready frames searched so far.
  std::vector<std::uint8_t> quiet_rows_;
  std::size_t quiet_round_ = 0;
  int quiet_floor_ = -1;
  shared_types::ContrastPolarity quiet_polarity_ = shared_types::ContrastPolarity::DetectAbsDiff;
  std::vector<Span> spans_;
  // Whether every row's mask is one run.
  bool all_regular_ = true;
  // A window's cut contrast in rows of whole vectors; its moments.
  std::vector<std::uint8_t> window_;
  pixlane::MomentState moments_;
  // The mask of the current search.
  const Mask* mask_ = nullptr;
  // Windows of this frame's points, blanked in the contrast image, and those
  // of them that cross the rows being worked on.
  std::vector<Window> cleared_;
  std::vector<Window> band_;
  // Per point found, the index of its peak pixel.
  std::vector<std::size_t> peaks_;
  // Per band of kBandRows rows, the windows in cleared_ that cross it; per
  // window, the last query of windows_on_band that gathered it.
  static constexpr std::int32_t kBandRows = 64;
  std::vector<std::vector<std::uint32_t>> bands_;
  std::vector<std::uint64_t> band_seen_;
  std::uint64_t band_query_ = 0;
  // The blanked column ranges [begin, end) of one block.
  std::vector<std::pair<std::size_t, std::size_t>> gaps_;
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
  all_regular_ = std::all_of(spans_.begin(), spans_.end(), [](const Span& s) { return s.regular; });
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

std::uint8_t FusedEngine::blanked_segment(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                                          std::size_t x0, std::size_t n, std::uint8_t* out) const {
  std::uint8_t best = segment(frame, cfg, y, x0, n, out);
  const auto first = static_cast<std::int64_t>(x0), last = static_cast<std::int64_t>(x0 + n) - 1;
  bool blanked = false;
  for (const Window& w : band_) {
    if (y < w.y0 || y > w.y1 || w.x1 < first || w.x0 > last) continue;
    const std::int64_t a = std::max<std::int64_t>(w.x0, first), z = std::min<std::int64_t>(w.x1, last);
    std::memset(out + (a - first), 0, static_cast<std::size_t>(z - a + 1));
    blanked = true;
  }
  if (blanked) best = key_row_max(out, comparison_ != nullptr ? comparison_row(y) + x0 : nullptr, n);
  return best;
}

std::uint8_t FusedEngine::span_key(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                                   std::size_t begin, std::size_t end) const {
  const Span& s = spans_[static_cast<std::size_t>(y)];
  begin = std::max(begin, s.begin);
  end = std::min(end, s.end);
  if (begin >= end) return 0;
  const std::uint8_t* mean8 = &model_.mean8[static_cast<std::size_t>(y) * w_];
  if (comparison_ != nullptr && row_at_floor_[static_cast<std::size_t>(y)] != 0)
    return sub_sat(key_span_max(cfg.polarity, frame.row(y), mean8, nullptr, begin, end),
                   static_cast<std::uint8_t>(floor_));
  return key_span_max(cfg.polarity, frame.row(y), mean8, comparison_row(y), begin, end);
}

std::uint8_t FusedEngine::block_key(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                                    std::size_t b) {
  const std::size_t bx = b * kBlock, end = std::min(w_, bx + kBlock);
  if (!spans_[static_cast<std::size_t>(y)].regular)
    return blanked_segment(frame, cfg, y, bx, end - bx, scratch_.data());
  // The largest key of the gaps between the blanked windows.
  const auto first = static_cast<std::int64_t>(bx), last = static_cast<std::int64_t>(end) - 1;
  gaps_.clear();
  for (const Window& w : band_)
    if (y >= w.y0 && y <= w.y1 && w.x1 >= first && w.x0 <= last)
      gaps_.push_back({static_cast<std::size_t>(std::max<std::int64_t>(w.x0, first)),
                       static_cast<std::size_t>(std::min<std::int64_t>(w.x1, last)) + 1});
  std::sort(gaps_.begin(), gaps_.end());
  std::uint8_t best = 0;
  std::size_t x = bx;
  for (const auto& [a, z] : gaps_) {
    if (a > x) best = std::max(best, span_key(frame, cfg, y, x, a));
    x = std::max(x, z);
  }
  if (x < end) best = std::max(best, span_key(frame, cfg, y, x, end));
  return best;
}

void FusedEngine::windows_on_band(std::int32_t y0, std::int32_t y1) {
  band_.clear();
  ++band_query_;
  for (std::int32_t b = y0 / kBandRows; b <= y1 / kBandRows; ++b)
    for (const std::uint32_t i : bands_[static_cast<std::size_t>(b)]) {
      const Window& w = cleared_[i];
      if (band_seen_[i] == band_query_ || w.y0 > y1 || y0 > w.y1) continue;
      band_seen_[i] = band_query_;
      band_.push_back(w);
    }
}

void FusedEngine::clear_window(const Window& win) {
  const auto i = static_cast<std::uint32_t>(cleared_.size());
  cleared_.push_back(win);
  band_seen_.push_back(0);
  for (std::int32_t b = win.y0 / kBandRows; b <= win.y1 / kBandRows; ++b)
    bands_[static_cast<std::size_t>(b)].push_back(i);
}

void FusedEngine::know_row(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y) {
  std::uint8_t& known = blocks_known_[static_cast<std::size_t>(y)];
  if (known != 0) return;
  known = 1;
  std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * block_stride_];
  if (row_max_[static_cast<std::size_t>(y)] == 0) {
    std::memset(maxima, 0, blocks_);
    return;
  }
  const Span& s = spans_[static_cast<std::size_t>(y)];
  if (!s.regular) {
    segment(frame, cfg, y, 0, w_, scratch_.data());
    block_key_maxima(scratch_.data(), 0, comparison_row(y), 0, w_, 1, maxima, 0);
    return;
  }
  const std::uint8_t* mean8 = &model_.mean8[static_cast<std::size_t>(y) * w_];
  if (comparison_ != nullptr && row_at_floor_[static_cast<std::size_t>(y)] != 0) {
    // A level at the floor throughout need not be read (see row_key).
    row_block_keys(cfg.polarity, frame.row(y), mean8, nullptr, s.begin, s.end, w_, maxima);
    for (std::size_t b = 0; b < blocks_; ++b) maxima[b] = sub_sat(maxima[b], static_cast<std::uint8_t>(floor_));
    return;
  }
  row_block_keys(cfg.polarity, frame.row(y), mean8, comparison_row(y), s.begin, s.end, w_, maxima);
}

Res<std::optional<WindowMoments>> FusedEngine::measure(const FrameView& frame, const ImPtDetectCfg& cfg,
                                                       const Window& win, std::uint8_t cut, bool last,
                                                       SearchTrace& trace) {
  const auto x0 = static_cast<std::size_t>(win.x0), n = static_cast<std::size_t>(win.width());
  const auto y0 = static_cast<std::size_t>(win.y0), rows = static_cast<std::size_t>(win.height());
  // The window, cut, in rows of whole 64-byte vectors, which the moments
  // read as written (the processor then forwards them from the stores).
  const std::size_t stride = (n + 63) / 64 * 64;
  window_.resize(std::max(window_.size(), stride * rows));
  // A row whose largest key is 0 has nothing at or above the cut when the
  // key is the contrast itself, or when its comparison level is a floor
  // below the cut (contrast <= floor < cut): on a quiet background most of a
  // window's rows. The moments are taken over the rows from the first to the
  // last that may hold something (their central moments and their sums
  // moved to the window's first row are exactly the whole window's), and
  // only those are computed, in runs.
  const auto empty = [&](std::size_t r) {
    const std::size_t y = y0 + r;
    return row_max_[y] == 0 && (comparison_ == nullptr || (row_at_floor_[y] != 0 && floor_ < int{cut}));
  };
  std::size_t first = 0, end = rows;
  while (first < end && empty(first)) ++first;
  while (end > first && empty(end - 1)) --end;
  if (first == end) {
    trace.q(7);
    trace.q(8);
    return std::optional<WindowMoments>{};
  }
  const auto row_of = [&](std::size_t r) { return window_.data() + (r - first) * stride; };
  for (std::size_t r = first; r < end;) {
    if (empty(r)) {
      std::memset(row_of(r), 0, n);
      ++r;
      continue;
    }
    std::size_t e = r + 1;
    while (e < end && !empty(e)) ++e;
    const std::uint8_t* frame_at = frame.row(win.y0 + static_cast<std::int32_t>(r)) + x0;
    const std::size_t mean8_at = (y0 + r) * w_ + x0;
    cut_contrast_rect(cfg.polarity, frame_at, frame.stride(),
                      frame.length() - static_cast<std::size_t>(frame_at - frame.data()), &model_.mean8[mean8_at],
                      static_cast<std::ptrdiff_t>(w_), model_.mean8.size() - mean8_at, cut, row_of(r),
                      static_cast<std::ptrdiff_t>(stride), n, e - r);
    r = e;
  }
  // The mask, and the windows of the points found before.
  for (std::size_t r = first; r < end; ++r) {
    const Span& s = spans_[y0 + r];
    std::uint8_t* row = row_of(r);
    if (!s.regular) {
      const std::uint8_t* m = mask_->data() + (y0 + r) * w_ + x0;
      for (std::size_t i = 0; i < n; ++i) row[i] = m[i] != 0 ? 0 : row[i];
    } else if (s.begin > x0 || s.end < x0 + n) {
      const std::size_t b = std::clamp(s.begin, x0, x0 + n) - x0, e = std::clamp(s.end, x0, x0 + n) - x0;
      if (e <= b) {
        std::memset(row, 0, n);
      } else {
        std::memset(row, 0, b);
        std::memset(row + e, 0, n - e);
      }
    }
  }
  windows_on_band(win.y0, win.y1);
  const auto band_y0 = win.y0 + static_cast<std::int32_t>(first), band_y1 = win.y0 + static_cast<std::int32_t>(end) - 1;
  for (const Window& w : band_) {
    if (w.x1 < win.x0 || w.x0 > win.x1) continue;
    const std::int32_t a = std::max(w.x0, win.x0), z = std::min(w.x1, win.x1);
    for (std::int32_t y = std::max(w.y0, band_y0); y <= std::min(w.y1, band_y1); ++y)
      std::memset(row_of(static_cast<std::size_t>(y - win.y0)) + static_cast<std::size_t>(a - win.x0), 0,
                  static_cast<std::size_t>(z - a + 1));
  }
  trace.q(7);
  const auto band = ORLUND_TRY(lift(pixlane::ImageRefU8::make(window_.data(), window_.size(),
                                                              static_cast<std::int32_t>(stride), win.width(),
                                                              static_cast<std::int32_t>(end - first))));
  ORLUND_TRY(lift(pixlane::moments(band, moments_)));
  const std::optional<WindowMoments> m = ORLUND_TRY(window_moments(moments_, static_cast<std::int32_t>(first)));
  trace.q(8);
  if (!m || last) return m;

  // The window blanked: only rows and blocks holding a key above 0 change.
  // Of the windows found before, only those that reach into the blocks the
  // window covers matter for them.
  const std::size_t first_block = x0 / kBlock, last_block = (x0 + n - 1) / kBlock;
  const auto blocks_x0 = static_cast<std::int32_t>(first_block * kBlock);
  const auto blocks_x1 = static_cast<std::int32_t>(std::min(w_, (last_block + 1) * kBlock)) - 1;
  std::erase_if(band_, [&](const Window& w) { return w.x1 < blocks_x0 || w.x0 > blocks_x1; });
  band_.push_back(win);
  for (std::int32_t y = win.y0; y <= win.y1; ++y) {
    std::uint8_t& row_max = row_max_[static_cast<std::size_t>(y)];
    if (row_max == 0) continue;
    know_row(frame, cfg, y);
    std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * block_stride_];
    // A block within the window is blanked whole.
    for (std::size_t b = first_block; b <= last_block; ++b)
      if (maxima[b] != 0)
        maxima[b] = b * kBlock >= x0 && std::min(w_, (b + 1) * kBlock) <= x0 + n ? 0 : block_key(frame, cfg, y, b);
    row_max = largest_of(maxima, block_stride_);
  }
  know_groups(static_cast<std::size_t>(win.y0) / kGroupRows, static_cast<std::size_t>(win.y1) / kGroupRows + 1);
  return m;
}

std::pair<std::size_t, std::uint8_t> FusedEngine::find_in_row(const FrameView& frame,
                                                              const ImPtDetectCfg& cfg, std::int32_t y,
                                                              std::uint8_t key) {
  know_row(frame, cfg, y);
  const std::uint8_t* maxima = &block_max_[static_cast<std::size_t>(y) * block_stride_];
  const std::size_t x0 = static_cast<std::size_t>(std::find(maxima, maxima + blocks_, key) - maxima) * kBlock;
  const std::size_t n = std::min(kBlock, w_ - x0);
  windows_on_band(y, y);
  blanked_segment(frame, cfg, y, x0, n, scratch_.data());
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
  peaks_.clear();
  band_seen_.clear();
  for (auto& b : bands_) b.clear();
  std::fill(blocks_known_.begin(), blocks_known_.end(), 0);
  if (update_first) {
    UpdateTrace update_trace;
    // A fresh level holds no floor until it is raised here.
    floor_ = use_cmp ? int{cfg.diff_threshold} : -1;
    quiet_floor_ = -1;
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
    // With a level of at least the floor everywhere, rows of the frame that
    // stay within their quiet bounds have no key above 0 (made once per
    // rounded mean, floor and direction).
    const std::uint8_t* bounds = nullptr;
    if (use_cmp && floor_ >= 0 && w_ >= kQuietColumns) {
      if (quiet_floor_ != floor_ || quiet_polarity_ != cfg.polarity) {
        const auto h = static_cast<std::size_t>(height_);
        for (std::size_t y = 0; y < h; y += kQuietRows)
          quiet_bounds_band(cfg.polarity, &model_.mean8[y * w_], w_, std::min(kQuietRows, h - y),
                            static_cast<std::uint8_t>(floor_), &quiet_bounds_[y / kQuietRows * quiet_stride_]);
        quiet_floor_ = floor_;
        quiet_polarity_ = cfg.polarity;
      }
      bounds = quiet_bounds_.data();
    }
    // Every row in one call; rows whose mask is not one run one by one.
    row_keys(cfg.polarity, frame.data(), frame.stride(), model_.mean8.data(), comparison_, row_at_floor_.data(),
             static_cast<std::uint8_t>(std::max(floor_, 0)), bounds, quiet_stride_, quiet_rows_.data(),
             quiet_round_++, spans_.data(), w_, static_cast<std::size_t>(height_), row_max_.data());
    if (!all_regular_)
      for (std::int32_t y = 0; y < height_; ++y)
        if (!spans_[static_cast<std::size_t>(y)].regular)
          row_max_[static_cast<std::size_t>(y)] = segment(frame, cfg, y, 0, w_, scratch_.data());
  }
  know_groups(0, groups_);
  trace.t1();
  trace.t2();
  trace.t3();

  std::vector<DetectedPoint> points;
  while (points.size() < cfg.max_num_points) {
    trace.q(4);
    // The first row holding the largest key, then its first such column:
    // the first maximum in row order.
    const auto [row, key] = top_row();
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
    points.push_back(make_point(win, *m, 0.0f, 0.0f, frame.row(row)[column]));
    peaks_.push_back(static_cast<std::size_t>(row) * w_ + column);
    trace.q(9);
    clear_window(win);
  }
  // The model's means at the peaks are rarely in the cache (the search reads
  // only the rounded mean): read together, their misses overlap.
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i].mean_value = model_.mean[peaks_[i]];
    points[i].mean_square_value = model_.mean_sq[peaks_[i]];
  }
  trace.log(frame_number);
  return points;
}

}  // namespace

std::unique_ptr<Engine> make_fused_engine(std::int32_t width, std::int32_t height) {
  return std::make_unique<FusedEngine>(width, height);
}

}  // namespace tessory::detail

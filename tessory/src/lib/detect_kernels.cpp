/*
 * Implements the byte kernels of the point search: the contrast of a frame against the rounded
 * background mean (lighter, darker or either, by polarity), its key after subtracting the
 * comparison level, and maxima of keys per span, per row or per block of columns. Each exported
 * function picks an inlined template instance by polarity and by whether a comparison row is
 * given, so the per-pixel loops carry no such branches. Per-tile quiet bounds let row_keys skip
 * rows whose frame bytes stay within the floor of every mean in their tiles. key_find then locates
 * a pixel holding a given key.
 */
#include "lib/detect_kernels.hpp"

#include <algorithm>
#include <cstring>

#include "lib/clones.hpp"
#include "lib/pixel_math.hpp"

namespace tessory::detail {
namespace {

using shared_types::ContrastPolarity;

// A 64-byte vector of the GCC vector extension; the vector paths are built from its element-wise
// minima, maxima and subtraction, which wraps modulo 256 on these unsigned bytes.
typedef std::uint8_t u8x64 __attribute__((vector_size(64)));

// The per-pixel contrast for a polarity, always within 0..255: frame 120 against mean 100 gives 20
// for DetectLight, 0 for DetectDark and 20 for DetectAbsDiff.
template <ContrastPolarity P>
[[gnu::always_inline]] inline std::uint8_t difference(std::uint8_t f, std::uint8_t m) {
  if constexpr (P == ContrastPolarity::DetectLight) return sub_sat(f, m);
  if constexpr (P == ContrastPolarity::DetectDark) return sub_sat(m, f);
  return abs_diff(f, m);
}

// Returns the span's largest key, which is the contrast less the comparison level saturating at 0
// when WithComparison is set, or the contrast itself otherwise; Store also writes each contrast
// byte. An empty span returns 0.
template <ContrastPolarity P, bool WithComparison, bool Store>
[[gnu::always_inline]] inline std::uint8_t contrast_span(const std::uint8_t* __restrict frame,
                                                         const std::uint8_t* __restrict mean8,
                                                         const std::uint8_t* __restrict comparison,
                                                         std::uint8_t* __restrict contrast,
                                                         std::size_t n) {
  std::uint8_t best = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t d = difference<P>(frame[i], mean8[i]);
    if constexpr (Store) contrast[i] = d;
    const std::uint8_t key = WithComparison ? sub_sat(d, comparison[i]) : d;
    best = key > best ? key : best;
  }
  return best;
}

// Picks the instance by whether a comparison row is given, so the loop never tests the pointer per
// pixel.
template <ContrastPolarity P, bool Store = true>
[[gnu::always_inline]] inline std::uint8_t contrast_span_any(const std::uint8_t* frame,
                                                             const std::uint8_t* mean8,
                                                             const std::uint8_t* comparison,
                                                             std::uint8_t* contrast,
                                                             std::size_t n) {
  if (comparison != nullptr) return contrast_span<P, true, Store>(frame, mean8, comparison, contrast, n);
  return contrast_span<P, false, Store>(frame, mean8, nullptr, contrast, n);
}

}  // namespace

// Writes one full row of n contrast bytes, zero outside columns begin..end-1, and returns the
// largest key inside them; frame, mean8, comparison and contrast are all indexed by the same
// column.
TESSORY_CLONES
std::uint8_t contrast_row(ContrastPolarity polarity, const std::uint8_t* frame,
                          const std::uint8_t* mean8, const std::uint8_t* comparison,
                          std::uint8_t* contrast, std::size_t begin, std::size_t end,
                          std::size_t n) {
  // An empty or inverted range leaves the whole row zeroed and reports key 0.
  if (begin >= end) {
    std::memset(contrast, 0, n);
    return 0;
  }
  if (begin > 0) std::memset(contrast, 0, begin);
  if (end < n) std::memset(contrast + end, 0, n - end);
  // The comparison row is offset like the others, so element i of every span refers to the same
  // column.
  const std::uint8_t* cmp = comparison != nullptr ? comparison + begin : nullptr;
  const std::size_t len = end - begin;
  switch (polarity) {
    case ContrastPolarity::DetectLight:
      return contrast_span_any<ContrastPolarity::DetectLight>(frame + begin, mean8 + begin, cmp,
                                                              contrast + begin, len);
    case ContrastPolarity::DetectDark:
      return contrast_span_any<ContrastPolarity::DetectDark>(frame + begin, mean8 + begin, cmp,
                                                             contrast + begin, len);
    case ContrastPolarity::DetectAbsDiff:
      break;
  }
  // DetectAbsDiff, and any polarity value outside the three, reaches this call after the switch.
  return contrast_span_any<ContrastPolarity::DetectAbsDiff>(frame + begin, mean8 + begin, cmp,
                                                            contrast + begin, len);
}

// The same largest key that contrast_row would return for begin..end-1, computed without writing
// any contrast; 0 when the range is empty.
TESSORY_CLONES
std::uint8_t key_span_max(ContrastPolarity polarity, const std::uint8_t* frame,
                          const std::uint8_t* mean8, const std::uint8_t* comparison,
                          std::size_t begin, std::size_t end) {
  if (begin >= end) return 0;
  const std::uint8_t* cmp = comparison != nullptr ? comparison + begin : nullptr;
  const std::size_t len = end - begin;
  switch (polarity) {
    case ContrastPolarity::DetectLight:
      return contrast_span_any<ContrastPolarity::DetectLight, false>(frame + begin, mean8 + begin,
                                                                     cmp, nullptr, len);
    case ContrastPolarity::DetectDark:
      return contrast_span_any<ContrastPolarity::DetectDark, false>(frame + begin, mean8 + begin,
                                                                    cmp, nullptr, len);
    case ContrastPolarity::DetectAbsDiff:
      break;
  }
  return contrast_span_any<ContrastPolarity::DetectAbsDiff, false>(frame + begin, mean8 + begin, cmp,
                                                                   nullptr, len);
}

// For a band of `rows` rounded-mean rows stored back to back, n bytes each, writes two bytes per
// tile of kQuietColumns columns, the last tile possibly narrower. These are a low and a high frame
// bound: any frame byte between them differs from every mean of the tile by at most `floor` in the
// polarity's direction.
TESSORY_CLONES
void quiet_bounds_band(ContrastPolarity polarity, const std::uint8_t* mean8, std::size_t n, std::size_t rows,
                       std::uint8_t floor, std::uint8_t* bounds) {
  // k counts tiles: bounds[2k] is the low bound of tile k and bounds[2k + 1] its high bound.
  for (std::size_t x = 0, k = 0; x < n; x += kQuietColumns, ++k) {
    std::uint8_t least = 255, most = 0;
    // A full tile reads one 64-byte vector per row starting at column x; a narrower last tile is
    // scanned byte by byte.
    if (n - x >= kQuietColumns) {
      // Down the rows in vectors, then across once.
      u8x64 lo = u8x64{} + least, hi = u8x64{} + most;
      for (std::size_t r = 0; r < rows; ++r) {
        u8x64 m;
        std::memcpy(&m, mean8 + r * n + x, sizeof m);
        lo = m < lo ? m : lo;
        hi = m > hi ? m : hi;
      }
      // The 64 lanes are reduced to the tile's least and most values once, after all rows.
      std::uint8_t los[sizeof lo], his[sizeof hi];
      std::memcpy(los, &lo, sizeof los);
      std::memcpy(his, &hi, sizeof his);
      for (std::size_t i = 0; i < sizeof los; ++i) {
        least = los[i] < least ? los[i] : least;
        most = his[i] > most ? his[i] : most;
      }
    } else {
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t i = x; i < n; ++i) {
          const std::uint8_t m = mean8[r * n + i];
          least = m < least ? m : least;
          most = m > most ? m : most;
        }
    }
    // Lighter than the rounded mean by at most the floor, darker by at most
    // the floor, or both.
    const std::uint8_t hi = least > 255 - floor ? 255 : static_cast<std::uint8_t>(least + floor);
    // Example: a tile with means 100..110 and floor 30 gives bounds 80 and 130 for DetectAbsDiff.
    // DetectLight drops the low bound to 0 and DetectDark lifts the high bound to 255, since those
    // polarities see no contrast in that direction. The saturating forms keep both bounds within
    // 0..255.
    bounds[2 * k] = polarity == ContrastPolarity::DetectLight ? 0 : sub_sat(most, floor);
    bounds[2 * k + 1] = polarity == ContrastPolarity::DetectDark ? 255 : hi;
  }
}

namespace {

// Whether every value of the tiles of a frame row (of n columns, at least
// kQuietColumns) that columns begin..end-1 cross lies within their quiet
// bounds. A last tile narrower than a vector is read with the columns before
// it, which its bounds can then only reject. Built from minima, maxima and
// differences only (see Cut below).
[[gnu::always_inline]] inline bool within_bounds(const std::uint8_t* frame, const std::uint8_t* bounds,
                                                 std::size_t begin, std::size_t end, std::size_t n) {
  // Each byte of `outside` turns non-zero once a frame byte in that lane lies above the high bound
  // or below the low bound of its tile; both differences are zero exactly when the byte lies
  // inside.
  u8x64 outside{};
  // Every tile that the span touches is tested whole, columns outside the span included, so a span
  // can be judged loud by a byte it does not cover, but never quiet when one of its own bytes is
  // out of bounds.
  for (std::size_t k = begin / kQuietColumns; k <= (end - 1) / kQuietColumns; ++k) {
    const std::size_t x = std::min(k * kQuietColumns, n - kQuietColumns);
    u8x64 f;
    std::memcpy(&f, frame + x, sizeof f);
    const u8x64 los = u8x64{} + bounds[2 * k], his = u8x64{} + bounds[2 * k + 1];
    outside |= ((f > his ? f : his) - his) | (los - (f < los ? f : los));
  }
  // The vector is reduced by OR-ing its 64-bit words instead of testing it lane by lane.
  std::uint64_t words[sizeof outside / sizeof(std::uint64_t)];
  std::memcpy(words, &outside, sizeof words);
  std::uint64_t any = 0;
  for (const std::uint64_t w : words) any |= w;
  return any == 0;
}

// Sets out[r] to the largest key of each regular row's span; a row whose span is not regular keeps
// whatever out[r] held. Frame rows lie frame_stride apart, while mean8 and comparison rows are
// packed n bytes apart and at_floor and quiet hold one byte per row.
template <ContrastPolarity P>
[[gnu::always_inline]] inline void row_keys_of(const std::uint8_t* frame, std::ptrdiff_t frame_stride,
                                               const std::uint8_t* mean8, const std::uint8_t* comparison,
                                               const std::uint8_t* at_floor, std::uint8_t floor,
                                               const std::uint8_t* bounds, std::size_t bounds_stride,
                                               std::uint8_t* quiet, std::size_t round, const Span* spans,
                                               std::size_t n, std::size_t rows, std::uint8_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const Span& s = spans[r];
    if (!s.regular) continue;
    if (s.begin >= s.end) {
      out[r] = 0;
      continue;
    }
    const std::uint8_t* f = frame + static_cast<std::ptrdiff_t>(r) * frame_stride + s.begin;
    const std::uint8_t* m = mean8 + r * n + s.begin;
    const std::size_t len = s.end - s.begin;
    // A row found quiet is retested on every call; any other row is tested only when r + round is
    // a multiple of 32. As round advances, each loud row is tested once in 32 rounds, and the rows
    // tested are staggered through the band: round 5 tests loud rows 27 and 59.
    if (bounds != nullptr && (quiet[r] != 0 || (r + round) % 32 == 0)) {
      // One bounds row of bounds_stride bytes serves each group of kQuietRows rows; the frame
      // pointer goes back to column 0 because within_bounds indexes by column.
      quiet[r] = within_bounds(f - s.begin, bounds + r / kQuietRows * bounds_stride, s.begin, s.end, n);
      // A quiet row gets key 0 without reading its means or levels; this equals the full
      // computation when every comparison level in the row is at least the floor the bounds were
      // made with.
      if (quiet[r] != 0) {
        out[r] = 0;
        continue;
      }
    }
    // These are three routes to the same key. Without a comparison row it is the plain contrast
    // maximum. A row flagged in at_floor is treated as having the floor as its level everywhere,
    // so the floor is subtracted once from the maximum, since a constant saturating subtraction
    // keeps the order (maximum 45 and floor 30 give 15). Otherwise each pixel subtracts its own
    // level.
    if (comparison == nullptr)
      out[r] = contrast_span<P, false, false>(f, m, nullptr, nullptr, len);
    else if (at_floor[r] != 0)
      out[r] = sub_sat(contrast_span<P, false, false>(f, m, nullptr, nullptr, len), floor);
    else
      out[r] = contrast_span<P, true, false>(f, m, comparison + r * n + s.begin, nullptr, len);
  }
}

}  // namespace

TESSORY_CLONES
void row_keys(ContrastPolarity polarity, const std::uint8_t* frame, std::ptrdiff_t frame_stride,
              const std::uint8_t* mean8, const std::uint8_t* comparison, const std::uint8_t* at_floor,
              std::uint8_t floor, const std::uint8_t* bounds, std::size_t bounds_stride, std::uint8_t* quiet,
              std::size_t round, const Span* spans, std::size_t n, std::size_t rows, std::uint8_t* out) {
  switch (polarity) {
    case ContrastPolarity::DetectLight:
      return row_keys_of<ContrastPolarity::DetectLight>(frame, frame_stride, mean8, comparison, at_floor, floor,
                                                        bounds, bounds_stride, quiet, round, spans, n, rows, out);
    case ContrastPolarity::DetectDark:
      return row_keys_of<ContrastPolarity::DetectDark>(frame, frame_stride, mean8, comparison, at_floor, floor,
                                                       bounds, bounds_stride, quiet, round, spans, n, rows, out);
    case ContrastPolarity::DetectAbsDiff:
      break;
  }
  row_keys_of<ContrastPolarity::DetectAbsDiff>(frame, frame_stride, mean8, comparison, at_floor, floor, bounds,
                                               bounds_stride, quiet, round, spans, n, rows, out);
}

// Raises every value to at least floor in place and returns the row's largest value, which is
// never below floor, even for an empty row.
TESSORY_CLONES
std::uint8_t raise_floor_row(std::uint8_t* __restrict values, std::size_t n, std::uint8_t floor) {
  std::uint8_t best = floor;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t v = values[i] < floor ? floor : values[i];
    values[i] = v;
    best = v > best ? v : best;
  }
  return best;
}

// The largest key of a stored contrast row: the contrast less the comparison level, saturating at
// 0, or the plain contrast when no comparison row is given.
TESSORY_CLONES
std::uint8_t key_row_max(const std::uint8_t* __restrict contrast,
                         const std::uint8_t* __restrict comparison, std::size_t n) {
  std::uint8_t best = 0;
  if (comparison == nullptr) {
    for (std::size_t i = 0; i < n; ++i) best = contrast[i] > best ? contrast[i] : best;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t key = sub_sat(contrast[i], comparison[i]);
      best = key > best ? key : best;
    }
  }
  return best;
}

// Returns the first column whose key equals `key`, or n when none does.
TESSORY_CLONES
std::size_t key_find(const std::uint8_t* __restrict contrast, const std::uint8_t* __restrict comparison,
                     std::size_t n, std::uint8_t key) {
  // Whole chunks are tested at once; only the one that holds the key is
  // searched pixel by pixel.
  constexpr std::size_t kChunk = 64;
  const auto key_at = [&](std::size_t i) {
    return comparison == nullptr ? contrast[i] : sub_sat(contrast[i], comparison[i]);
  };
  std::size_t x = 0;
  // Example: with n 150 and the key at column 130, chunks 0..63 and 64..127 miss, and the loop
  // stops at x 128 because a third chunk would pass n; the tail scan then returns 130. After a hit
  // the scan restarts at the chunk's first column, so the first match is still the one returned.
  for (; x + kChunk <= n; x += kChunk) {
    std::uint8_t hit = 0;
    for (std::size_t i = x; i < x + kChunk; ++i) hit |= key_at(i) == key;
    if (hit != 0) break;
  }
  for (; x < n; ++x)
    if (key_at(x) == key) return x;
  return n;
}

namespace {

// The same on vectors (through references: vectors wider than the baseline
// build's registers are not passed by value).
template <ContrastPolarity P>
[[gnu::always_inline]] inline void difference(const u8x64& f, const u8x64& m, u8x64& out) {
  // With hi the larger of the two, hi - m is the lighter excess and hi - f the darker one, each 0
  // where the other side is larger; hi minus the smaller is the absolute difference, so each
  // matches the scalar form byte for byte.
  const u8x64 hi = f > m ? f : m;
  if constexpr (P == ContrastPolarity::DetectLight) out = hi - m;
  if constexpr (P == ContrastPolarity::DetectDark) out = hi - f;
  if constexpr (P == ContrastPolarity::DetectAbsDiff) out = hi - (f < m ? f : m);
}

// Bytes below the cut as 0: the mask is 0 - min(v - min(v, cut - 1), 1),
// with no comparison, since builds whose registers are narrower than the
// vector turn comparisons (not minima) into scalar code. The compiler is not
// told what `ones` holds, so that it cannot turn that back into one.
struct Cut {
  // below holds cut - 1, so that v - min(v, below) is at least 1 exactly when v reaches the cut; a
  // cut of 0 would wrap to 255, so below takes 0 and keep_all sets every mask bit instead.
  explicit Cut(std::uint8_t cut) {
    const std::uint8_t below_cut = cut == 0 ? 0 : static_cast<std::uint8_t>(cut - 1);
    const std::uint8_t all = cut == 0 ? 255 : 0;
    const std::uint8_t one = 1;
    below = u8x64{} + below_cut;
    keep_all = u8x64{} + all;
    ones = u8x64{} + one;
    asm("" : "+m"(ones));
  }
  [[gnu::always_inline]] void apply(u8x64& v) const {
    const u8x64 excess = v - (v < below ? v : below);
    // Example with cut 30: below is 29; v 30 gives excess 1 and mask 255, so 30 is kept; v 29
    // gives excess 0 and mask 0, so it becomes 0, just as the scalar d < cut ? 0 : d does.
    v &= (u8x64{} - (excess < ones ? excess : ones)) | keep_all;
  }
  u8x64 below, keep_all, ones;
};

// Writes the contrast of each of `rows` rows, with values below the cut set to 0; frame, mean and
// output are each addressed through their own stride.
template <ContrastPolarity P>
[[gnu::always_inline]] inline void cut_contrast_rows(const std::uint8_t* frame, std::ptrdiff_t frame_stride,
                                                     std::size_t frame_bytes, const std::uint8_t* mean8,
                                                     std::ptrdiff_t mean8_stride, std::size_t mean8_bytes,
                                                     std::uint8_t cut, std::uint8_t* out,
                                                     std::ptrdiff_t out_stride, std::size_t n, std::size_t rows) {
  const Cut cuts(cut);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t fo = r * static_cast<std::size_t>(frame_stride);
    const std::size_t mo = r * static_cast<std::size_t>(mean8_stride);
    std::uint8_t* o = out + static_cast<std::ptrdiff_t>(r) * out_stride;
    std::size_t x = 0;
    // A vector is loaded only while its 64 bytes fit within frame_bytes and mean8_bytes counted
    // from each image's start, so vector reads never leave either buffer, even on the last row;
    // the remaining columns take the scalar loop, which gives the same values.
    for (; x < n && fo + x + 64 <= frame_bytes && mo + x + 64 <= mean8_bytes; x += 64) {
      u8x64 f, m, d;
      std::memcpy(&f, frame + fo + x, sizeof f);
      std::memcpy(&m, mean8 + mo + x, sizeof m);
      difference<P>(f, m, d);
      cuts.apply(d);
      std::memcpy(o + x, &d, sizeof d);
    }
    for (; x < n; ++x) {
      const std::uint8_t d = difference<P>(frame[fo + x], mean8[mo + x]);
      o[x] = d < cut ? 0 : d;
    }
  }
}

// The largest of n keys, each the contrast less the comparison level saturating at 0 when
// WithComparison is set.
template <bool WithComparison>
[[gnu::always_inline]] inline std::uint8_t block_max(const std::uint8_t* __restrict contrast,
                                                     const std::uint8_t* __restrict comparison,
                                                     std::size_t n) {
  std::uint8_t best = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t key = WithComparison ? sub_sat(contrast[i], comparison[i]) : contrast[i];
    best = key > best ? key : best;
  }
  return best;
}

// For each of `rows` rows, writes one maximum per kSearchBlock columns, block b at maxima[b]; a
// row of n columns therefore fills n / kSearchBlock bytes, rounded up.
template <bool WithComparison>
[[gnu::always_inline]] inline void block_maxima_rows(const std::uint8_t* contrast, std::ptrdiff_t cs,
                                                     const std::uint8_t* comparison, std::ptrdiff_t ks,
                                                     std::size_t n, std::size_t rows,
                                                     std::uint8_t* maxima, std::ptrdiff_t ms) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* c = contrast + static_cast<std::ptrdiff_t>(r) * cs;
    const std::uint8_t* k = WithComparison ? comparison + static_cast<std::ptrdiff_t>(r) * ks : nullptr;
    std::uint8_t* out = maxima + static_cast<std::ptrdiff_t>(r) * ms;
    std::size_t x = 0, b = 0;
    // Whole blocks with a fixed count, which the compiler unrolls into vectors.
    for (; x + kSearchBlock <= n; x += kSearchBlock, ++b)
      out[b] = block_max<WithComparison>(c + x, WithComparison ? k + x : nullptr, kSearchBlock);
    // A narrower last block still gets its own maximum.
    if (x < n) out[b] = block_max<WithComparison>(c + x, WithComparison ? k + x : nullptr, n - x);
  }
}

}  // namespace

TESSORY_CLONES
void cut_contrast_rect(ContrastPolarity polarity, const std::uint8_t* frame, std::ptrdiff_t frame_stride,
                       std::size_t frame_bytes, const std::uint8_t* mean8, std::ptrdiff_t mean8_stride,
                       std::size_t mean8_bytes, std::uint8_t cut, std::uint8_t* out, std::ptrdiff_t out_stride,
                       std::size_t n, std::size_t rows) {
  switch (polarity) {
    case ContrastPolarity::DetectLight:
      return cut_contrast_rows<ContrastPolarity::DetectLight>(frame, frame_stride, frame_bytes, mean8,
                                                              mean8_stride, mean8_bytes, cut, out, out_stride,
                                                              n, rows);
    case ContrastPolarity::DetectDark:
      return cut_contrast_rows<ContrastPolarity::DetectDark>(frame, frame_stride, frame_bytes, mean8,
                                                             mean8_stride, mean8_bytes, cut, out, out_stride,
                                                             n, rows);
    case ContrastPolarity::DetectAbsDiff:
      break;
  }
  cut_contrast_rows<ContrastPolarity::DetectAbsDiff>(frame, frame_stride, frame_bytes, mean8, mean8_stride,
                                                     mean8_bytes, cut, out, out_stride, n, rows);
}

namespace {

// Block maxima of keys computed straight from frame and mean, with no stored contrast; only
// columns begin..end-1 count, and a block holding none of them gets 0.
template <ContrastPolarity P, bool WithComparison>
[[gnu::always_inline]] inline void row_block_keys_of(const std::uint8_t* frame, const std::uint8_t* mean8,
                                                     const std::uint8_t* comparison, std::size_t begin,
                                                     std::size_t end, std::size_t n, std::uint8_t* maxima) {
  for (std::size_t x = 0, b = 0; x < n; x += kSearchBlock, ++b) {
    // The block is clipped to the span, lo taking the later start and hi the earlier end: for a
    // block starting at x 32 and ending at 64, with span 40..99, lo is 40 and hi is 64, so the key
    // covers columns 40..63 only.
    const std::size_t lo = x > begin ? x : begin;
    // The last block ends at n even when it is narrower than kSearchBlock.
    const std::size_t block_end = n - x < kSearchBlock ? n : x + kSearchBlock;
    const std::size_t hi = block_end < end ? block_end : end;
    if (lo >= hi) {
      maxima[b] = 0;
    } else if (hi - lo == kSearchBlock) {
      // A whole block with a fixed count, which the compiler unrolls into vectors.
      maxima[b] = contrast_span<P, WithComparison, false>(frame + lo, mean8 + lo,
                                                          WithComparison ? comparison + lo : nullptr,
                                                          nullptr, kSearchBlock);
    } else {
      maxima[b] = contrast_span<P, WithComparison, false>(frame + lo, mean8 + lo,
                                                          WithComparison ? comparison + lo : nullptr,
                                                          nullptr, hi - lo);
    }
  }
}

template <ContrastPolarity P>
[[gnu::always_inline]] inline void row_block_keys_any(const std::uint8_t* frame, const std::uint8_t* mean8,
                                                      const std::uint8_t* comparison, std::size_t begin,
                                                      std::size_t end, std::size_t n, std::uint8_t* maxima) {
  if (comparison != nullptr)
    row_block_keys_of<P, true>(frame, mean8, comparison, begin, end, n, maxima);
  else
    row_block_keys_of<P, false>(frame, mean8, nullptr, begin, end, n, maxima);
}

}  // namespace

// Block keys by polarity for columns begin..end-1 of one row; DetectAbsDiff and any other value
// take the call after the switch.
TESSORY_CLONES
void row_block_keys(ContrastPolarity polarity, const std::uint8_t* frame, const std::uint8_t* mean8,
                    const std::uint8_t* comparison, std::size_t begin, std::size_t end, std::size_t n,
                    std::uint8_t* maxima) {
  switch (polarity) {
    case ContrastPolarity::DetectLight:
      return row_block_keys_any<ContrastPolarity::DetectLight>(frame, mean8, comparison, begin, end, n,
                                                               maxima);
    case ContrastPolarity::DetectDark:
      return row_block_keys_any<ContrastPolarity::DetectDark>(frame, mean8, comparison, begin, end, n,
                                                              maxima);
    case ContrastPolarity::DetectAbsDiff:
      break;
  }
  row_block_keys_any<ContrastPolarity::DetectAbsDiff>(frame, mean8, comparison, begin, end, n, maxima);
}

// Block maxima over stored contrast rows; a null comparison selects the plain-contrast instance,
// which never reads the comparison stride.
TESSORY_CLONES
void block_key_maxima(const std::uint8_t* contrast, std::ptrdiff_t contrast_stride,
                      const std::uint8_t* comparison, std::ptrdiff_t comparison_stride, std::size_t n,
                      std::size_t rows, std::uint8_t* maxima, std::ptrdiff_t maxima_stride) {
  if (comparison != nullptr)
    block_maxima_rows<true>(contrast, contrast_stride, comparison, comparison_stride, n, rows, maxima,
                            maxima_stride);
  else
    block_maxima_rows<false>(contrast, contrast_stride, nullptr, 0, n, rows, maxima, maxima_stride);
}

}  // namespace tessory::detail

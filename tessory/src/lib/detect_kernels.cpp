#include "lib/detect_kernels.hpp"

#include <cstring>

#include "lib/clones.hpp"
#include "lib/pixel_math.hpp"

namespace tessory::detail {
namespace {

using shared_types::ContrastPolarity;

typedef std::uint8_t u8x64 __attribute__((vector_size(64)));
typedef std::uint8_t u8x32 __attribute__((vector_size(32)));
typedef std::uint8_t u8x16 __attribute__((vector_size(16)));

template <ContrastPolarity P>
[[gnu::always_inline]] inline std::uint8_t difference(std::uint8_t f, std::uint8_t m) {
  if constexpr (P == ContrastPolarity::DetectLight) return sub_sat(f, m);
  if constexpr (P == ContrastPolarity::DetectDark) return sub_sat(m, f);
  return abs_diff(f, m);
}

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

TESSORY_CLONES
std::uint8_t contrast_row(ContrastPolarity polarity, const std::uint8_t* frame,
                          const std::uint8_t* mean8, const std::uint8_t* comparison,
                          std::uint8_t* contrast, std::size_t begin, std::size_t end,
                          std::size_t n) {
  if (begin >= end) {
    std::memset(contrast, 0, n);
    return 0;
  }
  std::memset(contrast, 0, begin);
  std::memset(contrast + end, 0, n - end);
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
  return contrast_span_any<ContrastPolarity::DetectAbsDiff>(frame + begin, mean8 + begin, cmp,
                                                            contrast + begin, len);
}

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

template <ContrastPolarity P>
[[gnu::always_inline]] inline void contrast_rows(const std::uint8_t* frame, std::ptrdiff_t frame_stride,
                                                 const std::uint8_t* mean8, std::ptrdiff_t mean8_stride,
                                                 std::uint8_t* out, std::ptrdiff_t out_stride, std::size_t n,
                                                 std::size_t rows) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* __restrict f = frame + static_cast<std::ptrdiff_t>(r) * frame_stride;
    const std::uint8_t* __restrict m = mean8 + static_cast<std::ptrdiff_t>(r) * mean8_stride;
    std::uint8_t* __restrict o = out + static_cast<std::ptrdiff_t>(r) * out_stride;
    for (std::size_t i = 0; i < n; ++i) o[i] = difference<P>(f[i], m[i]);
  }
}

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
    if (x < n) out[b] = block_max<WithComparison>(c + x, WithComparison ? k + x : nullptr, n - x);
  }
}

}  // namespace

TESSORY_CLONES
void contrast_rect(ContrastPolarity polarity, const std::uint8_t* frame, std::ptrdiff_t frame_stride,
                   const std::uint8_t* mean8, std::ptrdiff_t mean8_stride, std::uint8_t* out,
                   std::ptrdiff_t out_stride, std::size_t n, std::size_t rows) {
  switch (polarity) {
    case ContrastPolarity::DetectLight:
      return contrast_rows<ContrastPolarity::DetectLight>(frame, frame_stride, mean8, mean8_stride, out,
                                                          out_stride, n, rows);
    case ContrastPolarity::DetectDark:
      return contrast_rows<ContrastPolarity::DetectDark>(frame, frame_stride, mean8, mean8_stride, out,
                                                         out_stride, n, rows);
    case ContrastPolarity::DetectAbsDiff:
      break;
  }
  contrast_rows<ContrastPolarity::DetectAbsDiff>(frame, frame_stride, mean8, mean8_stride, out, out_stride,
                                                 n, rows);
}

namespace {

template <ContrastPolarity P, bool WithComparison>
[[gnu::always_inline]] inline void contrast_blocks_of(const std::uint8_t* frame, const std::uint8_t* mean8,
                                                      const std::uint8_t* comparison, std::size_t begin,
                                                      std::size_t end, std::size_t n, std::uint8_t* contrast,
                                                      std::uint8_t* maxima) {
  for (std::size_t x = 0, b = 0; x < n; x += kSearchBlock, ++b) {
    const std::size_t lo = x > begin ? x : begin;
    const std::size_t block_end = n - x < kSearchBlock ? n : x + kSearchBlock;
    const std::size_t hi = block_end < end ? block_end : end;
    if (lo >= hi) {
      maxima[b] = 0;
    } else if (hi - lo == kSearchBlock) {
      // A whole block with a fixed count, which the compiler unrolls into vectors.
      maxima[b] = contrast_span<P, WithComparison, true>(frame + lo, mean8 + lo,
                                                         WithComparison ? comparison + lo : nullptr,
                                                         contrast + lo, kSearchBlock);
    } else {
      maxima[b] = contrast_span<P, WithComparison, true>(frame + lo, mean8 + lo,
                                                         WithComparison ? comparison + lo : nullptr,
                                                         contrast + lo, hi - lo);
    }
  }
}

template <ContrastPolarity P>
[[gnu::always_inline]] inline void contrast_blocks_any(const std::uint8_t* frame, const std::uint8_t* mean8,
                                                       const std::uint8_t* comparison, std::size_t begin,
                                                       std::size_t end, std::size_t n, std::uint8_t* contrast,
                                                       std::uint8_t* maxima) {
  if (comparison != nullptr)
    contrast_blocks_of<P, true>(frame, mean8, comparison, begin, end, n, contrast, maxima);
  else
    contrast_blocks_of<P, false>(frame, mean8, nullptr, begin, end, n, contrast, maxima);
}

// The largest lane, by halving: each step folds the upper half onto the lower.
[[gnu::always_inline]] inline std::uint8_t horizontal_max(const u8x32& v) {
  u8x16 a, b;
  std::memcpy(&a, &v, 16);
  std::memcpy(&b, reinterpret_cast<const char*>(&v) + 16, 16);
  a = a > b ? a : b;
  b = __builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  a = a > b ? a : b;
  b = __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3);
  a = a > b ? a : b;
  b = __builtin_shufflevector(a, a, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1);
  a = a > b ? a : b;
  b = __builtin_shufflevector(a, a, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0);
  a = a > b ? a : b;
  return a[0];
}

}  // namespace

TESSORY_CLONES
void contrast_row_blocks(ContrastPolarity polarity, const std::uint8_t* frame, const std::uint8_t* mean8,
                         const std::uint8_t* comparison, std::size_t begin, std::size_t end, std::size_t n,
                         std::uint8_t* contrast, std::uint8_t* maxima) {
  if (begin >= end) {
    std::memset(contrast, 0, n);
  } else {
    std::memset(contrast, 0, begin);
    std::memset(contrast + end, 0, n - end);
  }
  switch (polarity) {
    case ContrastPolarity::DetectLight:
      return contrast_blocks_any<ContrastPolarity::DetectLight>(frame, mean8, comparison, begin, end, n,
                                                                contrast, maxima);
    case ContrastPolarity::DetectDark:
      return contrast_blocks_any<ContrastPolarity::DetectDark>(frame, mean8, comparison, begin, end, n,
                                                               contrast, maxima);
    case ContrastPolarity::DetectAbsDiff:
      break;
  }
  contrast_blocks_any<ContrastPolarity::DetectAbsDiff>(frame, mean8, comparison, begin, end, n, contrast,
                                                       maxima);
}

TESSORY_CLONES
void take_window(std::uint8_t* rect, std::ptrdiff_t rect_stride, std::size_t offset, std::size_t width,
                 std::size_t rows, std::uint8_t cut, std::uint8_t* out, std::ptrdiff_t out_stride) {
  // 32-byte vectors, native to the AVX2 and AVX-512 builds. The lane masks
  // of a row's last vector come from a window over ones then zeros, and
  // "at least cut" is "not 0 after subtracting cut - 1 with saturation":
  // equality and unsigned minima exist for bytes in every instruction set,
  // unsigned comparisons do not.
  static constexpr std::uint8_t kOnesThenZeros[64] = {
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  const std::uint8_t below_cut = cut == 0 ? 0 : static_cast<std::uint8_t>(cut - 1);
  const std::uint8_t all = cut == 0 ? 255 : 0;
  const u8x32 below = u8x32{} + below_cut;
  const u8x32 keep_all = u8x32{} + all;
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* p = rect + static_cast<std::ptrdiff_t>(r) * rect_stride + offset;
    std::uint8_t* o = out + static_cast<std::ptrdiff_t>(r) * out_stride;
    for (std::size_t x = 0; x < width; x += 32) {
      const std::size_t left = width - x < 32 ? width - x : 32;
      u8x32 inside, v;
      std::memcpy(&inside, kOnesThenZeros + 32 - left, sizeof inside);
      std::memcpy(&v, p + x, sizeof v);
      const u8x32 excess = v - (v < below ? v : below);
      const u8x32 kept = v & (~reinterpret_cast<u8x32>(excess == 0) | keep_all) & inside;
      std::memcpy(o + x, &kept, sizeof kept);
      v &= ~inside;
      std::memcpy(p + x, &v, sizeof v);
    }
  }
}

TESSORY_CLONES
void rows_maxima(const std::uint8_t* values, std::size_t stride, std::size_t rows, std::uint8_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* p = values + r * stride;
    u8x32 m{};
    for (std::size_t x = 0; x < stride; x += 32) {
      u8x32 v;
      std::memcpy(&v, p + x, sizeof v);
      m = m > v ? m : v;
    }
    out[r] = horizontal_max(m);
  }
}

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

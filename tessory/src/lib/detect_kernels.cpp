#include "lib/detect_kernels.hpp"

#include <cstring>

#include "lib/clones.hpp"
#include "lib/pixel_math.hpp"

namespace tessory::detail {
namespace {

using shared_types::ContrastPolarity;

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

std::size_t key_find(const std::uint8_t* contrast, const std::uint8_t* comparison, std::size_t n,
                     std::uint8_t key) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t k = comparison == nullptr ? contrast[i] : sub_sat(contrast[i], comparison[i]);
    if (k == key) return i;
  }
  return n;
}

}  // namespace tessory::detail

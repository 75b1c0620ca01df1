// The fast kernels. Each loop works on whole vectors of pixels (GCC vector
// extensions); a row's last partial vector goes through the same vector code
// on a zero-padded copy, so every pixel sees exactly the same operations as
// in the scalar reference and the results match it bit for bit. Float code
// relies on -ffp-contract=off (no fused multiply-add) and no -ffast-math.
//
// Every kernel is built three times (target_clones): baseline x86-64,
// x86-64-v3 (AVX2) and x86-64-v4 (AVX-512); the loader picks one per
// processor. The helpers are always inlined so that each build gets its own
// copy of them for its instruction set.

#include "kernels.hpp"

#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace pixlane::detail {

namespace {

#define PIXLANE_INLINE inline __attribute__((always_inline))

typedef std::uint8_t u8x64 __attribute__((vector_size(64)));
typedef std::uint8_t u8x32 __attribute__((vector_size(32)));
typedef std::uint8_t u8x16 __attribute__((vector_size(16)));
typedef std::uint8_t u8x8 __attribute__((vector_size(8)));
typedef float f32x16 __attribute__((vector_size(64)));
typedef std::int32_t i32x16 __attribute__((vector_size(64)));
typedef std::uint32_t u32x16 __attribute__((vector_size(64)));

template <class V>
struct Lanes;
template <>
struct Lanes<u8x64> {
  using elem = std::uint8_t;
  static constexpr int n = 64;
};
template <>
struct Lanes<u8x16> {
  using elem = std::uint8_t;
  static constexpr int n = 16;
};
template <>
struct Lanes<f32x16> {
  using elem = float;
  static constexpr int n = 16;
};

// Loads `n` elements (a whole vector when n is the lane count); the missing
// lanes are 0.
template <class V, class T>
PIXLANE_INLINE V load(const T* p, int n) {
  V v{};
  if (n == Lanes<V>::n)
    std::memcpy(&v, p, sizeof v);
  else
    std::memcpy(&v, p, static_cast<std::size_t>(n) * sizeof(T));
  return v;
}

template <class V, class T>
PIXLANE_INLINE void store(T* p, V v, int n) {
  if (n == Lanes<V>::n)
    std::memcpy(p, &v, sizeof v);
  else
    std::memcpy(p, &v, static_cast<std::size_t>(n) * sizeof(T));
}

template <class T>
PIXLANE_INLINE T* row_at(T* base, std::ptrdiff_t stride, std::int32_t y) {
  using B = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
  return reinterpret_cast<T*>(reinterpret_cast<B*>(base) + y * stride);
}

// Rows laid end to end with no gap are handled as one long row.
struct Shape {
  std::int64_t w;
  std::int32_t h;
};
PIXLANE_INLINE Shape shape(std::int32_t w, std::int32_t h,
                           std::initializer_list<std::pair<std::ptrdiff_t, std::size_t>> strides) {
  for (auto [stride, elem] : strides)
    if (stride != static_cast<std::ptrdiff_t>(w * elem)) return {w, h};
  return {std::int64_t{w} * h, 1};
}

// body(y, x, n) for every row y and every run of L pixels starting at x;
// n = L except for a row's last run.
template <int L, class Body>
PIXLANE_INLINE void each_run(Shape s, Body&& body) {
  for (std::int32_t y = 0; y < s.h; ++y) {
    std::int64_t x = 0;
    for (; x + L <= s.w; x += L) body(y, x, L);
    if (x < s.w) body(y, x, static_cast<int>(s.w - x));
  }
}

// One float vector rounded to bytes by the reference's rule.
template <int Mode>
PIXLANE_INLINE u8x16 round_to_u8(f32x16 x) {
  const f32x16 zero{};
  x = x == x ? x : zero;  // NaN -> 0
  x = x > zero ? x : zero;
  x = x < 255.0f ? x : zero + 255.0f;
  i32x16 whole = __builtin_convertvector(x, i32x16);  // truncates; x is in 0..255
  const f32x16 frac = x - __builtin_convertvector(whole, f32x16);
  if constexpr (Mode == static_cast<int>(RoundMode::Financial)) {
    whole -= frac >= 0.5f;  // a true comparison is -1
  } else if constexpr (Mode != static_cast<int>(RoundMode::Zero)) {
    whole -= (frac > 0.5f) | ((frac == 0.5f) & ((whole & 1) != 0));
  }
  return __builtin_convertvector(whole, u8x16);
}

template <int Mode>
PIXLANE_INLINE void convert_f32_u8_mode(const float* s, std::ptrdiff_t ss, std::uint8_t* d,
                                        std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  each_run<16>(shape(w, h, {{ss, 4}, {sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    store(row_at(d, sd, y) + x, round_to_u8<Mode>(load<f32x16>(row_at(s, ss, y) + x, n)), n);
  });
}

PIXLANE_INLINE u8x8 halve(u8x16 v) {
  u8x8 a, b;
  std::memcpy(&a, &v, 8);
  std::memcpy(&b, reinterpret_cast<const char*>(&v) + 8, 8);
  return a > b ? a : b;
}
PIXLANE_INLINE u8x16 halve(u8x32 v) {
  u8x16 a, b;
  std::memcpy(&a, &v, 16);
  std::memcpy(&b, reinterpret_cast<const char*>(&v) + 16, 16);
  return a > b ? a : b;
}
PIXLANE_INLINE u8x32 halve(u8x64 v) {
  u8x32 a, b;
  std::memcpy(&a, &v, 32);
  std::memcpy(&b, reinterpret_cast<const char*>(&v) + 32, 32);
  return a > b ? a : b;
}
PIXLANE_INLINE std::uint8_t horizontal_max(u8x64 v) {
  const u8x8 m = halve(halve(halve(v)));
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = m[i] > r ? m[i] : r;
  return r;
}

}  // namespace

#define PIXLANE_CLONES \
  __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))

extern "C" {

PIXLANE_CLONES void pixlane_k_set_u8(std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w,
                                      std::int32_t h, std::uint8_t v) {
  const Shape s = shape(w, h, {{sd, 1}});
  for (std::int32_t y = 0; y < s.h; ++y) std::memset(row_at(d, sd, y), v, static_cast<std::size_t>(s.w));
}

PIXLANE_CLONES void pixlane_k_set_f32(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                                       float v) {
  const f32x16 vv = f32x16{} + v;
  each_run<16>(shape(w, h, {{sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    store(row_at(d, sd, y) + x, vv, n);
  });
}

PIXLANE_CLONES void pixlane_k_set_masked_u8(std::uint8_t* d, std::ptrdiff_t sd, const std::uint8_t* m,
                                             std::ptrdiff_t sm, std::int32_t w, std::int32_t h,
                                             std::uint8_t v) {
  const u8x64 vv = u8x64{} + v;
  each_run<64>(shape(w, h, {{sd, 1}, {sm, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    std::uint8_t* dp = row_at(d, sd, y) + x;
    const u8x64 mv = load<u8x64>(row_at(m, sm, y) + x, n);
    store(dp, mv != 0 ? vv : load<u8x64>(dp, n), n);
  });
}

PIXLANE_CLONES void pixlane_k_convert_u8_f32(const std::uint8_t* s, std::ptrdiff_t ss, float* d,
                                              std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  each_run<16>(shape(w, h, {{ss, 1}, {sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    store(row_at(d, sd, y) + x, __builtin_convertvector(load<u8x16>(row_at(s, ss, y) + x, n), f32x16), n);
  });
}

PIXLANE_CLONES void pixlane_k_convert_f32_u8(const float* s, std::ptrdiff_t ss, std::uint8_t* d,
                                              std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                                              int mode) {
  switch (static_cast<RoundMode>(mode)) {
    case RoundMode::Zero: convert_f32_u8_mode<0>(s, ss, d, sd, w, h); break;
    case RoundMode::Financial: convert_f32_u8_mode<2>(s, ss, d, sd, w, h); break;
    case RoundMode::Near:
    case RoundMode::HintAccurate: convert_f32_u8_mode<1>(s, ss, d, sd, w, h); break;
  }
}

PIXLANE_CLONES void pixlane_k_add_weighted_u8(const std::uint8_t* s, std::ptrdiff_t ss, float* a,
                                               std::ptrdiff_t sa, std::int32_t w, std::int32_t h,
                                               float alpha) {
  const float beta = 1.0f - alpha;
  each_run<16>(shape(w, h, {{ss, 1}, {sa, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    float* ap = row_at(a, sa, y) + x;
    const f32x16 src = __builtin_convertvector(load<u8x16>(row_at(s, ss, y) + x, n), f32x16);
    const f32x16 keep = load<f32x16>(ap, n) * beta;
    const f32x16 add = src * alpha;
    store(ap, keep + add, n);
  });
}

PIXLANE_CLONES void pixlane_k_add_weighted_f32(const float* s, std::ptrdiff_t ss, float* a,
                                                std::ptrdiff_t sa, std::int32_t w, std::int32_t h,
                                                float alpha) {
  const float beta = 1.0f - alpha;
  each_run<16>(shape(w, h, {{ss, 4}, {sa, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    float* ap = row_at(a, sa, y) + x;
    const f32x16 keep = load<f32x16>(ap, n) * beta;
    const f32x16 add = load<f32x16>(row_at(s, ss, y) + x, n) * alpha;
    store(ap, keep + add, n);
  });
}

PIXLANE_CLONES void pixlane_k_sqr_f32(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  each_run<16>(shape(w, h, {{sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    float* p = row_at(d, sd, y) + x;
    const f32x16 v = load<f32x16>(p, n);
    store(p, v * v, n);
  });
}

PIXLANE_CLONES void pixlane_k_sqrt_f32(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  // No generic vector square root: this plain loop is vectorised by the
  // compiler into the packed, correctly rounded instruction of each build.
  const Shape s = shape(w, h, {{sd, 4}});
  for (std::int32_t y = 0; y < s.h; ++y) {
    float* p = row_at(d, sd, y);
    for (std::int64_t x = 0; x < s.w; ++x) p[x] = __builtin_sqrtf(p[x]);
  }
}

PIXLANE_CLONES void pixlane_k_abs_f32(const float* s, std::ptrdiff_t ss, float* d, std::ptrdiff_t sd,
                                       std::int32_t w, std::int32_t h) {
  each_run<16>(shape(w, h, {{ss, 4}, {sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    const u32x16 bits = reinterpret_cast<u32x16>(load<f32x16>(row_at(s, ss, y) + x, n));
    store(row_at(d, sd, y) + x, reinterpret_cast<f32x16>(bits & 0x7fffffffu), n);
  });
}

PIXLANE_CLONES void pixlane_k_mul_c_f32(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                                         float c) {
  each_run<16>(shape(w, h, {{sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    float* p = row_at(d, sd, y) + x;
    store(p, load<f32x16>(p, n) * c, n);
  });
}

PIXLANE_CLONES void pixlane_k_sub_f32(const float* a, std::ptrdiff_t sa, const float* b,
                                       std::ptrdiff_t sb, float* d, std::ptrdiff_t sd, std::int32_t w,
                                       std::int32_t h) {
  each_run<16>(shape(w, h, {{sa, 4}, {sb, 4}, {sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    store(row_at(d, sd, y) + x,
          load<f32x16>(row_at(a, sa, y) + x, n) - load<f32x16>(row_at(b, sb, y) + x, n), n);
  });
}

PIXLANE_CLONES void pixlane_k_sub_sat_u8(const std::uint8_t* a, std::ptrdiff_t sa,
                                          const std::uint8_t* b, std::ptrdiff_t sb, std::uint8_t* d,
                                          std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  each_run<64>(shape(w, h, {{sa, 1}, {sb, 1}, {sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    const u8x64 av = load<u8x64>(row_at(a, sa, y) + x, n);
    const u8x64 bv = load<u8x64>(row_at(b, sb, y) + x, n);
    store(row_at(d, sd, y) + x, av - (av < bv ? av : bv), n);
  });
}

PIXLANE_CLONES void pixlane_k_abs_diff_u8(const std::uint8_t* a, std::ptrdiff_t sa,
                                           const std::uint8_t* b, std::ptrdiff_t sb, std::uint8_t* d,
                                           std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  each_run<64>(shape(w, h, {{sa, 1}, {sb, 1}, {sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    const u8x64 av = load<u8x64>(row_at(a, sa, y) + x, n);
    const u8x64 bv = load<u8x64>(row_at(b, sb, y) + x, n);
    store(row_at(d, sd, y) + x, (av > bv ? av : bv) - (av < bv ? av : bv), n);
  });
}

PIXLANE_CLONES void pixlane_k_compare_c_u8(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d,
                                            std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                                            std::uint8_t v, int greater) {
  const u8x64 vv = u8x64{} + v;
  each_run<64>(shape(w, h, {{ss, 1}, {sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    const u8x64 sv = load<u8x64>(row_at(s, ss, y) + x, n);
    // A true comparison is all ones, i.e. 255.
    store(row_at(d, sd, y) + x, reinterpret_cast<u8x64>(greater ? sv > vv : sv < vv), n);
  });
}

PIXLANE_CLONES void pixlane_k_threshold_val_u8(std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w,
                                                std::int32_t h, std::uint8_t t, std::uint8_t v,
                                                int greater) {
  const u8x64 tv = u8x64{} + t;
  const u8x64 vv = u8x64{} + v;
  each_run<64>(shape(w, h, {{sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    std::uint8_t* p = row_at(d, sd, y) + x;
    const u8x64 dv = load<u8x64>(p, n);
    store(p, (greater ? dv > tv : dv < tv) ? vv : dv, n);
  });
}

PIXLANE_CLONES void pixlane_k_max_index_u8(const std::uint8_t* s, std::ptrdiff_t ss, std::int32_t w,
                                            std::int32_t h, MaxIndex* out) {
  // A vector maximum per row; only a row that beats the best so far is
  // searched for its first maximum (padding lanes are 0, which never beats).
  int best = -1;
  MaxIndex result{};
  for (std::int32_t y = 0; y < h && best < 255; ++y) {
    const std::uint8_t* p = row_at(s, ss, y);
    u8x64 m{};
    std::int32_t x = 0;
    for (; x + 64 <= w; x += 64) {
      const u8x64 v = load<u8x64>(p + x, 64);
      m = m > v ? m : v;
    }
    if (x < w) {
      const u8x64 v = load<u8x64>(p + x, w - x);
      m = m > v ? m : v;
    }
    const int row_max = horizontal_max(m);
    if (row_max > best) {
      std::int32_t at = 0;
      while (p[at] != row_max) ++at;
      best = row_max;
      result = {static_cast<std::uint8_t>(row_max), at, y};
    }
  }
  *out = result;
}

PIXLANE_CLONES void pixlane_k_moment_sums_u8(const std::uint8_t* s, std::ptrdiff_t ss, std::int32_t w,
                                              std::int32_t h, MomentSums* out) {
  // Per row, sums of x^k * I in 64 bits over blocks of 4096 columns
  // (x^3 * 255 * 4096 < 2^64), moved to the block's column and then
  // weighted by powers of the row in 128 bits: every sum stays exact.
  constexpr std::int32_t kBlock = 4096;
  MomentSums& raw = *out;
  for (auto& r : raw)
    for (auto& v : r) v = 0;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* p = row_at(s, ss, y);
    unsigned __int128 row[4] = {};
    for (std::int32_t b = 0; b < w; b += kBlock) {
      const std::int32_t n = w - b < kBlock ? w - b : kBlock;
      std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (std::int32_t j = 0; j < n; ++j) {
        const std::uint64_t v = p[b + j];
        const std::uint64_t x = static_cast<std::uint64_t>(j);
        s0 += v;
        s1 += v * x;
        s2 += v * x * x;
        s3 += v * x * x * x;
      }
      const unsigned __int128 B = static_cast<unsigned>(b);
      row[0] += s0;
      row[1] += s1 + B * s0;
      row[2] += s2 + 2 * B * s1 + B * B * s0;
      row[3] += s3 + 3 * B * s2 + 3 * B * B * s1 + B * B * B * s0;
    }
    const unsigned __int128 Y = static_cast<unsigned>(y);
    for (int m = 0; m < 4; ++m) {
      unsigned __int128 yn = 1;
      for (int n = 0; m + n < 4; ++n, yn *= Y) raw[m][n] += yn * row[m];
    }
  }
}

}  // extern "C"

// Each clone under its own name, to run every build in tests.
#define PIXLANE_VARIANTS(k)                                                \
  extern "C" decltype(k) k##_baseline __asm__(#k ".default");              \
  extern "C" decltype(k) k##_v3 __asm__(#k ".arch_x86_64_v3");             \
  extern "C" decltype(k) k##_v4 __asm__(#k ".arch_x86_64_v4");

#define PIXLANE_ALL(X)                                                          \
  X(set_u8) X(set_f32) X(set_masked_u8) X(convert_u8_f32) X(convert_f32_u8)     \
  X(add_weighted_u8) X(add_weighted_f32) X(sqr_f32) X(sqrt_f32) X(abs_f32)      \
  X(mul_c_f32) X(sub_f32) X(sub_sat_u8) X(abs_diff_u8) X(compare_c_u8)          \
  X(threshold_val_u8) X(max_index_u8) X(moment_sums_u8)

#define PIXLANE_DECLARE(name) PIXLANE_VARIANTS(pixlane_k_##name)
PIXLANE_ALL(PIXLANE_DECLARE)

namespace {
#define PIXLANE_ENTRY(name) pixlane_k_##name,
constexpr Kernels kDispatched{PIXLANE_ALL(PIXLANE_ENTRY)};
#undef PIXLANE_ENTRY
#define PIXLANE_ENTRY(name) pixlane_k_##name##_baseline,
constexpr Kernels kBaseline{PIXLANE_ALL(PIXLANE_ENTRY)};
#undef PIXLANE_ENTRY
#define PIXLANE_ENTRY(name) pixlane_k_##name##_v3,
constexpr Kernels kV3{PIXLANE_ALL(PIXLANE_ENTRY)};
#undef PIXLANE_ENTRY
#define PIXLANE_ENTRY(name) pixlane_k_##name##_v4,
constexpr Kernels kV4{PIXLANE_ALL(PIXLANE_ENTRY)};
#undef PIXLANE_ENTRY

const Kernels* g_current = &kDispatched;
}  // namespace

const char* variant_name(Variant v) {
  switch (v) {
    case Variant::Dispatched: return "dispatched";
    case Variant::Baseline: return "baseline";
    case Variant::V3: return "x86-64-v3";
    case Variant::V4: return "x86-64-v4";
  }
  return "?";
}

bool variant_supported(Variant v) {
  __builtin_cpu_init();
  switch (v) {
    case Variant::Dispatched:
    case Variant::Baseline: return true;
    case Variant::V3: return __builtin_cpu_supports("x86-64-v3");
    case Variant::V4: return __builtin_cpu_supports("x86-64-v4");
  }
  return false;
}

const Kernels& kernels_for(Variant v) {
  switch (v) {
    case Variant::Dispatched: return kDispatched;
    case Variant::Baseline: return kBaseline;
    case Variant::V3: return kV3;
    case Variant::V4: return kV4;
  }
  return kDispatched;
}

const Kernels& kernels() { return *g_current; }
void use_kernels(Variant v) { g_current = &kernels_for(v); }

}  // namespace pixlane::detail

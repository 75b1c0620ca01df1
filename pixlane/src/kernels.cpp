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
#include "pixlane/pixel_rules.hpp"

#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace pixlane::detail {

namespace {

#define PIXLANE_INLINE inline __attribute__((always_inline))
#define PIXLANE_INLINE_LAMBDA __attribute__((always_inline))

// 32-byte vectors: native in the AVX2 and AVX-512 builds (comparisons of
// wider vectors than the hardware's are split into scalar code), two
// registers in the baseline build.
typedef std::uint8_t u8x64 __attribute__((vector_size(64)));
typedef std::uint8_t u8x32 __attribute__((vector_size(32)));
typedef std::uint8_t u8x16 __attribute__((vector_size(16)));
typedef std::uint8_t u8x8 __attribute__((vector_size(8)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef std::int32_t i32x8 __attribute__((vector_size(32)));
typedef std::uint32_t u32x16 __attribute__((vector_size(64)));
typedef std::uint32_t u32x8 __attribute__((vector_size(32)));
typedef std::uint64_t u64x8 __attribute__((vector_size(64)));
typedef std::uint64_t u64x4 __attribute__((vector_size(32)));

template <class V>
struct Lanes {
  static constexpr int n = sizeof(V) / sizeof(V{}[0]);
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

// Lanes of `a` where the mask is all ones, of `b` where it is 0. Written
// with bitwise operations: the ?: form of wide vectors is split into scalar
// code by the builds without AVX-512.
template <class V, class M>
PIXLANE_INLINE V select(M mask, V a, V b) {
  using U = decltype(reinterpret_cast<M>(a));
  return reinterpret_cast<V>((reinterpret_cast<U>(a) & mask) | (reinterpret_cast<U>(b) & ~mask));
}

// GCC 12 turns generic vector conversions between bytes and wider lanes
// into scalar code, while its loop vectoriser widens and narrows with the
// proper instructions. So the kernels that convert are plain loops over a
// row, with one pixel's operations written exactly as in the reference.

// One float rounded to a byte by the reference's rule.
template <int Mode>
PIXLANE_INLINE std::uint8_t round_to_u8(float x) {
  if constexpr (Mode == static_cast<int>(RoundMode::Near) ||
                Mode == static_cast<int>(RoundMode::HintAccurate)) {
    return rules::round_to_u8(x);
  } else if constexpr (Mode == static_cast<int>(RoundMode::Zero)) {
    return rules::truncate_to_u8(x);
  } else {
    static_assert(Mode == static_cast<int>(RoundMode::Financial));
    x = x > 0.0f ? x : 0.0f;  // NaN and negatives -> 0
    x = x < 255.0f ? x : 255.0f;
    const std::int32_t whole = static_cast<std::int32_t>(x);
    const float frac = x - static_cast<float>(whole);  // exact
    return static_cast<std::uint8_t>(whole + (frac >= 0.5f ? 1 : 0));
  }
}

template <int Mode>
PIXLANE_INLINE void convert_f32_u8_mode(const float* s, std::ptrdiff_t ss, std::uint8_t* d,
                                        std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  const Shape sh = shape(w, h, {{ss, 4}, {sd, 1}});
  for (std::int32_t y = 0; y < sh.h; ++y) {
    const float* sp = row_at(s, ss, y);
    std::uint8_t* dp = row_at(d, sd, y);
    for (std::int64_t x = 0; x < sh.w; ++x) dp[x] = round_to_u8<Mode>(sp[x]);
  }
}

// d := op(a, b) on byte images, 32 pixels at a time.
template <class Op>
PIXLANE_INLINE void zip_u8(const std::uint8_t* a, std::ptrdiff_t sa, const std::uint8_t* b,
                           std::ptrdiff_t sb, std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w,
                           std::int32_t h, Op op) {
  each_run<32>(shape(w, h, {{sa, 1}, {sb, 1}, {sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    store(row_at(d, sd, y) + x,
          op(load<u8x32>(row_at(a, sa, y) + x, n), load<u8x32>(row_at(b, sb, y) + x, n)), n);
  });
}

// run(holds) with the comparison `greater` names.
template <class Run>
PIXLANE_INLINE void with_comparison(int greater, Run run) {
  if (greater)
    run([](u8x32 a, u8x32 b) PIXLANE_INLINE_LAMBDA { return a > b; });
  else
    run([](u8x32 a, u8x32 b) PIXLANE_INLINE_LAMBDA { return a < b; });
}

PIXLANE_INLINE u8x16 halve(u8x32 v) {
  u8x16 a, b;
  std::memcpy(&a, &v, 16);
  std::memcpy(&b, reinterpret_cast<const char*>(&v) + 16, 16);
  return a > b ? a : b;
}
PIXLANE_INLINE std::uint8_t horizontal_max(u8x32 v) {
  const u8x16 m = halve(v);
  std::uint8_t r = 0;
  for (int i = 0; i < 16; ++i) r = m[i] > r ? m[i] : r;
  return r;
}

// The first column of a row holding `value`, which the row must hold:
// whole vectors compared at once, then the one that holds it searched.
PIXLANE_INLINE std::int32_t first_equal(const std::uint8_t* p, std::int32_t w, std::uint8_t value) {
  const u8x32 vv = u8x32{} + value;
  std::int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const u64x4 eq = reinterpret_cast<u64x4>(load<u8x32>(p + x, 32) == vv);
    if ((eq[0] | eq[1] | eq[2] | eq[3]) != 0) break;
  }
  while (p[x] != value) ++x;
  return x;
}

// Image moments, summed exactly. A tile of up to kMomentTileRows rows and
// kMomentTileCols columns is summed in 32-bit lanes, a block of columns at a
// time, with no multiplication per pixel: going up the rows from the tile's
// last, running sums A0 += I, A1 += A0, A2 += A1, A3 += A2 leave in each
// column A_k = sum over rows of C(yl + k, k) * I (yl the row within the
// tile), from which the power sums in yl follow by a fixed integer
// recurrence. One load holds the columns of four lane groups: lane j of group
// g is column 4j + g, its byte taken out by shift and mask (see above on
// conversions). Only what the moments up to order 3 need is kept per group:
// A0 and A1, and for A2 and A3 the sums over the groups (with the group's
// offset as weight for A2, which the first-order column moment needs).
// Bounds with 64 rows: A1 <= 255 * C(65, 2), the A2 sums <= 6 * 255 *
// C(66, 3) and the A3 sum <= 4 * 255 * C(67, 4), all below 2^32; the tile's
// sums, with columns up to 4096, stay below 2^64.
//
// A block is 32 columns (eleven 8-lane accumulators, which fit the sixteen
// registers of AVX2) or, where 16-lane registers exist, 64 columns.
constexpr std::int32_t kMomentTileRows = 64;
constexpr std::int32_t kMomentTileCols = 4096;

template <class Bytes, class Lanes, class Wide>
struct MomentBlock {
  static constexpr int width = sizeof(Bytes);
  static constexpr int lanes = sizeof(Lanes) / 4;
};
using NarrowMoments = MomentBlock<u8x32, u32x8, u64x4>;
using WideMoments = MomentBlock<u8x64, u32x16, u64x8>;

// The lanes of `v` (32 bits each) added in pairs into 64-bit lanes.
template <class Wide, class Lanes>
PIXLANE_INLINE Wide pair_sums(const Lanes& v) {
  const Wide w = reinterpret_cast<Wide>(v);
  return (w & 0xffffffffu) + (w >> 32);
}

template <class Wide>
PIXLANE_INLINE std::uint64_t lane_sum(const Wide& v) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < sizeof(Wide) / 8; ++i) r += v[i];
  return r;
}

// d[m][n] = sum of xl^m * yl^n * I over the tile of rows y0..y0+rh-1 and
// columns x0..x0+cw-1, coordinates relative to the tile, for m + n <= 3.
// A row's block is read whole where it lies within the view's `length` (the
// columns beyond the tile masked off); near the end of the view it is copied
// out first.
template <class Bytes, class Lanes, class Wide>
PIXLANE_INLINE void moment_tile(MomentBlock<Bytes, Lanes, Wide>, const std::uint8_t* s, std::ptrdiff_t ss,
                                std::size_t length, std::int32_t x0, std::int32_t y0, std::int32_t cw,
                                std::int32_t rh, std::uint64_t (&d)[4][4]) {
  using Block = MomentBlock<Bytes, Lanes, Wide>;
  // Column weights within a block: lane j of group g is column 4j + g, so
  // columns and their powers stay below 64^3, and each product below with a
  // column sum of at most 64 rows stays below 2^32.
  Lanes column[4], column2[4], column3[4], group_base;
  for (int j = 0; j < Block::lanes; ++j) group_base[j] = static_cast<std::uint32_t>(4 * j);
  for (int g = 0; g < 4; ++g) {
    column[g] = group_base + static_cast<std::uint32_t>(g);
    column2[g] = column[g] * column[g];
    column3[g] = column2[g] * column[g];
  }
  // e[m][k] = sum over columns of xl^m * A_k, for m + k <= 3.
  std::uint64_t e[4][4] = {};
  for (std::int32_t bx = 0; bx < cw; bx += Block::width) {
    const int n = cw - bx < Block::width ? cw - bx : Block::width;
    Bytes keep;
    for (int i = 0; i < Block::width; ++i) keep[i] = i < n ? 0xff : 0;
    Lanes a0[4] = {}, a1[4] = {}, s2{}, t2{}, s3{};
    for (std::int32_t yl = rh - 1; yl >= 0; --yl) {
      const std::size_t offset = static_cast<std::size_t>(y0 + yl) * static_cast<std::size_t>(ss) +
                                 static_cast<std::size_t>(x0 + bx);
      Bytes bytes;
      if (offset + Block::width <= length) {
        std::memcpy(&bytes, s + offset, sizeof bytes);
        bytes &= keep;
      } else {
        bytes = load<Bytes>(s + offset, n);
      }
      const Lanes word = reinterpret_cast<Lanes>(bytes);
      const Lanes group[4] = {word & 0xff, (word >> 8) & 0xff, (word >> 16) & 0xff, word >> 24};
      for (int g = 0; g < 4; ++g) {
        a0[g] += group[g];
        a1[g] += a0[g];
      }
      s2 += (a1[0] + a1[1]) + (a1[2] + a1[3]);
      t2 += (a1[1] + a1[3]) + ((a1[2] + a1[3]) << 1);
      s3 += s2;
    }
    // The block's sums with columns relative to it, in 64-bit lanes...
    Wide b00{}, b10{}, b20{}, b30{}, b01{}, b11{}, b21{};
    for (int g = 0; g < 4; ++g) {
      b00 += pair_sums<Wide>(a0[g]);
      b10 += pair_sums<Wide>(a0[g] * column[g]);
      b20 += pair_sums<Wide>(a0[g] * column2[g]);
      b30 += pair_sums<Wide>(a0[g] * column3[g]);
      b01 += pair_sums<Wide>(a1[g]);
      b11 += pair_sums<Wide>(a1[g] * column[g]);
      b21 += pair_sums<Wide>(a1[g] * column2[g]);
    }
    const std::uint64_t eb[4][4] = {
        {lane_sum(b00), lane_sum(b01), lane_sum(pair_sums<Wide>(s2)), lane_sum(pair_sums<Wide>(s3))},
        {lane_sum(b10), lane_sum(b11), lane_sum(pair_sums<Wide>(group_base * s2 + t2)), 0},
        {lane_sum(b20), lane_sum(b21), 0, 0},
        {lane_sum(b30), 0, 0, 0}};
    // ...then moved to the block's column within the tile:
    // sum (X + xl)^m A = sum_a C(m,a) X^(m-a) sum xl^a A.
    const std::uint64_t x = static_cast<std::uint64_t>(bx), xx = x * x, xxx = xx * x;
    for (int k = 0; k < 4; ++k) {
      e[0][k] += eb[0][k];
      if (k <= 2) e[1][k] += eb[1][k] + x * eb[0][k];
      if (k <= 1) e[2][k] += eb[2][k] + 2 * x * eb[1][k] + xx * eb[0][k];
      if (k == 0) e[3][k] += eb[3][k] + 3 * x * eb[2][k] + 3 * xx * eb[1][k] + xxx * eb[0][k];
    }
  }
  // From sums weighted by C(yl + k, k) to power sums of yl:
  // C(yl+1,1) = yl + 1, C(yl+2,2) = (yl^2 + 3yl + 2) / 2,
  // C(yl+3,3) = (yl^3 + 6yl^2 + 11yl + 6) / 6. Unsigned wrap-around keeps
  // every result exact, since each true value fits.
  for (int m = 0; m < 4; ++m) {
    d[m][0] = e[m][0];
    if (m <= 2) d[m][1] = e[m][1] - d[m][0];
    if (m <= 1) d[m][2] = 2 * e[m][2] - 3 * d[m][1] - 2 * d[m][0];
    if (m == 0) d[m][3] = 6 * e[m][3] - 6 * d[m][2] - 11 * d[m][1] - 6 * d[m][0];
  }
}

// Every raw moment of the view, tile by tile.
template <class Block>
PIXLANE_INLINE void moment_sums(Block block, const std::uint8_t* s, std::ptrdiff_t ss, std::size_t length,
                                std::int32_t w, std::int32_t h, MomentSums* out) {
  MomentSums& raw = *out;
  for (auto& r : raw)
    for (auto& v : r) v = 0;
  for (std::int32_t x0 = 0; x0 < w; x0 += kMomentTileCols) {
    const std::int32_t cw = w - x0 < kMomentTileCols ? w - x0 : kMomentTileCols;
    for (std::int32_t y0 = 0; y0 < h; y0 += kMomentTileRows) {
      const std::int32_t rh = h - y0 < kMomentTileRows ? h - y0 : kMomentTileRows;
      std::uint64_t d[4][4] = {};
      moment_tile(block, s, ss, length, x0, y0, cw, rh, d);
      // sum (X + xl)^m (Y + yl)^n I = sum_ab C(m,a) C(n,b) X^(m-a) Y^(n-b) d[a][b]
      constexpr unsigned kBinomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
      unsigned __int128 xp[4] = {1}, yp[4] = {1};
      for (int k = 1; k < 4; ++k) {
        xp[k] = xp[k - 1] * static_cast<unsigned>(x0);
        yp[k] = yp[k - 1] * static_cast<unsigned>(y0);
      }
      // A tile at column 0 (or row 0) has only the a = m (b = n) terms.
      for (int m = 0; m < 4; ++m)
        for (int n = 0; m + n < 4; ++n)
          for (int a = x0 == 0 ? m : 0; a <= m; ++a)
            for (int b = y0 == 0 ? n : 0; b <= n; ++b)
              raw[m][n] += kBinomial[m][a] * kBinomial[n][b] * xp[m - a] * yp[n - b] * d[a][b];
    }
  }
}

}  // namespace

#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define PIXLANE_CLONES
#else
#define PIXLANE_CLONES \
  __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#endif

extern "C" {

PIXLANE_CLONES void pixlane_k_set_u8(std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w,
                                      std::int32_t h, std::uint8_t v) {
  const Shape s = shape(w, h, {{sd, 1}});
  for (std::int32_t y = 0; y < s.h; ++y) std::memset(row_at(d, sd, y), v, static_cast<std::size_t>(s.w));
}

PIXLANE_CLONES void pixlane_k_set_f32(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                                       float v) {
  const f32x8 vv = f32x8{} + v;
  each_run<8>(shape(w, h, {{sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    store(row_at(d, sd, y) + x, vv, n);
  });
}

PIXLANE_CLONES void pixlane_k_set_masked_u8(std::uint8_t* d, std::ptrdiff_t sd, const std::uint8_t* m,
                                             std::ptrdiff_t sm, std::int32_t w, std::int32_t h,
                                             std::uint8_t v) {
  const u8x32 vv = u8x32{} + v;
  each_run<32>(shape(w, h, {{sd, 1}, {sm, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
    std::uint8_t* dp = row_at(d, sd, y) + x;
    const u8x32 mv = load<u8x32>(row_at(m, sm, y) + x, n);
    store(dp, select(mv != 0, vv, load<u8x32>(dp, n)), n);
  });
}

PIXLANE_CLONES void pixlane_k_convert_u8_f32(const std::uint8_t* s, std::ptrdiff_t ss, float* d,
                                              std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  const Shape sh = shape(w, h, {{ss, 1}, {sd, 4}});
  for (std::int32_t y = 0; y < sh.h; ++y) {
    const std::uint8_t* sp = row_at(s, ss, y);
    float* dp = row_at(d, sd, y);
    for (std::int64_t x = 0; x < sh.w; ++x) dp[x] = static_cast<float>(sp[x]);
  }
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
  const Shape sh = shape(w, h, {{ss, 1}, {sa, 4}});
  for (std::int32_t y = 0; y < sh.h; ++y) {
    const std::uint8_t* sp = row_at(s, ss, y);
    float* ap = row_at(a, sa, y);
    for (std::int64_t x = 0; x < sh.w; ++x) {
      const float keep = ap[x] * beta;
      const float add = static_cast<float>(sp[x]) * alpha;
      ap[x] = keep + add;
    }
  }
}

PIXLANE_CLONES void pixlane_k_add_weighted_f32(const float* s, std::ptrdiff_t ss, float* a,
                                                std::ptrdiff_t sa, std::int32_t w, std::int32_t h,
                                                float alpha) {
  const float beta = 1.0f - alpha;
  each_run<8>(shape(w, h, {{ss, 4}, {sa, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    float* ap = row_at(a, sa, y) + x;
    const f32x8 keep = load<f32x8>(ap, n) * beta;
    const f32x8 add = load<f32x8>(row_at(s, ss, y) + x, n) * alpha;
    store(ap, keep + add, n);
  });
}

PIXLANE_CLONES void pixlane_k_sqr_f32(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  each_run<8>(shape(w, h, {{sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    float* p = row_at(d, sd, y) + x;
    const f32x8 v = load<f32x8>(p, n);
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
  each_run<8>(shape(w, h, {{ss, 4}, {sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    const u32x8 bits = reinterpret_cast<u32x8>(load<f32x8>(row_at(s, ss, y) + x, n));
    store(row_at(d, sd, y) + x, reinterpret_cast<f32x8>(bits & 0x7fffffffu), n);
  });
}

PIXLANE_CLONES void pixlane_k_mul_c_f32(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                                         float c) {
  each_run<8>(shape(w, h, {{sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    float* p = row_at(d, sd, y) + x;
    store(p, load<f32x8>(p, n) * c, n);
  });
}

PIXLANE_CLONES void pixlane_k_sub_f32(const float* a, std::ptrdiff_t sa, const float* b,
                                       std::ptrdiff_t sb, float* d, std::ptrdiff_t sd, std::int32_t w,
                                       std::int32_t h) {
  each_run<8>(shape(w, h, {{sa, 4}, {sb, 4}, {sd, 4}}), [&](std::int32_t y, std::int64_t x, int n) {
    store(row_at(d, sd, y) + x,
          load<f32x8>(row_at(a, sa, y) + x, n) - load<f32x8>(row_at(b, sb, y) + x, n), n);
  });
}

PIXLANE_CLONES void pixlane_k_sub_sat_u8(const std::uint8_t* a, std::ptrdiff_t sa,
                                          const std::uint8_t* b, std::ptrdiff_t sb, std::uint8_t* d,
                                          std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  zip_u8(a, sa, b, sb, d, sd, w, h,
         [](u8x32 av, u8x32 bv) PIXLANE_INLINE_LAMBDA { return av - (av < bv ? av : bv); });
}

PIXLANE_CLONES void pixlane_k_abs_diff_u8(const std::uint8_t* a, std::ptrdiff_t sa,
                                           const std::uint8_t* b, std::ptrdiff_t sb, std::uint8_t* d,
                                           std::ptrdiff_t sd, std::int32_t w, std::int32_t h) {
  zip_u8(a, sa, b, sb, d, sd, w, h,
         [](u8x32 av, u8x32 bv) PIXLANE_INLINE_LAMBDA { return (av > bv ? av : bv) - (av < bv ? av : bv); });
}

PIXLANE_CLONES void pixlane_k_compare_c_u8(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d,
                                            std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                                            std::uint8_t v, int greater) {
  const u8x32 vv = u8x32{} + v;
  const auto run = [&](auto holds) PIXLANE_INLINE_LAMBDA {
    each_run<32>(shape(w, h, {{ss, 1}, {sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
      // A true comparison is all ones, i.e. 255.
      store(row_at(d, sd, y) + x, reinterpret_cast<u8x32>(holds(load<u8x32>(row_at(s, ss, y) + x, n), vv)), n);
    });
  };
  with_comparison(greater, run);
}

PIXLANE_CLONES void pixlane_k_threshold_val_u8(std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w,
                                                std::int32_t h, std::uint8_t t, std::uint8_t v,
                                                int greater) {
  const u8x32 tv = u8x32{} + t;
  const u8x32 vv = u8x32{} + v;
  const auto run = [&](auto holds) PIXLANE_INLINE_LAMBDA {
    each_run<32>(shape(w, h, {{sd, 1}}), [&](std::int32_t y, std::int64_t x, int n) {
      std::uint8_t* p = row_at(d, sd, y) + x;
      const u8x32 dv = load<u8x32>(p, n);
      store(p, select(holds(dv, tv), vv, dv), n);
    });
  };
  with_comparison(greater, run);
}

PIXLANE_CLONES void pixlane_k_max_index_u8(const std::uint8_t* s, std::ptrdiff_t ss, std::int32_t w,
                                            std::int32_t h, MaxIndex* out) {
  // A vector maximum per row; only a row that beats the best so far is
  // searched for its first maximum (padding lanes are 0, which never beats).
  int best = -1;
  MaxIndex result{};
  for (std::int32_t y = 0; y < h && best < 255; ++y) {
    const std::uint8_t* p = row_at(s, ss, y);
    // Four independent maxima, so that the loop is not one long chain.
    u8x32 m{}, m1{}, m2{}, m3{};
    std::int32_t x = 0;
    for (; x + 128 <= w; x += 128) {
      const u8x32 v0 = load<u8x32>(p + x, 32), v1 = load<u8x32>(p + x + 32, 32);
      const u8x32 v2 = load<u8x32>(p + x + 64, 32), v3 = load<u8x32>(p + x + 96, 32);
      m = m > v0 ? m : v0;
      m1 = m1 > v1 ? m1 : v1;
      m2 = m2 > v2 ? m2 : v2;
      m3 = m3 > v3 ? m3 : v3;
    }
    m = m > m1 ? m : m1;
    m2 = m2 > m3 ? m2 : m3;
    m = m > m2 ? m : m2;
    for (; x + 32 <= w; x += 32) {
      const u8x32 v = load<u8x32>(p + x, 32);
      m = m > v ? m : v;
    }
    if (x < w) {
      const u8x32 v = load<u8x32>(p + x, w - x);
      m = m > v ? m : v;
    }
    const int row_max = horizontal_max(m);
    if (row_max > best) {
      best = row_max;
      result = {static_cast<std::uint8_t>(row_max), first_equal(p, w, static_cast<std::uint8_t>(row_max)), y};
    }
  }
  *out = result;
}

PIXLANE_CLONES void pixlane_k_moment_sums_u8(const std::uint8_t* s, std::ptrdiff_t ss,
                                              std::size_t length, std::int32_t w, std::int32_t h,
                                              MomentSums* out) {
  moment_sums(NarrowMoments{}, s, ss, length, w, h, out);
}

// The same with 64-column blocks, for processors with 32 vector registers of
// 16 lanes (the x86-64-v4 table takes it in place of the one above); a view
// that one narrow block covers is summed with that.
PIXLANE_CLONES void pixlane_k_moment_sums_wide_u8(const std::uint8_t* s, std::ptrdiff_t ss,
                                                   std::size_t length, std::int32_t w, std::int32_t h,
                                                   MomentSums* out) {
  if (w <= NarrowMoments::width)
    moment_sums(NarrowMoments{}, s, ss, length, w, h, out);
  else
    moment_sums(WideMoments{}, s, ss, length, w, h, out);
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

#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define PIXLANE_DECLARE(name)                                                      \
  [[maybe_unused]] constexpr auto pixlane_k_##name##_baseline = pixlane_k_##name; \
  [[maybe_unused]] constexpr auto pixlane_k_##name##_v3 = pixlane_k_##name;       \
  [[maybe_unused]] constexpr auto pixlane_k_##name##_v4 = pixlane_k_##name;
#else
#define PIXLANE_DECLARE(name) PIXLANE_VARIANTS(pixlane_k_##name)
#endif
PIXLANE_ALL(PIXLANE_DECLARE)
PIXLANE_DECLARE(moment_sums_wide_u8)

namespace {
// A table with its moment kernel replaced.
constexpr Kernels with_moments(Kernels k, decltype(Kernels::moment_sums_u8) moments) {
  k.moment_sums_u8 = moments;
  return k;
}

#define PIXLANE_ENTRY(name) pixlane_k_##name,
constexpr Kernels kLoaderPicked{PIXLANE_ALL(PIXLANE_ENTRY)};
#undef PIXLANE_ENTRY
#define PIXLANE_ENTRY(name) pixlane_k_##name##_baseline,
constexpr Kernels kBaseline{PIXLANE_ALL(PIXLANE_ENTRY)};
#undef PIXLANE_ENTRY
#define PIXLANE_ENTRY(name) pixlane_k_##name##_v3,
constexpr Kernels kV3{PIXLANE_ALL(PIXLANE_ENTRY)};
#undef PIXLANE_ENTRY
#define PIXLANE_ENTRY(name) pixlane_k_##name##_v4,
constexpr Kernels kV4 = with_moments(Kernels{PIXLANE_ALL(PIXLANE_ENTRY)}, pixlane_k_moment_sums_wide_u8_v4);
#undef PIXLANE_ENTRY

// The loader picks each kernel's build for the processor; the moment
// kernel's block width is picked here, once.
const Kernels& dispatched() {
  static const Kernels table =
      variant_supported(Variant::V4) ? with_moments(kLoaderPicked, pixlane_k_moment_sums_wide_u8_v4) : kLoaderPicked;
  return table;
}

// Null: the dispatched table.
const Kernels* g_current = nullptr;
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
#if defined(__clang__)
    // clang 14 refuses these level names; its builds have no variants anyway.
    case Variant::V3:
    case Variant::V4: return false;
#else
    case Variant::V3: return kEachVariantBuilt && __builtin_cpu_supports("x86-64-v3");
    case Variant::V4: return kEachVariantBuilt && __builtin_cpu_supports("x86-64-v4");
#endif
  }
  return false;
}

const Kernels& kernels_for(Variant v) {
  switch (v) {
    case Variant::Dispatched: return dispatched();
    case Variant::Baseline: return kBaseline;
    case Variant::V3: return kV3;
    case Variant::V4: return kV4;
  }
  return dispatched();
}

const Kernels& kernels() { return g_current != nullptr ? *g_current : dispatched(); }
void use_kernels(Variant v) { g_current = v == Variant::Dispatched ? nullptr : &kernels_for(v); }

}  // namespace pixlane::detail

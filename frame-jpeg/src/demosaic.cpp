#include "frame_jpeg/demosaic.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

// The row loops get an AVX2 build beside the baseline one. Not under
// ThreadSanitizer: it would instrument the loader's resolvers, which run
// before its runtime is set up.
#if defined(__SANITIZE_THREAD__)
#define FRAME_JPEG_CLONES
#else
#define FRAME_JPEG_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace frame_jpeg {

using shared_types::PixelFormat;

namespace {

// Samples reached beyond a pixel: the cubic kernel spans 3 on each side.
constexpr std::int64_t kPad = 3;

enum Colour : std::uint8_t { R = 0, G = 1, B = 2 };

// Colour at (row parity, column parity) for each layout.
constexpr Colour kCells[4][2][2] = {
    {{R, G}, {G, B}},  // RGGB
    {{B, G}, {G, R}},  // BGGR
    {{G, B}, {R, G}},  // GBRG
    {{G, R}, {B, G}},  // GRBG
};

// Position i reflected about the edge pixels 0 and n - 1 (which are not
// repeated), folding again for images narrower than the kernel. The parity
// of i is kept whenever n > 1, and with it the colour of the sample.
std::int64_t mirror(std::int64_t i, std::int64_t n) {
  if (n <= 1) return 0;
  const std::int64_t period = 2 * (n - 1);
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

inline std::uint8_t clamp8(std::int16_t v) {
  return static_cast<std::uint8_t>(std::min<std::int16_t>(std::max<std::int16_t>(v, 0), 255));
}

// Working buffers kept per thread, so a frame after the first allocates nothing.
struct Scratch {
  std::vector<std::uint8_t> padded;
  std::vector<std::int16_t> vertical, vertical_quarter;
  std::vector<std::uint8_t> planes;
  // 0xFF at even columns, then at odd ones.
  std::vector<std::uint8_t> sites[2];
};

// The mosaic with kPad mirrored samples on every side.
void pad_mosaic(const std::uint8_t* src, std::int64_t w, std::int64_t h, std::uint8_t* dst) {
  const std::int64_t pw = w + 2 * kPad;
  for (std::int64_t y = -kPad; y < h + kPad; ++y) {
    const std::uint8_t* s = src + mirror(y, h) * w;
    std::uint8_t* d = dst + (y + kPad) * pw + kPad;
    std::memcpy(d, s, static_cast<std::size_t>(w));
    for (std::int64_t k = 1; k <= kPad; ++k) {
      d[-k] = s[mirror(-k, w)];
      d[w - 1 + k] = s[mirror(w - 1 + k, w)];
    }
  }
}

// One output row into three planes: `n_out` for the colour that shares the
// row with green (its samples where `n_sites` is 0xFF, else 0), `g_out` for
// green, `m_out` for the remaining colour. Cubic convolution halfway between
// samples two apart weighs them -1, 9, 9, -1 (over 16); the sums are kept
// unscaled until the end, in 16 bits so that the loops run 16 lanes wide.
// The diagonal estimate starts from the column sums over 4, which keeps it in
// 16 bits at the cost of less than a quarter level.
FRAME_JPEG_CLONES
void demosaic_row(const std::uint8_t* __restrict up3, const std::uint8_t* __restrict up1,
                  const std::uint8_t* __restrict row, const std::uint8_t* __restrict down1,
                  const std::uint8_t* __restrict down3, std::int16_t* __restrict v,
                  std::int16_t* __restrict vq, std::int64_t w,
                  const std::uint8_t* __restrict n_sites, std::uint8_t* __restrict n_out, std::uint8_t* __restrict g_out,
                  std::uint8_t* __restrict m_out) {
  for (std::int64_t x = -kPad; x < w + kPad; ++x) {
    const auto col = static_cast<std::int16_t>(9 * (up1[x] + down1[x]) - (up3[x] + down3[x]));
    v[x] = col;
    vq[x] = static_cast<std::int16_t>(col >> 2);
  }
  for (std::int64_t x = 0; x < w; ++x) {
    const std::int16_t s = row[x];
    const auto hs = static_cast<std::int16_t>(9 * (row[x - 1] + row[x + 1]) - (row[x - 3] + row[x + 3]));
    const std::int16_t vv = v[x];
    const auto hv = static_cast<std::int16_t>(9 * (vq[x - 1] + vq[x + 1]) - (vq[x - 3] + vq[x + 3]));
    // At a sample of n: green from the row and column, m from the diagonals.
    const std::uint8_t g_at_n = clamp8(static_cast<std::int16_t>(hs + vv + 16) >> 5);
    const std::uint8_t m_at_n = clamp8(static_cast<std::int16_t>(hv + 32) >> 6);
    // At a green sample: n along the row, m along the column.
    const std::uint8_t n_at_g = clamp8(static_cast<std::int16_t>(hs + 8) >> 4);
    const std::uint8_t m_at_g = clamp8(static_cast<std::int16_t>(vv + 8) >> 4);
    const std::uint8_t at_n = n_sites[x], at_g = static_cast<std::uint8_t>(~at_n);
    const auto s8 = static_cast<std::uint8_t>(s);
    n_out[x] = static_cast<std::uint8_t>((s8 & at_n) | (n_at_g & at_g));
    g_out[x] = static_cast<std::uint8_t>((g_at_n & at_n) | (s8 & at_g));
    m_out[x] = static_cast<std::uint8_t>((m_at_n & at_n) | (m_at_g & at_g));
  }
}

FRAME_JPEG_CLONES
void interleave(const std::uint8_t* __restrict r, const std::uint8_t* __restrict g,
                const std::uint8_t* __restrict b, std::int64_t w, std::uint8_t* __restrict out) {
  for (std::int64_t x = 0; x < w; ++x) {
    out[3 * x] = r[x];
    out[3 * x + 1] = g[x];
    out[3 * x + 2] = b[x];
  }
}

}  // namespace

std::optional<BayerLayout> bayer_layout(const PixelFormat& pf) {
  switch (pf.kind()) {
    case PixelFormat::Kind::BayerRGGB8: return BayerLayout::RGGB;
    case PixelFormat::Kind::BayerBGGR8: return BayerLayout::BGGR;
    case PixelFormat::Kind::BayerGBRG8: return BayerLayout::GBRG;
    case PixelFormat::Kind::BayerGRBG8: return BayerLayout::GRBG;
    default: return std::nullopt;
  }
}

errors::Result<void, BayerError> demosaic_cubic(std::span<const std::uint8_t> src,
                                                std::uint32_t width, std::uint32_t height,
                                                BayerLayout layout, std::span<std::uint8_t> rgb) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (src.size() < pixels) {
    return errors::fail(BayerError(fmt::format(
        "bayer: {} bytes of mosaic for {} x {} pixels", src.size(), width, height)));
  }
  if (rgb.size() < 3 * pixels) {
    return errors::fail(BayerError(fmt::format(
        "bayer: {} bytes of colour buffer for {} x {} pixels", rgb.size(), width, height)));
  }
  if (pixels == 0) return {};

  const std::int64_t w = width, h = height;
  const std::int64_t pw = w + 2 * kPad;
  thread_local Scratch scratch;
  scratch.padded.resize(static_cast<std::size_t>(pw * (h + 2 * kPad)));
  scratch.vertical.resize(static_cast<std::size_t>(pw));
  pad_mosaic(src.data(), w, h, scratch.padded.data());

  scratch.vertical_quarter.resize(static_cast<std::size_t>(pw));
  scratch.planes.resize(static_cast<std::size_t>(3 * w));
  for (std::int64_t p = 0; p < 2; ++p) {
    scratch.sites[p].resize(static_cast<std::size_t>(w));
    for (std::int64_t x = 0; x < w; ++x) scratch.sites[p][x] = (x & 1) == p ? 0xFF : 0;
  }
  std::uint8_t* planes[3] = {scratch.planes.data(), scratch.planes.data() + w,
                             scratch.planes.data() + 2 * w};

  const auto& cells = kCells[static_cast<int>(layout)];
  auto padded_row = [&](std::int64_t y) { return scratch.padded.data() + (y + kPad) * pw + kPad; };
  for (std::int64_t y = 0; y < h; ++y) {
    const auto& c = cells[y & 1];
    const std::int64_t n_parity = c[0] == G ? 1 : 0;
    const int n = c[n_parity];
    const int m = n == R ? B : R;
    demosaic_row(padded_row(y - 3), padded_row(y - 1), padded_row(y), padded_row(y + 1),
                 padded_row(y + 3), scratch.vertical.data() + kPad,
                 scratch.vertical_quarter.data() + kPad, w, scratch.sites[n_parity].data(), planes[n], planes[G],
                 planes[m]);
    interleave(planes[R], planes[G], planes[B], w, rgb.data() + 3 * y * w);
  }
  return {};
}

}  // namespace frame_jpeg

#include "frame_jpeg/demosaic.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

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

inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Working buffers kept per thread, so a frame after the first allocates nothing.
struct Scratch {
  std::vector<std::uint8_t> padded;
  std::vector<std::int16_t> vertical;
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

// One output row. `n` is the colour sharing the row with green and `n_parity`
// the column parity of its samples; `m` is the remaining colour. Cubic
// convolution halfway between samples two apart weighs them -1, 9, 9, -1
// (over 16): the sums below are kept unscaled until the end.
void demosaic_row(const std::uint8_t* up3, const std::uint8_t* up1, const std::uint8_t* row,
                  const std::uint8_t* down1, const std::uint8_t* down3, std::int16_t* v,
                  std::int64_t w, int n, int m, std::int64_t n_parity, std::uint8_t* out) {
  // Column estimate for every column the row estimate will read.
  for (std::int64_t x = -kPad; x < w + kPad; ++x) {
    v[x] = static_cast<std::int16_t>(9 * (up1[x] + down1[x]) - (up3[x] + down3[x]));
  }
  for (std::int64_t x = 0; x < w; ++x) {
    const int s = row[x];
    const int hs = 9 * (row[x - 1] + row[x + 1]) - (row[x - 3] + row[x + 3]);
    const int vv = v[x];
    std::uint8_t* px = out + 3 * x;
    if ((x & 1) == n_parity) {
      // A sample of n: green lies on the row and column, m on the diagonals.
      const int hv = 9 * (v[x - 1] + v[x + 1]) - (v[x - 3] + v[x + 3]);
      px[n] = static_cast<std::uint8_t>(s);
      px[G] = clamp8((hs + vv + 16) >> 5);
      px[m] = clamp8((hv + 128) >> 8);
    } else {
      // A green sample: n lies along the row, m along the column.
      px[n] = clamp8((hs + 8) >> 4);
      px[G] = static_cast<std::uint8_t>(s);
      px[m] = clamp8((vv + 8) >> 4);
    }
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

std::string BayerError::debug() const { return fmt::format("BayerError({})", errors::quoted(text_)); }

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

  const auto& cells = kCells[static_cast<int>(layout)];
  auto padded_row = [&](std::int64_t y) { return scratch.padded.data() + (y + kPad) * pw + kPad; };
  for (std::int64_t y = 0; y < h; ++y) {
    const auto& c = cells[y & 1];
    const std::int64_t n_parity = c[0] == G ? 1 : 0;
    const int n = c[n_parity];
    const int m = n == R ? B : R;
    demosaic_row(padded_row(y - 3), padded_row(y - 1), padded_row(y), padded_row(y + 1),
                 padded_row(y + 3), scratch.vertical.data() + kPad, w, n, m, n_parity,
                 rgb.data() + 3 * y * w);
  }
  return {};
}

}  // namespace frame_jpeg

#pragma once
// The simulated camera's deterministic scene: a noisy, lightly textured
// background with a few bright Gaussian spots moving on closed paths. The
// stand-in library draws its frames with these functions, and tests use the
// same functions to know where the spots truly are.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dc1394_sim {

struct SceneParams {
  std::uint64_t seed = 1;
  std::uint32_t width = 640;
  std::uint32_t height = 480;
  unsigned spot_count = 3;
};

// One spot at one frame: centre in pixels (x to the right, y down, pixel
// centres at integers), Gaussian standard deviation in pixels and its peak
// height above the background in 8-bit grey levels.
struct Spot {
  double x = 0;
  double y = 0;
  double sigma = 0;
  double peak = 0;
};

inline constexpr double background_mean = 40.0;

inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A uniform value in [0, 1).
inline double unit_random(std::uint64_t& state) {
  return static_cast<double>(splitmix64(state) >> 11) * (1.0 / 9007199254740992.0);
}

// The spots of frame number `sequence`, counted from 0 at the first frame the
// camera produced after its capture was set up (dropped frames count too).
inline std::vector<Spot> spots_at(const SceneParams& p, std::uint64_t sequence) {
  std::vector<Spot> spots;
  std::uint64_t state = p.seed;
  const double two_pi = 6.283185307179586;
  const double w = p.width, h = p.height;
  for (unsigned k = 0; k < p.spot_count; ++k) {
    // Each spot runs on its own ellipse (a Lissajous figure when the two
    // periods differ), well inside the image so its whole blob is visible.
    double period_x = 120.0 + 240.0 * unit_random(state);
    double period_y = 120.0 + 240.0 * unit_random(state);
    double phase_x = two_pi * unit_random(state);
    double phase_y = two_pi * unit_random(state);
    double radius_x = w * (0.1 + 0.25 * unit_random(state));
    double radius_y = h * (0.1 + 0.25 * unit_random(state));
    double t = static_cast<double>(sequence);
    Spot s;
    s.sigma = 2.0 + 1.5 * unit_random(state);
    s.peak = 150.0 + 60.0 * unit_random(state);
    s.x = w / 2 + radius_x * std::cos(two_pi * t / period_x + phase_x);
    s.y = h / 2 + radius_y * std::sin(two_pi * t / period_y + phase_y);
    spots.push_back(s);
  }
  return spots;
}

// The faint fixed texture of the background at sensor pixel (x, y), so that
// a learned background is not flat; a whole number of grey levels.
inline float background_level(std::uint32_t x, std::uint32_t y) {
  return static_cast<float>(background_mean + static_cast<double>((x * 7u + y * 13u) % 16u) - 8.0);
}

// The pixels one spot brightens, clipped to the sensor: columns x0..x1 and
// rows y0..y1 (none when x0 > x1 or y0 > y1). The level it adds at (x, y) is
// `level(x, y)`; the Gaussian is separable, so a footprint costs one exp per
// column and per row instead of one per pixel.
struct SpotFootprint {
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  std::vector<double> across;  // peak * exp(-dx^2 / 2 sigma^2), per column
  std::vector<double> down;    // exp(-dy^2 / 2 sigma^2), per row

  float level(int x, int y) const {
    return static_cast<float>(across[static_cast<std::size_t>(x - x0)] * down[static_cast<std::size_t>(y - y0)]);
  }
};

// Fills `f` (its vectors keep their capacity from one call to the next).
inline void spot_footprint(const Spot& s, std::uint32_t width, std::uint32_t height, SpotFootprint& f) {
  const int reach = static_cast<int>(std::ceil(4.0 * s.sigma));
  const int cx = static_cast<int>(std::floor(s.x)), cy = static_cast<int>(std::floor(s.y));
  f.x0 = std::max(0, cx - reach);
  f.x1 = std::min(static_cast<int>(width) - 1, cx + reach);
  f.y0 = std::max(0, cy - reach);
  f.y1 = std::min(static_cast<int>(height) - 1, cy + reach);
  f.across.clear();
  f.down.clear();
  // exp(k (x - c)^2) along a row of whole x, by the ratio of neighbours
  // (three exps a line instead of one a pixel; the products drift from the
  // exps by a few parts in 10^15).
  const double k = -0.5 / (s.sigma * s.sigma);
  auto gaussian = [k](double d0, int n, double scale, std::vector<double>& out) {
    double g = scale * std::exp(k * (d0 * d0));
    double ratio = std::exp(k * (2.0 * d0 + 1.0));
    const double step = std::exp(2.0 * k);
    for (int i = 0; i < n; ++i) {
      out.push_back(g);
      g *= ratio;
      ratio *= step;
    }
  };
  gaussian(f.x0 - s.x, f.x1 - f.x0 + 1, s.peak, f.across);
  gaussian(f.y0 - s.y, f.y1 - f.y0 + 1, 1.0, f.down);
}

// Grey levels (0..255 scale, not rounded) of one frame, row by row, without
// noise: the background texture plus the spots, added one after the other in
// their order. The stand-in adds noise of -4..+3 levels on top.
inline void render_clean(const SceneParams& p, std::uint64_t sequence, std::vector<float>& out) {
  out.assign(static_cast<std::size_t>(p.width) * p.height, 0.0f);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) out[static_cast<std::size_t>(y) * p.width + x] = background_level(x, y);
  }
  SpotFootprint f;
  for (const Spot& s : spots_at(p, sequence)) {
    spot_footprint(s, p.width, p.height, f);
    for (int y = f.y0; y <= f.y1; ++y) {
      for (int x = f.x0; x <= f.x1; ++x) out[static_cast<std::size_t>(y) * p.width + x] += f.level(x, y);
    }
  }
}

}  // namespace dc1394_sim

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

// Grey levels (0..255 scale, not rounded) of one frame, row by row, without
// noise: the background texture plus the spots. The stand-in adds noise of at
// most +-4 levels on top.
inline void render_clean(const SceneParams& p, std::uint64_t sequence, std::vector<float>& out) {
  out.assign(static_cast<std::size_t>(p.width) * p.height, 0.0f);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      // A faint fixed texture, so that a learned background is not flat.
      out[static_cast<std::size_t>(y) * p.width + x] =
          static_cast<float>(background_mean + static_cast<double>((x * 7u + y * 13u) % 16u) - 8.0);
    }
  }
  for (const Spot& s : spots_at(p, sequence)) {
    int reach = static_cast<int>(std::ceil(4.0 * s.sigma));
    int x0 = std::max(0, static_cast<int>(std::floor(s.x)) - reach);
    int x1 = std::min(static_cast<int>(p.width) - 1, static_cast<int>(std::floor(s.x)) + reach);
    int y0 = std::max(0, static_cast<int>(std::floor(s.y)) - reach);
    int y1 = std::min(static_cast<int>(p.height) - 1, static_cast<int>(std::floor(s.y)) + reach);
    double k = -0.5 / (s.sigma * s.sigma);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        double dx = x - s.x, dy = y - s.y;
        out[static_cast<std::size_t>(y) * p.width + x] +=
            static_cast<float>(s.peak * std::exp(k * (dx * dx + dy * dy)));
      }
    }
  }
}

}  // namespace dc1394_sim

#pragma once
// A camera-like grey scene for the benchmarks that encode or store frames:
// smooth shading, sensor noise and five bright spots, the same every run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

// width x height pixels in rows `stride` bytes apart (the padding is 0).
inline std::vector<std::uint8_t> camera_scene(std::uint32_t width, std::uint32_t height,
                                              std::uint32_t stride) {
  std::vector<std::uint8_t> img(std::size_t{stride} * height, 0);
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 4.0);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      double v = 90 + 40 * std::sin(x / 53.0) * std::cos(y / 71.0) + noise(rng);
      for (int s = 0; s < 5; ++s) {
        const double dx = x - (200.0 + 190 * s), dy = y - (150.0 + 170 * s);
        v += 120 * std::exp(-(dx * dx + dy * dy) / 60.0);
      }
      img[std::size_t{y} * stride + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  return img;
}

}  // namespace bench

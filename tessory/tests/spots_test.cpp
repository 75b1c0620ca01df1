// Spots of known sub-pixel position on a textured, noisy background must be
// found where they are.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "scene.hpp"
#include "tessory/tracker.hpp"

namespace tessory {
namespace {

using testing::Image;

struct TrueSpot {
  double x, y, sigma, peak;
};

constexpr std::int32_t kW = 320;
constexpr std::int32_t kH = 240;

// Spots on fixed circular paths, at sub-pixel positions.
std::vector<TrueSpot> spots_at(std::uint64_t sequence) {
  std::vector<TrueSpot> spots;
  for (int k = 0; k < 3; ++k) {
    const double t = 0.05 * static_cast<double>(sequence) + 2.1 * k;
    spots.push_back({160 + 90 * std::cos(t) + 0.31 * k, 120 + 70 * std::sin(1.3 * t) + 0.17,
                     1.6 + 0.5 * k, 140.0 + 30 * k});
  }
  return spots;
}

// A fixed texture around grey level 40, noise of up to ±4 levels, and the
// spots when asked for.
Image render(std::uint64_t sequence, bool with_spots, std::mt19937& rng) {
  std::vector<double> grey(static_cast<std::size_t>(kW) * kH);
  for (std::int32_t y = 0; y < kH; ++y)
    for (std::int32_t x = 0; x < kW; ++x) grey[static_cast<std::size_t>(y) * kW + x] = 32.0 + (x * 7 + y * 13) % 16;
  if (with_spots) {
    for (const TrueSpot& s : spots_at(sequence)) {
      for (std::int32_t y = 0; y < kH; ++y)
        for (std::int32_t x = 0; x < kW; ++x) {
          const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
          grey[static_cast<std::size_t>(y) * kW + x] += s.peak * std::exp(-d2 / (2 * s.sigma * s.sigma));
        }
    }
  }
  std::uniform_int_distribution<int> noise(-4, 4);
  Image img(kW, kH);
  for (std::size_t i = 0; i < grey.size(); ++i)
    img.px[i] = static_cast<std::uint8_t>(std::clamp(std::lround(grey[i]) + noise(rng), 0L, 255L));
  return img;
}

TEST(SpotsTest, FoundAtTheirTruePositions) {
  for (const Kernels kernels : {Kernels::Fused, Kernels::Reference}) {
    std::mt19937 rng(7);
    ImPtDetectCfg cfg;
    cfg.max_num_points = 3;
    cfg.feature_window_size = 12;
    // An update blends the frame's own spots into the spread before the
    // search; positions are checked between updates.
    cfg.bg_update_interval = 1000;
    auto tracker = ImTracker::create("sim", kW, kH, cfg, kernels);
    ASSERT_TRUE(tracker.has_value());
    for (std::uint64_t n = 0; n < 20; ++n)
      ASSERT_TRUE(tracker->process_new_frame(testing::frame_of(render(n, false, rng), n)).has_value());
    int checked = 0;
    for (std::uint64_t n = 20; n < 140; ++n) {
      const auto spots = spots_at(n);
      auto result = tracker->process_new_frame(testing::frame_of(render(n, true, rng), n));
      ASSERT_TRUE(result.has_value());
      // Spots whose windows could touch are not a fair test of position.
      bool apart = true;
      for (std::size_t i = 0; i < spots.size(); ++i)
        for (std::size_t j = i + 1; j < spots.size(); ++j)
          apart = apart && std::hypot(spots[i].x - spots[j].x, spots[i].y - spots[j].y) > 40;
      if (!apart) continue;
      ASSERT_EQ(result->points.size(), spots.size()) << "frame " << n;
      for (const TrueSpot& s : spots) {
        double best = 1e9;
        for (const DetectedPoint& p : result->points) best = std::min(best, std::hypot(p.x - s.x, p.y - s.y));
        EXPECT_LT(best, 0.5) << "frame " << n << " spot at " << s.x << "," << s.y;
      }
      ++checked;
    }
    EXPECT_GT(checked, 60);
  }
}

}  // namespace
}  // namespace tessory

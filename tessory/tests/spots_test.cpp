// The simulated camera's spots, drawn by its own scene functions, must be
// found at their true positions.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dc1394_sim/scene.hpp"
#include "scene.hpp"
#include "tessory/tracker.hpp"

namespace tessory {
namespace {

using testing::Image;

// One frame of the scene as the simulated camera delivers it: the clean
// scene plus noise of -4..+3 levels, rounded to bytes.
Image render(const dc1394_sim::SceneParams& p, std::uint64_t sequence, std::mt19937& rng) {
  std::vector<float> clean;
  dc1394_sim::render_clean(p, sequence, clean);
  std::uniform_int_distribution<int> noise(-4, 3);
  Image img(static_cast<std::int32_t>(p.width), static_cast<std::int32_t>(p.height));
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const float v = std::clamp(clean[i] + static_cast<float>(noise(rng)), 0.0f, 255.0f);
    img.px[i] = static_cast<std::uint8_t>(std::min(v + 0.5f, 255.0f));
  }
  return img;
}

TEST(SpotsTest, SimulatedCameraSpotsFoundAtTheirTruePositions) {
  for (const Kernels kernels : {Kernels::Fused, Kernels::Reference}) {
    std::mt19937 rng(7);
    const dc1394_sim::SceneParams scene{1, 640, 480, 3};
    dc1394_sim::SceneParams empty = scene;
    empty.spot_count = 0;
    ImPtDetectCfg cfg;
    cfg.max_num_points = static_cast<std::uint16_t>(scene.spot_count);
    cfg.feature_window_size = 12;
    // An update blends the frame's own spots into the spread before the
    // search; positions are checked between updates.
    cfg.bg_update_interval = 1000;
    auto tracker = ImTracker::create("sim", 640, 480, cfg, kernels);
    ASSERT_TRUE(tracker.has_value());
    for (std::uint64_t n = 0; n < 20; ++n)
      ASSERT_TRUE(tracker->process_new_frame(testing::frame_of(render(empty, n, rng), n)).has_value());
    int checked = 0;
    for (std::uint64_t n = 20; n < 220; n += 2) {
      const auto spots = dc1394_sim::spots_at(scene, n);
      auto result = tracker->process_new_frame(testing::frame_of(render(scene, n, rng), n));
      ASSERT_TRUE(result.has_value());
      // Spots whose windows could touch are not a fair test of position.
      bool apart = true;
      for (std::size_t i = 0; i < spots.size(); ++i)
        for (std::size_t j = i + 1; j < spots.size(); ++j)
          apart = apart && std::hypot(spots[i].x - spots[j].x, spots[i].y - spots[j].y) > 40;
      if (!apart) continue;
      ASSERT_EQ(result->points.size(), spots.size()) << "frame " << n;
      for (const auto& s : spots) {
        double best = 1e9;
        for (const DetectedPoint& p : result->points) best = std::min(best, std::hypot(p.x - s.x, p.y - s.y));
        EXPECT_LT(best, 0.5) << "frame " << n << " spot at " << s.x << "," << s.y;
      }
      ++checked;
    }
    EXPECT_GT(checked, 50);
  }
}

}  // namespace
}  // namespace tessory

// The stand-in is only useful to the tracker's tests and the demo if the
// tracker, at its default configuration, finds the spots the stand-in draws,
// where the scene says they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dax/frame.hpp"
#include "dc1394_sim/frames.hpp"
#include "dc1394_sim/scene.hpp"
#include "tessory/tracker.hpp"

namespace {

struct Tally {
  int searched = 0;   // frames searched (neither learning nor updating the background)
  int one_point = 0;  // of those, frames with the one point the default asks for
  int settled = 0;    // points on a spot far from the others, once the background has settled
  int settled_on_spot = 0;  // of those, within 1 px of the spot
};

// The background is learned from the first 20 frames, spots included; their
// trace in the model pulls centroids near it for a few hundred frames.
constexpr std::uint64_t settled_from = 600;

Tally track(const dc1394_sim::SceneParams& scene, std::uint64_t frames) {
  const dc1394_sim::FrameLayout layout{0, 0, scene.width, scene.height, scene.width, 352, 512, true};
  dc1394_sim::FrameSource source(scene, layout);
  const tessory::ImPtDetectCfg cfg;
  auto tracker = tessory::ImTracker::create("sim", static_cast<std::int32_t>(scene.width),
                                            static_cast<std::int32_t>(scene.height), cfg);
  EXPECT_TRUE(tracker.has_value());
  Tally t;
  if (!tracker) return t;
  // Another spot nearer than this falls in the measuring window and pulls
  // the centroid towards it.
  const double apart = cfg.feature_window_size + 15.0;
  dax::Frame frame;
  frame.roi = shared_types::FrameROI{0, 0, scene.width, scene.height};
  frame.stride = scene.width;
  frame.image_data.resize(layout.image_bytes());
  for (std::uint64_t n = 0; n < frames; ++n) {
    source.render(n, frame.image_data.data());
    frame.host_frame_number = n;
    frame.host_timestamp = dax::HostTimestamp::now();
    auto result = tracker->process_new_frame(frame);
    EXPECT_TRUE(result.has_value());
    if (!result) return t;
    // A frame that updates the background blends its own spots into the
    // spread before the search, and so finds none.
    if (n < 20 || tracker->frames_since_update() == 0) continue;
    ++t.searched;
    if (result->points.size() != 1) continue;
    ++t.one_point;
    const auto& p = result->points[0];
    const auto spots = dc1394_sim::spots_at(scene, n);
    auto nearest = std::min_element(spots.begin(), spots.end(), [&](const auto& a, const auto& b) {
      return std::hypot(p.x - a.x, p.y - a.y) < std::hypot(p.x - b.x, p.y - b.y);
    });
    bool alone = true;
    for (const auto& s : spots) {
      if (&s != &*nearest) alone = alone && std::max(std::abs(s.x - nearest->x), std::abs(s.y - nearest->y)) > apart;
    }
    if (n < settled_from || !alone) continue;
    ++t.settled;
    t.settled_on_spot += std::hypot(p.x - nearest->x, p.y - nearest->y) < 1.0;
  }
  return t;
}

TEST(TrackerSeesSimSpots, AtTheDefaultConfiguration) {
  struct Case {
    dc1394_sim::SceneParams scene;
    std::uint64_t frames;
  };
  const std::vector<Case> cases = {
      {{1, 640, 480, 3}, 2000},  // the stand-in's default camera
      {{2, 640, 480, 3}, 2000},
      {{3, 640, 480, 1}, 2000},
      {{1, 1280, 1024, 3}, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.scene.seed) + ", " + std::to_string(c.scene.spot_count) + " spots, " +
                 std::to_string(c.scene.width) + "x" + std::to_string(c.scene.height));
    const Tally t = track(c.scene, c.frames);
    const auto updates = static_cast<int>((c.frames - 20) / 101);
    ASSERT_EQ(t.searched, static_cast<int>(c.frames) - 20 - updates);
    // Nearly every frame searched finds a spot. A spot is lost only while
    // it crosses a place where it stood at one of the last background
    // updates: that update made the spread there as large as the spot.
    EXPECT_GE(t.one_point, t.searched - t.searched / 100);
    // A spot on its own is found where it is.
    EXPECT_GT(t.settled, static_cast<int>(c.frames - settled_from) / 2);
    EXPECT_GE(t.settled_on_spot, t.settled - t.settled / 50);
  }
}

}  // namespace

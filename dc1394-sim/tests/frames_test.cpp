// The simulated camera's frames: the fast path against the pixel-by-pixel
// reference, byte for byte, and the noise the reference promises.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dc1394_sim/frames.hpp"
#include "dc1394_sim/scene.hpp"

namespace {

using dc1394_sim::FrameLayout;
using dc1394_sim::FrameSource;
using dc1394_sim::SceneParams;

FrameLayout whole(std::uint32_t width, std::uint32_t height, std::uint32_t coding = 352) {
  return FrameLayout{0, 0, width, height, width * dc1394_sim::bytes_per_pixel(coding), coding, 512, true};
}

struct LayoutCase {
  const char* label;
  SceneParams scene;
  FrameLayout layout;
};

std::vector<LayoutCase> layout_cases() {
  FrameLayout mono16_big = whole(64, 48, 357);
  mono16_big.little_endian = false;
  FrameLayout raw8_bggr = whole(64, 48, 361);
  raw8_bggr.filter = 515;
  FrameLayout raw8_odd_filter = whole(64, 48, 361);
  raw8_odd_filter.filter = 600;
  return {
      {"mono8", {1, 640, 480, 3}, whole(640, 480)},
      // Forty spots on a small sensor: they overlap, and some are cut by the
      // region's edges.
      {"mono8 crowded region, padded rows", {5, 96, 64, 40}, {13, 7, 50, 41, 53, 352, 512, true}},
      {"mono16 little", {2, 64, 48, 6}, whole(64, 48, 357)},
      {"mono16 big", {2, 64, 48, 6}, mono16_big},
      {"raw8 rggb", {3, 64, 48, 6}, whole(64, 48, 361)},
      {"raw8 bggr", {3, 64, 48, 6}, raw8_bggr},
      {"raw8 unknown filter", {3, 64, 48, 6}, raw8_odd_filter},
      {"rgb8", {4, 64, 48, 6}, whole(64, 48, 356)},
      {"yuv422 (bytes repeated)", {4, 64, 48, 6}, whole(64, 48, 354)},
      // A fixed video mode larger than the sensor: the rest is black.
      {"mode beyond the sensor", {6, 48, 40, 8}, whole(64, 48)},
  };
}

TEST(SimFrames, FastFramesAreTheReferenceByteForByte) {
  for (const LayoutCase& c : layout_cases()) {
    SCOPED_TRACE(c.label);
    FrameSource source(c.scene, c.layout);
    const std::size_t bytes = c.layout.image_bytes();
    // Out of order and repeated, and across the cycle of noise fields: a
    // frame depends on its number only, not on the frames drawn before.
    for (std::uint64_t n : {0ull, 1ull, 9ull, 2ull, 9ull, 17ull, 100003ull}) {
      // A dirty buffer, as a ring buffer given back is.
      std::vector<std::uint8_t> fast(bytes, 0xA5), reference(bytes);
      source.render(n, fast.data());
      dc1394_sim::render_reference(c.scene, c.layout, n, static_cast<unsigned>(n % source.fields()),
                                   reference.data());
      std::size_t differ = 0;
      for (std::size_t i = 0; i < bytes; ++i) differ += fast[i] != reference[i];
      EXPECT_EQ(differ, 0u) << "frame " << n;
    }
  }
}

// 8-bit levels are the clean scene plus -4..+3, rounded; the noise differs
// from one frame to the next and comes back after a cycle of fields.
TEST(SimFrames, NoiseIsBoundedAndChangesFromFrameToFrame) {
  const SceneParams scene{8, 160, 120, 3};
  const FrameLayout layout = whole(160, 120);
  FrameSource source(scene, layout);
  ASSERT_EQ(source.fields(), 8u);
  std::vector<std::vector<std::uint8_t>> frames(9, std::vector<std::uint8_t>(layout.image_bytes()));
  std::vector<float> clean;
  for (std::uint64_t n = 0; n < frames.size(); ++n) {
    source.render(n, frames[n].data());
    dc1394_sim::render_clean(scene, n, clean);
    int low = 0, high = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      const int d = frames[n][i] - static_cast<int>(std::lround(clean[i]));
      low = std::min(low, d);
      high = std::max(high, d);
    }
    EXPECT_EQ(low, -4) << "frame " << n;
    EXPECT_EQ(high, 3) << "frame " << n;
  }
  // Background pixels far from every spot: where frames 0, 1 and 8 agree.
  std::size_t changed = 0, same_after_cycle = 0, far = 0;
  const auto s0 = dc1394_sim::spots_at(scene, 0), s1 = dc1394_sim::spots_at(scene, 1),
             s8 = dc1394_sim::spots_at(scene, 8);
  for (std::uint32_t y = 0; y < 120; ++y) {
    for (std::uint32_t x = 0; x < 160; ++x) {
      bool clear = true;
      for (const auto* spots : {&s0, &s1, &s8})
        for (const auto& s : *spots) clear = clear && std::hypot(x - s.x, y - s.y) > 5 * s.sigma;
      if (!clear) continue;
      const std::size_t i = y * 160 + x;
      ++far;
      changed += frames[0][i] != frames[1][i];
      same_after_cycle += frames[0][i] == frames[8][i];
    }
  }
  ASSERT_GT(far, 10000u);
  // Eight noise levels: two frames agree at about one pixel in eight.
  EXPECT_GT(changed, far * 3 / 4);
  EXPECT_EQ(same_after_cycle, far);
}

TEST(SimFrames, FewerNoiseFieldsForLargeFrames) {
  struct Case {
    FrameLayout layout;
    unsigned fields;
  };
  const std::vector<Case> cases = {
      {whole(640, 480), 8},
      {whole(1280, 1024), 8},
      {whole(1600, 1200, 358), 5},  // RGB16: 11.5 MB a frame
      {whole(8192, 8192, 358), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layout.width) + "x" + std::to_string(c.layout.height));
    EXPECT_EQ(dc1394_sim::noise_fields(c.layout), c.fields);
  }
}

}  // namespace

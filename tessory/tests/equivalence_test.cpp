// The fused path must give exactly what the step-by-step reference gives:
// both run over random frame sequences, configurations and commands, and
// every output and every model image is compared bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scene.hpp"
#include "tessory/tracker.hpp"

namespace tessory {
namespace {

using testing::Image;

// Empty vectors compare equal without calling memcmp; otherwise sizes and every byte must match.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Bit equality: a NaN equals a NaN of the same payload while 0.0 and −0.0 differ, the reverse of
// what == would say.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

std::string describe(const DetectedPoint& p) {
  std::string s = std::to_string(p.x) + "," + std::to_string(p.y) + " area " + std::to_string(p.area);
  if (p.slope_eccentricity)
    s += " slope " + std::to_string(p.slope_eccentricity->slope) + " ecc " +
         std::to_string(p.slope_eccentricity->eccentricity);
  return s;
}

// Every field is compared by bits; slope and eccentricity must be both present with equal bits, or
// both absent.
bool same_point(const DetectedPoint& a, const DetectedPoint& b) {
  if (a.slope_eccentricity.has_value() != b.slope_eccentricity.has_value()) return false;
  if (a.slope_eccentricity &&
      (!same_bits(a.slope_eccentricity->slope, b.slope_eccentricity->slope) ||
       !same_bits(a.slope_eccentricity->eccentricity, b.slope_eccentricity->eccentricity)))
    return false;
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.area, b.area) &&
         same_bits(a.mean_value, b.mean_value) && same_bits(a.mean_square_value, b.mean_square_value) &&
         a.pixel_value == b.pixel_value;
}

// One seeded random source drives a whole sequence, so a seed reproduces the same sizes,
// configurations, commands and frames.
class Scenario {
 public:
  // `crowd`: many spots per frame and many points per search.
  explicit Scenario(std::uint32_t seed, bool crowd = false)
      : rng_(seed), quiet_(crowd || seed % 2 == 0), crowd_(crowd), base_level_(uniform(20, 230)) {}

  // One time in five a listed special value such as NaN or infinity, otherwise uniform in [lo,
  // hi).
  float pick_float(std::vector<float> specials, float lo, float hi) {
    if (chance(0.2)) return specials[uniform(0, static_cast<int>(specials.size()) - 1)];
    return std::uniform_real_distribution<float>(lo, hi)(rng_);
  }
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Quiet scenes draw n_sigma from ordinary values, others also from NaN, infinity, negatives and
  // 1e6; extremes such as 65535 or 0 come up about one time in ten, so the engines must agree on
  // degenerate settings too.
  ImPtDetectCfg config(std::int32_t w, std::int32_t h) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ImPtDetectCfg cfg;
    cfg.do_update_background_model = !chance(0.2);
    cfg.polarity = static_cast<shared_types::ContrastPolarity>(uniform(0, 2));
    cfg.n_sigma = quiet_ ? pick_float({0.0f, 7.0f}, 1.0f, 8.0f)
                         : pick_float({0.0f, nan, inf, -2.0f, 1e6f}, 0.0f, 10.0f);
    cfg.bright_non_gaussian_cutoff = static_cast<std::uint8_t>(chance(0.5) ? 255 : uniform(0, 255));
    cfg.bright_non_gaussian_replacement = static_cast<std::uint8_t>(uniform(0, 255));
    // 65535 keeps the countdown from expiring within any sequence here, so the model is not
    // updated after it becomes Ready.
    cfg.bg_update_interval = static_cast<std::uint16_t>(chance(0.1) ? 65535 : uniform(0, 4));
    cfg.diff_threshold = static_cast<std::uint8_t>(quiet_ ? uniform(2, 20) : uniform(0, 60));
    cfg.use_cmp = chance(0.5);
    cfg.max_num_points = static_cast<std::uint16_t>(chance(0.1) ? 0 : uniform(1, crowd_ ? 150 : 15));
    cfg.feature_window_size =
        static_cast<std::uint16_t>(chance(0.1) ? 65535 : crowd_ && chance(0.8) ? uniform(0, 12) : uniform(0, 40));
    cfg.clear_fraction = pick_float({0.0f, nan, -inf, inf, 1.0f, 3.0f}, -0.2f, 1.2f);
    cfg.despeckle_threshold = static_cast<std::uint8_t>(uniform(0, 80));
    // The centre may lie off the image by up to a width or height on either side, and the radius
    // may reach 65535.
    if (chance(0.4)) {
      cfg.valid_region = shared_types::Shape::circle(shared_types::CircleParams{
          static_cast<std::int16_t>(uniform(-w, 2 * w)), static_cast<std::int16_t>(uniform(-h, 2 * h)),
          static_cast<std::uint16_t>(chance(0.1) ? 65535 : uniform(0, w))});
    }
    return cfg;
  }

  // Noise around a level, with bright and dark blobs. A quiet scene keeps its
  // level and noise low, so that the comparison level hovers around the
  // difference threshold.
  dax::Frame frame(std::int32_t w, std::int32_t h, std::uint32_t stride, std::uint64_t number) {
    Image img(w, h);
    // A quiet scene moves its level by at most one around base_level_ from frame to frame.
    const int level = quiet_ ? base_level_ + uniform(-1, 1) : uniform(20, 230);
    const int noise = quiet_ ? uniform(0, 5) : uniform(0, 30);
    // Noise that grows down the rows of each band of five, so that some rows'
    // comparison levels sit just above the threshold and others at it.
    for (std::int32_t y = 0; y < h; ++y) {
      // Example with noise 4: rows 0 to 4 of each band get amplitudes 0, 1, 2, 3 and 4.
      const int amplitude = quiet_ ? noise * (y % 5) / 4 : noise;
      for (std::int32_t x = 0; x < w; ++x)
        img.at(x, y) = static_cast<std::uint8_t>(std::clamp(level + uniform(-amplitude, amplitude), 0, 255));
    }
    // Blob centres may lie up to five pixels outside the image, so spots are also cut by the
    // border.
    const int blobs = crowd_ ? uniform(20, 120) : uniform(0, 12);
    for (int b = 0; b < blobs; ++b) {
      const double cx = uniform(-5, w + 5) + uniform(0, 99) / 100.0;
      const double cy = uniform(-5, h + 5) + uniform(0, 99) / 100.0;
      const double sx = uniform(5, 40) / 10.0, sy = uniform(5, 40) / 10.0;
      const double amp = uniform(-200, 200);
      // Beyond five deviations a blob adds nothing.
      for (std::int32_t y = std::max(0, static_cast<int>(cy - 5 * sy) - 1);
           y <= std::min(h - 1, static_cast<int>(cy + 5 * sy) + 1); ++y)
        for (std::int32_t x = std::max(0, static_cast<int>(cx - 5 * sx) - 1);
             x <= std::min(w - 1, static_cast<int>(cx + 5 * sx) + 1); ++x) {
          const double d = ((x - cx) * (x - cx)) / (sx * sx) + ((y - cy) * (y - cy)) / (sy * sy);
          // d is the squared distance in units of deviation, so 25 is five deviations; the loop
          // bounds add one pixel of slack around that box.
          if (d > 25) continue;
          img.at(x, y) = static_cast<std::uint8_t>(std::clamp(img.at(x, y) + amp * std::exp(-d / 2), 0.0, 255.0));
        }
    }
    dax::Frame f = testing::frame_of(img, number);
    // Rows padded out to the stride, padding filled with garbage.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    for (auto& p : padded) p = static_cast<std::uint8_t>(uniform(0, 255));
    for (std::int32_t y = 0; y < h; ++y)
      std::memcpy(&padded[static_cast<std::size_t>(y) * stride], &img.px[static_cast<std::size_t>(y) * w],
                  static_cast<std::size_t>(w));
    f.image_data = std::move(padded);
    f.stride = stride;
    return f;
  }

 private:
  // Declared before base_level_, so it is seeded before the constructor draws the base level from
  // it.
  std::mt19937 rng_;
  bool quiet_;
  bool crowd_;
  int base_level_;
};

// Inclusive ranges for image width and height, and the number of frames per sequence.
struct Sizes {
  std::int32_t min_width, max_width, min_height, max_height;
  std::uint64_t frames;
};

// Points found across the sequence and the largest count in one frame, counted up to the first
// mismatch.
struct Found {
  std::size_t points = 0;
  std::size_t most_in_a_frame = 0;
};

// Both engines over one random sequence of frames, configurations and
// commands; what they found.
Found compare_sequence(std::uint32_t seed, bool crowd, Sizes sizes) {
  Scenario sc(seed, crowd);
  const std::int32_t w = sc.uniform(sizes.min_width, sizes.max_width);
  const std::int32_t h = sc.uniform(sizes.min_height, sizes.max_height);
  // Half the sequences pad each row by 1 to 13 bytes.
  const std::uint32_t stride = static_cast<std::uint32_t>(w + (sc.chance(0.5) ? 0 : sc.uniform(1, 13)));
  ImPtDetectCfg cfg = sc.config(w, h);
  // Both trackers get the same camera name, size and configuration; only the kernels differ.
  auto fused = ImTracker::create("c", w, h, cfg, Kernels::Fused);
  auto reference = ImTracker::create("c", w, h, cfg, Kernels::Reference);
  EXPECT_TRUE(fused.has_value() && reference.has_value());
  Found found;
  if (!fused || !reference) return found;
  for (std::uint64_t n = 0; n < sizes.frames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    // Commands are drawn independently each frame and given to both trackers in the same order
    // before the frame is processed.
    if (sc.chance(0.05)) {
      cfg = sc.config(w, h);
      EXPECT_TRUE(fused->set_config(cfg).has_value());
      EXPECT_TRUE(reference->set_config(cfg).has_value());
    }
    if (sc.chance(0.03)) {
      fused->take_background();
      reference->take_background();
    }
    if (sc.chance(0.04)) {
      // Clear values include NaN and values outside 0..255.
      const float v = sc.pick_float({std::numeric_limits<float>::quiet_NaN(), -5.0f, 300.0f, 255.5f},
                                    0.0f, 255.0f);
      fused->clear_background(v);
      reference->clear_background(v);
    }
    const dax::Frame frame = sc.frame(w, h, stride, n);
    auto a = fused->process_new_frame(frame);
    auto b = reference->process_new_frame(frame);
    EXPECT_TRUE(a.has_value() && b.has_value());
    // The sequence stops at the first error or mismatch, so later frames do not flood the log.
    if (!a || !b) return found;
    EXPECT_EQ(a->frame_number, b->frame_number);
    EXPECT_EQ(a->points.size(), b->points.size());
    if (a->points.size() != b->points.size()) return found;
    for (std::size_t i = 0; i < a->points.size(); ++i) {
      EXPECT_TRUE(same_point(a->points[i], b->points[i]))
          << i << ": " << describe(a->points[i]) << " vs " << describe(b->points[i]);
      if (!same_point(a->points[i], b->points[i])) return found;
    }
    found.points += a->points.size();
    found.most_in_a_frame = std::max(found.most_in_a_frame, a->points.size());
    // Phase and countdown must agree as well, keeping the trackers in step even on frames with no
    // points.
    EXPECT_EQ(fused->phase(), reference->phase());
    EXPECT_EQ(fused->frames_since_update(), reference->frames_since_update());
    const auto ma = fused->model_snapshot();
    const auto mb = reference->model_snapshot();
    EXPECT_EQ(ma.has_value(), mb.has_value());
    // Snapshots exist only once the model is Ready; then every model image is compared by bits.
    if (ma && mb) {
      EXPECT_TRUE(same_bits(ma->mean, mb->mean));
      EXPECT_TRUE(same_bits(ma->mean_of_squares, mb->mean_of_squares));
      EXPECT_TRUE(same_bits(ma->mean8, mb->mean8));
      EXPECT_TRUE(same_bits(ma->comparison, mb->comparison));
    }
    // Stops on any failure recorded so far in the test, not only those from this frame.
    if (::testing::Test::HasFailure()) return found;
  }
  return found;
}

TEST(FusedMatchesReference, RandomSequences) {
  std::size_t total_points = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // 60 seeds, widths 1 to 220, heights 1 to 70, 70 frames each; the first failing seed ends the
    // test.
    total_points += compare_sequence(seed, false, Sizes{1, 220, 1, 70, 70}).points;
    if (HasFailure()) return;
  }
  // The sequences must exercise the search, not only the model.
  EXPECT_GT(total_points, 2000u);
}

// Many spots and many points per frame on wider images: a search that
// re-examines only the blocks of columns each window covers must still find
// exactly the reference's points.
TEST(FusedMatchesReference, CrowdedSequences) {
  std::size_t total_points = 0, most = 0;
  for (std::uint32_t seed = 1001; seed <= 1030; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // 30 seeds on images 100 to 420 wide and 40 to 160 high, 50 frames each.
    const Found found = compare_sequence(seed, true, Sizes{100, 420, 40, 160, 50});
    total_points += found.points;
    most = std::max(most, found.most_in_a_frame);
    if (HasFailure()) return;
  }
  EXPECT_GT(total_points, 8000u);
  // At least one frame must hold 100 or more points, which crowded configurations allow with
  // max_num_points up to 150.
  EXPECT_GE(most, 100u);
}

}  // namespace
}  // namespace tessory

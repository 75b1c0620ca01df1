// The per-pixel and per-spot rules that every path shares.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "background_model/model_kernels.hpp"
#include "lib/pixel_math.hpp"
#include "lib/search_rules.hpp"

namespace tessory::detail {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PixelRulesTest, FloatToByte) {
  struct Case {
    float in;
    std::uint8_t rounded, truncated;
  };
  for (const Case c : {Case{255.6f, 255, 255}, Case{-3.2f, 0, 0}, Case{kNan, 0, 0}, Case{kInf, 255, 255},
                       Case{-kInf, 0, 0}, Case{2.5f, 2, 2}, Case{3.5f, 4, 3}, Case{254.5f, 254, 254},
                       Case{121.6f, 122, 121}, Case{0.49999997f, 0, 0}, Case{1e30f, 255, 255}}) {
    EXPECT_EQ(round_to_u8(c.in), c.rounded) << c.in;
    EXPECT_EQ(truncate_to_u8(c.in), c.truncated) << c.in;
  }
}

TEST(PixelRulesTest, WindowCutAndClipping) {
  EXPECT_EQ(window_cut(100, 0.3f, 5), 30);
  EXPECT_EQ(window_cut(10, 0.3f, 5), 5);
  EXPECT_EQ(window_cut(200, 3.0f, 5), 255);  // past the byte range: saturated
  EXPECT_EQ(window_cut(200, kNan, 7), 7);
  EXPECT_EQ(window_cut(200, -1.0f, 0), 0);
  const Window w = window_around(5, 1000, 30, 640, 480);
  EXPECT_EQ(w.x0, 0);
  EXPECT_EQ(w.x1, 35);
  EXPECT_EQ(w.y0, 970);
  EXPECT_EQ(w.y1, 479);
  const Window big = window_around(10, 10, 65535, 640, 480);
  EXPECT_EQ(big.width(), 640);
  EXPECT_EQ(big.height(), 480);
}

TEST(SpotShapeTest, SlopeAndEccentricity) {
  // No mixed moment: no orientation.
  auto none = slope_and_eccentricity(0.0, 5.0, 1.0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), ImTrackerError::Kind::DivideByZero);

  // A thin line along the diagonal: the minor moment is 0.
  auto line = slope_and_eccentricity(2.0, 2.0, 2.0);
  ASSERT_TRUE(line.has_value());
  EXPECT_DOUBLE_EQ(line->slope, 1.0);
  EXPECT_EQ(line->eccentricity, std::numeric_limits<double>::infinity());

  // Nearly round: the radicand computed in this order rounds below zero; it
  // is taken as 0, so nothing turns NaN.
  const double mu20 = 1e8 + 3, mu02 = 1e8 + 2.5, mu11 = 1e-9;
  const double radicand = mu20 * mu20 + 4.0 * mu11 * mu11 - 2.0 * mu20 * mu02 + mu02 * mu02;
  ASSERT_LT(radicand, 0.0);  // the exact value is 0.25
  auto round = slope_and_eccentricity(mu11, mu20, mu02);
  ASSERT_TRUE(round.has_value());
  EXPECT_FALSE(std::isnan(round->slope));
  EXPECT_FALSE(std::isnan(round->eccentricity));
  EXPECT_GE(round->eccentricity, 1.0);

  // Spread along y = x / 2, with a little width: slope 0.5 (rows grow
  // downward, so the spot runs down to the right).
  auto tilted = slope_and_eccentricity(0.5, 1.0, 0.25 + 1e-3);
  ASSERT_TRUE(tilted.has_value());
  EXPECT_NEAR(tilted->slope, 0.5, 1e-3);
  EXPECT_GT(tilted->eccentricity, 100.0);
  auto rising = slope_and_eccentricity(-0.5, 1.0, 0.25 + 1e-3);
  ASSERT_TRUE(rising.has_value());
  EXPECT_NEAR(rising->slope, -0.5, 1e-3);
}

float from_bits(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The first variance whose level reaches the floor, exactly: the one below
// it stays under the floor.
TEST(ModelRulesTest, QuietVarianceIsTheExactBoundaryOfTheFloor) {
  struct Case {
    float n_sigma;
    std::uint8_t floor;
  };
  for (const Case c : {Case{7.0f, 30}, Case{7.0f, 1}, Case{2.0f, 255}, Case{0.1f, 17}, Case{1e-20f, 3},
                       Case{3.3f, 128}}) {
    const std::uint32_t bits = quiet_variance_bits(c.n_sigma, c.floor);
    ASSERT_GT(bits, 0u);
    EXPECT_GE(level_of_variance(from_bits(bits), c.n_sigma), c.floor) << c.n_sigma << " " << int{c.floor};
    EXPECT_LT(level_of_variance(from_bits(bits - 1), c.n_sigma), c.floor) << c.n_sigma << " " << int{c.floor};
  }
  // A floor of 0 is reached by every variance; no level reaches a floor when
  // n_sigma is 0, negative or NaN.
  EXPECT_EQ(quiet_variance_bits(7.0f, 0), 0u);
  for (const float n_sigma : {0.0f, -2.0f, kNan}) EXPECT_EQ(quiet_variance_bits(n_sigma, 1), 0x7F800001u) << n_sigma;
}

// A row updated with the quiet shortcut is the same, bit for bit, as one
// updated through the square roots (a quiet bound of 0 forces that path).
TEST(ModelRulesTest, QuietRowsMatchTheFullUpdate) {
  std::mt19937 rng(5);
  const std::size_t n = 203;  // not a whole number of vectors
  for (int round = 0; round < 200; ++round) {
    const float n_sigma = round % 7 == 0 ? 0.0f : static_cast<float>(rng() % 900) / 100.0f;
    const auto floor = static_cast<std::uint8_t>(round % 5 == 0 ? 0 : rng() % 60);
    const auto cutoff = static_cast<std::uint8_t>(round % 3 == 0 ? 255 : 100 + rng() % 100);
    const int spread = round % 4 == 0 ? 40 : 3;  // a few loud rows
    std::vector<std::uint8_t> frame(n);
    std::vector<float> mean(n), mean_sq(n);
    for (std::size_t i = 0; i < n; ++i) {
      const int base = 40 + static_cast<int>(rng() % 180);
      frame[i] = static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
      mean[i] = static_cast<float>(base) + static_cast<float>(rng() % 100) / 100.0f;
      mean_sq[i] = mean[i] * mean[i] + static_cast<float>(rng() % (spread * spread + 1));
    }
    const UpdateParams quick{0.05f, n_sigma, cutoff, 5, quiet_variance_bits(n_sigma, floor)};
    UpdateParams full = quick;
    full.quiet_bits = 0;
    std::vector<float> mean_a = mean, mean_b = mean, sq_a = mean_sq, sq_b = mean_sq;
    std::vector<std::uint8_t> m8_a(n), m8_b(n), cmp_a(n), cmp_b(n);
    const std::uint8_t top_a =
        update_row(frame.data(), mean_a.data(), sq_a.data(), m8_a.data(), cmp_a.data(), n, quick, floor);
    const std::uint8_t top_b =
        update_row(frame.data(), mean_b.data(), sq_b.data(), m8_b.data(), cmp_b.data(), n, full, floor);
    ASSERT_EQ(top_a, top_b) << round;
    ASSERT_EQ(cmp_a, cmp_b) << round;
    ASSERT_EQ(m8_a, m8_b) << round;
    ASSERT_EQ(0, std::memcmp(mean_a.data(), mean_b.data(), n * sizeof(float))) << round;
    ASSERT_EQ(0, std::memcmp(sq_a.data(), sq_b.data(), n * sizeof(float))) << round;
  }
}

}  // namespace
}  // namespace tessory::detail

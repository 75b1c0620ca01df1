// The per-pixel and per-spot rules that every path shares.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace tessory::detail

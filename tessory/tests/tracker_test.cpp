/*
 * Exercises ImTracker once per kernel variant, since TrackerTest is parameterised on Kernels. Most
 * tests build a tracker with make, learn a background by feeding frames (ready feeds 20 identical
 * copies, learn_flicker 20 alternating ones), then feed one frame with drawn spots. They check the
 * detected points, the background phase, or the values in a model snapshot. Configurations start
 * from defaults or from light_cfg and change single fields, and set_config changes them on a live
 * tracker. TraceCapture records a named logger's output for the trace tests. The last tests cover
 * failed creation, the bin-pixel environment variable and the error display texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "errors/log.hpp"
#include "scene.hpp"
#include "tessory/tracker.hpp"

namespace tessory {
namespace {

using testing::circle;
using testing::everything;
using testing::frame_of;
using testing::Image;

constexpr std::int32_t kW = 160;
constexpr std::int32_t kH = 120;

class TrackerTest : public ::testing::TestWithParam<Kernels> {
 protected:
  // Creation reads TOLVARN_BIN_PIXELS, and BinPixelsFromTheEnvironment sets it, so every test
  // starts with it unset.
  void SetUp() override { unsetenv("TOLVARN_BIN_PIXELS"); }

  // A failed creation is recorded as a test failure with its display text before value() is taken;
  // callers rely on creation succeeding.
  ImTracker make(const ImPtDetectCfg& cfg, std::int32_t w = kW, std::int32_t h = kH) {
    auto t = ImTracker::create("cam", w, h, cfg, GetParam());
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().display());
    return std::move(t).value();
  }

  // An empty list comes back both when nothing is found and when processing fails; the EXPECT
  // records the failure, so a test checking emptiness still fails on an error.
  static std::vector<DetectedPoint> feed(ImTracker& t, const Image& img, std::uint64_t number = 0) {
    auto r = t.process_new_frame(frame_of(img, number));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? r->points : std::vector<DetectedPoint>{};
  }

  // A tracker whose background was learnt from 20 copies of `bg`.
  ImTracker ready(const ImPtDetectCfg& cfg, const Image& bg) {
    ImTracker t = make(cfg, bg.width, bg.height);
    // Every learning frame must give no points, and the twentieth must leave the phase Ready.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(feed(t, bg, i).empty());
    EXPECT_EQ(t.phase(), BackgroundPhase::Ready);
    return t;
  }

  // A tracker that learnt its background from 20 frames of level `level`
  // in which columns x..x+w-1 of rows y..y+h-1 alternate between `even` and
  // `odd`.
  ImTracker learn_flicker(const ImPtDetectCfg& cfg, std::uint8_t level, std::int32_t x, std::int32_t y,
                          std::int32_t w, std::int32_t h, std::uint8_t even, std::uint8_t odd) {
    // Unlike ready, this neither checks the points nor checks the phase, and every frame is
    // numbered 0.
    ImTracker t = make(cfg);
    for (int i = 0; i < 20; ++i) {
      Image img(kW, kH, level);
      // Even i draws `even` and odd i draws `odd`, so each level appears in 10 of the 20 frames.
      img.rect(x, y, w, h, i % 2 == 0 ? even : odd);
      feed(t, img);
    }
    return t;
  }

  // Bright spots only, no comparison-level gate (use_cmp false) and at most three points: the base
  // that most tests start from.
  static ImPtDetectCfg light_cfg() {
    ImPtDetectCfg cfg;
    cfg.polarity = shared_types::ContrastPolarity::DetectLight;
    cfg.use_cmp = false;
    cfg.max_num_points = 3;
    return cfg;
  }
};

// Frames 1..19 keep the phase Accumulating with accumulated_frames equal to the frame number;
// frame 20 completes the background but still returns nothing; frame 21 is the first one searched.
TEST_P(TrackerTest, TwentyFramesBuildTheBackgroundAndTheTwentyFirstIsSearched) {
  ImTracker t = make(light_cfg());
  const Image bg(kW, kH, 50);
  Image spot = bg;
  spot.rect(70, 50, 5, 5, 150);
  for (int i = 1; i <= 20; ++i) {
    // Even a frame with a spot gives nothing while the background is learnt.
    EXPECT_TRUE(feed(t, i == 10 || i == 20 ? spot : bg, i).empty()) << "frame " << i;
    EXPECT_EQ(t.phase(), i < 20 ? BackgroundPhase::Accumulating : BackgroundPhase::Ready);
    if (i < 20) {
      EXPECT_EQ(t.accumulated_frames(), static_cast<std::uint64_t>(i));
    }
  }
  EXPECT_EQ(feed(t, spot, 21).size(), 1u);
}

// clear_background moves the phase to ClearToValue; the next frame is used for the model and
// returns nothing, and only the frame after it is searched.
TEST_P(TrackerTest, AfterClearingTheSecondFrameIsSearched) {
  ImTracker t = ready(light_cfg(), Image(kW, kH, 50));
  Image spot(kW, kH, 0);
  spot.rect(10, 10, 5, 5, 250);
  t.clear_background(0.0f);
  EXPECT_EQ(t.phase(), BackgroundPhase::ClearToValue);
  EXPECT_TRUE(feed(t, spot).empty());
  EXPECT_EQ(t.phase(), BackgroundPhase::Ready);
  EXPECT_EQ(feed(t, spot).size(), 1u);
}

// take_background drops back to Startup, so the next 20 frames, each with the spot, become the new
// background.
TEST_P(TrackerTest, TakingTheBackgroundRestartsAccumulation) {
  ImTracker t = ready(light_cfg(), Image(kW, kH, 50));
  Image spot(kW, kH, 50);
  spot.rect(10, 10, 5, 5, 250);
  t.take_background();
  EXPECT_EQ(t.phase(), BackgroundPhase::Startup);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(feed(t, spot).empty());
  // The spot is now part of the background.
  EXPECT_TRUE(feed(t, spot).empty());
}

// The expected values match one blend of a zero frame into a model cleared to 128 with weight
// 0.05: 128·0.95 = 121.6 and 128²·0.95 = 15564.8. The spread √(15564.8 − 121.6²) ≈ 27.9 gives 195
// at about seven times, and mean8 is 121.6 rounded.
TEST_P(TrackerTest, ClearedBackgroundModelValues) {
  ImTracker t = make(ImPtDetectCfg{});
  t.clear_background(128.0f);
  EXPECT_TRUE(feed(t, Image(kW, kH, 0)).empty());
  const ModelSnapshot m = *t.model_snapshot();
  EXPECT_NEAR(m.mean[0], 121.6, 1e-4);
  EXPECT_NEAR(m.mean_of_squares[0], 15564.8, 1e-2);
  EXPECT_EQ(m.comparison[0], 195);
  EXPECT_EQ(m.mean8[0], 122);
  // A uniform clear and a uniform frame leave the same mean at every pixel.
  EXPECT_EQ(m.mean, std::vector<float>(m.mean.size(), m.mean[0]));
}

// Identical frames leave a mean of 100, a mean square of 100², and therefore no variance.
TEST_P(TrackerTest, ModelOfIdenticalFramesHasNoSpread) {
  ImTracker t = ready(ImPtDetectCfg{}, Image(kW, kH, 100));
  const ModelSnapshot m = *t.model_snapshot();
  EXPECT_NEAR(m.mean[5], 100.0, 1e-4);
  EXPECT_NEAR(m.mean_of_squares[5], 10000.0, 1e-2);
  EXPECT_EQ(m.mean8, std::vector<std::uint8_t>(m.mean8.size(), 100));
  // With no spread the default configuration gives a comparison level of 0 at every pixel.
  EXPECT_EQ(m.comparison, std::vector<std::uint8_t>(m.comparison.size(), 0));
}

// The left pixels alternate 0 and 40, a spread of 20, so n_sigma 7 gives about 140 and n_sigma 0
// gives 0. The steady right half at 210 has no spread. Above a cutoff of 200 it takes the
// replacement level 5 whatever n_sigma is; with cutoff 255 it gets 0.
TEST_P(TrackerTest, BrightPixelsGetTheReplacementLevelAndNSigmaScalesTheSpread) {
  struct Case {
    std::uint8_t cutoff;
    float n_sigma;
    std::uint8_t want_bright, want_dark;
  };
  // Frames alternate 0 and 40 on the left half and 210 on the right.
  for (const Case c : {Case{200, 7.0f, 5, 140}, Case{255, 0.0f, 0, 0}, Case{200, 0.0f, 5, 0}}) {
    ImPtDetectCfg cfg;
    cfg.bright_non_gaussian_cutoff = c.cutoff;
    cfg.n_sigma = c.n_sigma;
    ImTracker t = learn_flicker(cfg, 210, 0, 0, kW / 2, kH, 0, 40);
    const ModelSnapshot m = *t.model_snapshot();
    EXPECT_EQ(m.comparison[kW - 1], c.want_bright) << int{c.cutoff} << " " << c.n_sigma;
    // The tolerance is a quarter of the expected level, and zero where 0 is expected.
    EXPECT_NEAR(m.comparison[0], c.want_dark, c.want_dark / 4) << int{c.cutoff} << " " << c.n_sigma;
  }
}

// The frames after the background is ready on which the model changed.
std::vector<int> update_frames(ImTracker& t, int frames) {
  std::vector<int> changed;
  std::vector<float> before = t.model_snapshot()->mean;
  for (int i = 1; i <= frames; ++i) {
    // A different level each frame, so that every update moves the mean.
    auto r = t.process_new_frame(frame_of(Image(kW, kH, static_cast<std::uint8_t>(60 + i % 50))));
    EXPECT_TRUE(r.has_value());
    std::vector<float> after = t.model_snapshot()->mean;
    if (after != before) changed.push_back(i);
    before = std::move(after);
  }
  return changed;
}

// Interval 0 updates on every frame. Interval 100 updates on frames 101 and 202, one update per
// interval + 1 frames. With do_update_background_model off, nothing changes.
TEST_P(TrackerTest, UpdateIntervalAndTheCounter) {
  struct Case {
    std::uint16_t interval;
    bool updates;
    std::vector<int> want_changed;
  };
  for (const Case& c : {Case{0, true, {1, 2, 3, 4, 5}}, Case{100, true, {101, 202}},
                        Case{3, false, {}}}) {
    ImPtDetectCfg cfg;
    cfg.bg_update_interval = c.interval;
    cfg.do_update_background_model = c.updates;
    ImTracker t = ready(cfg, Image(kW, kH, 50));
    const int frames = c.interval == 0 ? 5 : 202;
    EXPECT_EQ(update_frames(t, frames), c.want_changed) << c.interval;
    // The counter cycles 0..interval whether or not updates are on.
    EXPECT_EQ(t.frames_since_update(), frames % (c.interval + 1)) << c.interval;
  }
}

// A frame of another size is rejected with ImageSizeChanged and leaves the learning count at 5;
// the next frame of the right size continues it to 6.
TEST_P(TrackerTest, FrameOfAnotherSizeChangesNothing) {
  ImTracker t = make(light_cfg(), 64, 48);
  Image small(64, 48, 50);
  for (int i = 0; i < 5; ++i) feed(t, small);
  auto r = t.process_new_frame(frame_of(Image(64, 40, 50)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ImTrackerError::Kind::ImageSizeChanged);
  EXPECT_EQ(r.error().display(), "image size changed");
  EXPECT_EQ(t.phase(), BackgroundPhase::Accumulating);
  EXPECT_EQ(t.accumulated_frames(), 5u);
  feed(t, small);
  EXPECT_EQ(t.accumulated_frames(), 6u);
}

TEST_P(TrackerTest, FrameBytesMustCoverItsRows) {
  ImTracker t = make(light_cfg(), 64, 48);
  struct Case {
    std::size_t bytes;
    std::uint32_t stride;
    bool ok;
  };
  // Accepted when stride ≥ width and bytes ≥ stride·(height − 1) + width: with stride 80 that
  // needs 80·47 + 64 bytes, one fewer fails, and stride 63 fails however many bytes there are.
  for (const Case c : {Case{64 * 48, 64, true}, Case{64 * 47 + 64, 64, true},
                       Case{80 * 47 + 64, 80, true}, Case{64 * 48 - 1, 64, false},
                       Case{80 * 47 + 63, 80, false}, Case{64 * 48, 63, false}}) {
    dax::Frame f = frame_of(Image(64, 48, 50));
    f.image_data.resize(c.bytes, 50);
    f.stride = c.stride;
    auto r = t.process_new_frame(f);
    EXPECT_EQ(r.has_value(), c.ok) << c.bytes << " " << c.stride;
    if (!r) {
      EXPECT_EQ(r.error().kind(), ImTrackerError::Kind::OtherError);
      EXPECT_THAT(r.error().display(), ::testing::StartsWith("other error: frame data of "));
    }
  }
}

// The 5×5 spot spans 80..84 by 40..44, so its centroid is (82, 42). Its area 2500 equals 25 pixels
// times contrast 100, and the symmetric spot has no slope.
TEST_P(TrackerTest, SquareSpotHasAreaAndNoSlope) {
  Image bg(kW, kH, 50);
  ImTracker t = ready(light_cfg(), bg);
  Image spot = bg;
  spot.rect(80, 40, 5, 5, 150);
  const auto points = feed(t, spot);
  ASSERT_EQ(points.size(), 1u);
  // pixel_value is the raw peak (150), while mean_value and mean_square_value are the background's
  // 50 and 50².
  EXPECT_DOUBLE_EQ(points[0].x, 82.0);
  EXPECT_DOUBLE_EQ(points[0].y, 42.0);
  EXPECT_DOUBLE_EQ(points[0].area, 2500.0);
  EXPECT_FALSE(points[0].slope_eccentricity.has_value());
  EXPECT_EQ(points[0].pixel_value, 150);
  EXPECT_NEAR(points[0].mean_value, 50.0, 1e-4);
  EXPECT_NEAR(points[0].mean_square_value, 2500.0, 1e-2);
}

TEST_P(TrackerTest, DiagonalLinesGiveSlopesOfPlusAndMinusOne) {
  struct Case {
    int direction;  // +1: down and to the right, -1: up and to the right
    int thickness;
    double want_slope;
    bool infinite_eccentricity;
  };
  for (const Case c : {Case{1, 1, 1.0, true}, Case{-1, 1, -1.0, true}, Case{1, 3, 1.0, false},
                       Case{-1, 3, -1.0, false}}) {
    Image bg(kW, kH, 20);
    ImTracker t = ready(light_cfg(), bg);
    Image line = bg;
    for (int i = 0; i < 21; ++i)
      for (int k = 0; k < c.thickness; ++k) line.at(70 + i + k, 60 + c.direction * (i - 10)) = 220;
    const auto points = feed(t, line);
    ASSERT_GE(points.size(), 1u);
    ASSERT_TRUE(points[0].slope_eccentricity.has_value());
    EXPECT_NEAR(points[0].slope_eccentricity->slope, c.want_slope, 0.1) << c.direction << c.thickness;
    // A one-pixel line gives infinite eccentricity; the three-pixel one only needs more than 10.
    if (c.infinite_eccentricity)
      EXPECT_EQ(points[0].slope_eccentricity->eccentricity, std::numeric_limits<double>::infinity());
    else
      EXPECT_GT(points[0].slope_eccentricity->eccentricity, 10.0);
  }
}

TEST_P(TrackerTest, WindowIsClippedAtTheImageBorder) {
  // A peak (contrast 150) 10 columns from the right edge: its window spans
  // columns W-41..W-1 and rows 30..90. A second spot (contrast 50) inside it
  // is measured with the first; one just outside it is found on its own.
  struct Case {
    int bx, by;
    std::vector<std::pair<double, double>> want;
  };
  const double a = kW - 11;
  // Inside the window the two contrasts merge into one centroid weighted 150:50, for example x =
  // (150·149 + 50·119)/200 = 141.5. One column or row further out, each spot is its own point, the
  // stronger first.
  const std::vector<Case> cases = {
      {kW - 41, 60, {{(150 * a + 50 * (kW - 41)) / 200, 60}}},
      {kW - 42, 60, {{a, 60}, {kW - 42, 60}}},
      {kW - 11, 90, {{a, (150 * 60 + 50 * 90) / 200.0}}},
      {kW - 11, 91, {{a, 60}, {a, 91}}},
  };
  for (const Case& c : cases) {
    Image bg(kW, kH, 50);
    ImTracker t = ready(light_cfg(), bg);
    Image img = bg;
    img.at(kW - 11, 60) = 200;
    img.at(c.bx, c.by) = 100;
    std::vector<std::pair<double, double>> got;
    for (const auto& p : feed(t, img)) got.emplace_back(p.x, p.y);
    EXPECT_EQ(got, c.want) << c.bx << "," << c.by;
  }
}

TEST_P(TrackerTest, DespeckleAboveTheDifferenceThresholdStopsTheSearch) {
  Image bg(kW, kH, 50);
  ImPtDetectCfg cfg = light_cfg();
  cfg.diff_threshold = 10;
  cfg.despeckle_threshold = 60;
  cfg.max_num_points = 5;
  ImTracker t = ready(cfg, bg);
  Image img = bg;
  img.rect(20, 20, 3, 3, 150);   // contrast 100: passes both
  img.rect(100, 80, 3, 3, 90);   // contrast 40: passes 10, all cut below 60
  img.rect(130, 20, 3, 3, 145);  // contrast 95: never reached
  const auto points = feed(t, img);
  // The expected points are the spots at columns 20..22 and 130..132, by centroid, in falling
  // contrast; the contrast-40 spot is not among them.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[0].x, 21.0);
  EXPECT_DOUBLE_EQ(points[1].x, 131.0);
  cfg.despeckle_threshold = 100;
  ASSERT_TRUE(t.set_config(cfg).has_value());
  img.rect(20, 20, 3, 3, 140);  // contrast 90 < 100: the first search ends it
  EXPECT_TRUE(feed(t, img).empty());
}

// Equal contrasts go to the first peak in row-major scan order. Row 50 beats row 80 whatever the
// column, column 20 beats 100 on the same row, and the third case swaps the drawing order to show
// that order plays no part.
TEST_P(TrackerTest, TiesGoToTheFirstInRowOrder) {
  struct Case {
    int ax, ay, bx, by;
    double want_x, want_y;
  };
  for (const Case c : {Case{100, 50, 20, 80, 101, 51}, Case{100, 50, 20, 50, 21, 51},
                       Case{20, 80, 100, 50, 101, 51}}) {
    Image bg(kW, kH, 50);
    ImPtDetectCfg cfg = light_cfg();
    cfg.max_num_points = 1;
    ImTracker t = ready(cfg, bg);
    Image img = bg;
    img.rect(c.ax, c.ay, 3, 3, 150).rect(c.bx, c.by, 3, 3, 150);
    const auto points = feed(t, img);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[0].x, c.want_x);
    EXPECT_DOUBLE_EQ(points[0].y, c.want_y);
  }
}

// Centroids come strongest first: 101 (contrast 150), then 7 (contrast 100). A radius-0 circle
// admits nothing. The off-image circle at (−10, −10) reaches the first spot only, which lies about
// 24 from its centre, and radius 60000 admits both.
TEST_P(TrackerTest, ValidRegion) {
  struct Case {
    shared_types::Shape shape;
    std::vector<double> want_x;  // centroids found, strongest first
  };
  // Spots at (6,6) contrast 100 and (100,100) contrast 150.
  const std::vector<Case> cases = {
      {everything(), {101, 7}},
      {circle(0, 0, 0), {}},
      {circle(-10, -10, 40), {7}},
      {circle(100, 100, 10), {101}},
      {circle(300, 300, 60000), {101, 7}},
  };
  for (const Case& c : cases) {
    Image bg(kW, kH, 50);
    ImPtDetectCfg cfg = light_cfg();
    cfg.feature_window_size = 5;
    cfg.valid_region = c.shape;
    ImTracker t = ready(cfg, bg);
    Image img = bg;
    img.rect(6, 6, 3, 3, 150).rect(100, 100, 3, 3, 200);
    std::vector<double> xs;
    for (const auto& p : feed(t, img)) xs.push_back(p.x);
    EXPECT_EQ(xs, c.want_x);
  }
}

// Mask value 0 admits a pixel and 255 excludes it.
TEST_P(TrackerTest, CircleMaskAdmitsPixelsStrictlyInside) {
  ImPtDetectCfg cfg;
  cfg.valid_region = circle(320, 240, 10);
  ImTracker t = make(cfg, 640, 480);
  // Lattice points with x² + y² < 100: 317 with ≤, less the 12 on the circle.
  const auto admitted = [&] {
    return std::count(t.mask().data(), t.mask().data() + t.mask().length(), 0);
  };
  EXPECT_EQ(admitted(), 305);
  EXPECT_EQ(t.mask().at(320, 240), 0);
  // (330, 240) lies exactly on the circle, so the strict test excludes it.
  EXPECT_EQ(t.mask().at(330, 240), 255);
  EXPECT_EQ(t.mask().at(329, 240), 0);
  ASSERT_TRUE(t.valid_region().has_value());
  EXPECT_EQ(t.valid_region()->center_x, 320);
  EXPECT_EQ(t.valid_region()->center_y, 240);
  EXPECT_EQ(t.valid_region()->radius, 10);

  // Radius 60000 covers the whole 640×480 image; for everything(), valid_region() reports no
  // circle.
  cfg.valid_region = circle(320, 240, 60000);
  ASSERT_TRUE(t.set_config(cfg).has_value());
  EXPECT_EQ(admitted(), 640 * 480);
  cfg.valid_region = everything();
  ASSERT_TRUE(t.set_config(cfg).has_value());
  EXPECT_FALSE(t.valid_region().has_value());
}

// With abs-diff both spots are found, ranked by contrast; switching polarity through set_config
// without relearning keeps only the brighter spot for light and only the darker one for dark.
TEST_P(TrackerTest, AbsDiffFindsDarkerAndBrighterSpots) {
  Image bg(kW, kH, 100);
  ImPtDetectCfg cfg = light_cfg();
  cfg.polarity = shared_types::ContrastPolarity::DetectAbsDiff;
  ImTracker t = ready(cfg, bg);
  Image img = bg;
  img.rect(20, 20, 3, 3, 10).rect(120, 90, 3, 3, 160);
  const auto points = feed(t, img);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[0].x, 21.0);   // contrast 90
  EXPECT_DOUBLE_EQ(points[1].x, 121.0);  // contrast 60
  for (const auto polarity : {shared_types::ContrastPolarity::DetectLight,
                              shared_types::ContrastPolarity::DetectDark}) {
    cfg.polarity = polarity;
    ASSERT_TRUE(t.set_config(cfg).has_value());
    const auto one = feed(t, img);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].x, polarity == shared_types::ContrastPolarity::DetectLight ? 121.0 : 21.0);
  }
}

TEST_P(TrackerTest, ComparisonLevelGatesAndRanksByExcess) {
  // The left half of the background flickers; a spot there must exceed its
  // spread, and the floor raised to diff_threshold applies elsewhere.
  ImPtDetectCfg cfg = light_cfg();
  // The flicker 30/70 around 50 has a spread of 20, so n_sigma 3 puts the left level near 60;
  // ASSERT_GT only needs it above 40.
  cfg.use_cmp = true;
  cfg.n_sigma = 3.0f;
  cfg.diff_threshold = 20;
  ImTracker t = learn_flicker(cfg, 50, 0, 0, kW / 2, kH, 30, 70);
  const std::uint8_t left_level = t.model_snapshot()->comparison[0];
  ASSERT_GT(left_level, 40);
  Image img(kW, kH, 50);
  img.rect(0, 0, kW / 2, kH, 50);
  // Contrast left_level − 5 stays below the flickering pixel's level and must not be found.
  img.rect(20, 20, 3, 3, static_cast<std::uint8_t>(50 + left_level - 5));  // below its level
  img.rect(120, 20, 3, 3, 65);  // contrast 15 < diff_threshold
  img.rect(120, 90, 3, 3, 80);  // contrast 30: excess 10
  const auto points = feed(t, img);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_DOUBLE_EQ(points[0].x, 121.0);
  EXPECT_DOUBLE_EQ(points[0].y, 91.0);
  const ModelSnapshot m = *t.model_snapshot();
  // No comparison level falls below the floor diff_threshold = 20, even where the background is
  // still.
  EXPECT_EQ(*std::min_element(m.comparison.begin(), m.comparison.end()), 20);
}

TEST_P(TrackerTest, ExcessOverALevelJustAboveTheFloorRanksBelowALargerOne) {
  // One pixel P of the background flickers; every other pixel is still, so
  // its level is the floor. With the floor one below P's level, a contrast at
  // P of level + 1 has an excess of 1, and a contrast at Q (a row below) of
  // floor + 2 an excess of 2: Q is the peak.
  ImPtDetectCfg cfg = light_cfg();
  cfg.use_cmp = true;
  cfg.max_num_points = 1;
  cfg.feature_window_size = 2;
  ImTracker t = learn_flicker(cfg, 100, 40, 30, 1, 1, 100, 104);
  const ModelSnapshot m = *t.model_snapshot();
  // P is pixel (40, 30). Its level must be at least 3 so that the floor level − 1 is at least 2
  // and Q's contrast floor + 2 exceeds it.
  const int level = m.comparison[30 * kW + 40];
  ASSERT_GE(level, 3);
  cfg.diff_threshold = static_cast<std::uint8_t>(level - 1);
  ASSERT_TRUE(t.set_config(cfg).has_value());
  Image img(kW, kH, 100);
  img.at(40, 30) = static_cast<std::uint8_t>(m.mean8[30 * kW + 40] + level + 1);
  img.at(90, 70) = static_cast<std::uint8_t>(m.mean8[70 * kW + 90] + level + 1);
  const auto points = feed(t, img);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_DOUBLE_EQ(points[0].x, 90.0);
  EXPECT_DOUBLE_EQ(points[0].y, 70.0);
}

TEST_P(TrackerTest, ContrastOneAboveTheFloorIsFoundWhereverTheBackgroundVaries) {
  // A still background whose level varies along every row by less than the
  // floor, so that the comparison level is the floor throughout and most rows
  // have no key above 0. One pixel whose contrast is
  // the floor gives nothing; one whose contrast is one more is found, on the
  // darkest and on the lightest background of its columns, near the start
  // and near the end of its row, with and without a region that narrows the
  // rows.
  const auto level = [](std::int32_t x, std::int32_t y) { return 100 + (7 * x + 3 * y) % 23; };
  Image bg(kW, kH);
  for (std::int32_t y = 0; y < kH; ++y)
    for (std::int32_t x = 0; x < kW; ++x) bg.at(x, y) = static_cast<std::uint8_t>(level(x, y));
  constexpr int kFloor = 30;
  using shared_types::ContrastPolarity;
  for (const auto& region : {everything(), circle(80, 60, 70)}) {
    ImPtDetectCfg cfg = light_cfg();
    cfg.use_cmp = true;
    cfg.diff_threshold = kFloor;
    cfg.max_num_points = 1;
    cfg.feature_window_size = 2;
    // 65535 keeps the model from updating during the 64 frames searched per region, so the
    // background stays as learnt.
    cfg.bg_update_interval = 65535;
    cfg.valid_region = region;
    ImTracker t = ready(cfg, bg);
    for (const auto polarity :
         {ContrastPolarity::DetectLight, ContrastPolarity::DetectDark, ContrastPolarity::DetectAbsDiff}) {
      cfg.polarity = polarity;
      ASSERT_TRUE(t.set_config(cfg).has_value());
      for (const int sign : {1, -1}) {
        // Light needs a brighter pixel, dark a darker one, and abs-diff is tried with both.
        if (polarity == (sign > 0 ? ContrastPolarity::DetectDark : ContrastPolarity::DetectLight)) continue;
        for (const std::int32_t y : {50, 60})
          for (const std::int32_t from : {12, 125}) {
            // The darkest background for a lighter pixel, the lightest for a
            // darker one.
            std::int32_t x = from;
            while (level(x, y) != (sign > 0 ? 100 : 122)) ++x;
            for (const int excess : {0, 1}) {
              SCOPED_TRACE(std::to_string(static_cast<int>(polarity)) + " sign " + std::to_string(sign) + " at " +
                           std::to_string(x) + "," + std::to_string(y) + " excess " + std::to_string(excess));
              Image img = bg;
              // A contrast of exactly kFloor must be rejected and kFloor + 1 accepted, so
              // detection needs the contrast to exceed the level strictly.
              img.at(x, y) = static_cast<std::uint8_t>(level(x, y) + sign * (kFloor + excess));
              const auto points = feed(t, img);
              if (excess == 0) {
                EXPECT_TRUE(points.empty());
              } else {
                ASSERT_EQ(points.size(), 1u);
                EXPECT_DOUBLE_EQ(points[0].x, x);
                EXPECT_DOUBLE_EQ(points[0].y, y);
              }
            }
          }
      }
    }
  }
}

// A frame equal to the background gives no points even with diff_threshold 1, with and without the
// comparison gate, for both polarities.
TEST_P(TrackerTest, FrameEqualToTheBackgroundGivesNothing) {
  for (const bool use_cmp : {false, true}) {
    for (const auto polarity : {shared_types::ContrastPolarity::DetectLight,
                                shared_types::ContrastPolarity::DetectDark}) {
      ImPtDetectCfg cfg = light_cfg();
      cfg.use_cmp = use_cmp;
      cfg.polarity = polarity;
      cfg.diff_threshold = 1;
      Image bg(kW, kH, 77);
      ImTracker t = ready(cfg, bg);
      EXPECT_TRUE(feed(t, bg).empty());
    }
  }
}

// Adds a string sink to the named logger and raises it to trace for the object's lifetime. The
// destructor pops the last sink and restores the level, so captures on the same logger must end in
// reverse order of creation.
class TraceCapture {
 public:
  explicit TraceCapture(const char* target = "tessory")
      : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    log_ = errors::log::get(target);
    old_level_ = log_->level();
    // "%v" writes only the message, so expectations match the bare log lines.
    sink_->set_pattern("%v");
    log_->sinks().push_back(sink_);
    log_->set_level(spdlog::level::trace);
  }
  ~TraceCapture() {
    log_->sinks().pop_back();
    log_->set_level(old_level_);
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> log_;
  spdlog::level::level_enum old_level_;
};

TEST_P(TrackerTest, TraceLines) {
  // n matches a decimal with three fractional digits, the format of the timings.
  const std::string n = "[0-9]+\\.[0-9]{3}";
  const std::string frame_line = "cam cam, frame 77, ([0-9]+) frames since bg update, ([0-9]+) points: acquire NaN "
                                 "msec, preprocess -?" + n + " msec, process " + n + " msec\n";
  struct Case {
    std::uint16_t max_points;
    std::uint16_t interval;
    std::string search;
    std::string frame;
    std::string update;
  };
  // Each case gives the search trace pattern, a fragment of the frame line, and the
  // background-model trace (empty when no update is logged).
  const std::vector<Case> cases = {
      // No search at all: every list empty; no update on this frame.
      {0, 100, "frame 77: " + n + " " + n + " " + n + " qe4 \\[\\] qe5 \\[\\] qe6 \\[\\] qe7 \\[\\] qe8 \\[\\] qe9 \\[\\]\n",
       "1 frames since bg update, 0 points", ""},
      // One point, then a search that stops on a peak below the threshold;
      // an update with its seven marks.
      {3, 0,
       "frame 77: " + n + " " + n + " " + n + " qe4 \\[" + n + ", " + n + "\\] qe5 \\[\\] qe6 \\[" + n +
           "\\] qe7 \\[" + n + "\\] qe8 \\[" + n + "\\] qe9 \\[" + n + "\\]\n",
       "0 frames since bg update, 1 points", "(" + n + " ){6}" + n + "\n"},
  };
  for (const Case& c : cases) {
    ImPtDetectCfg cfg = light_cfg();
    cfg.max_num_points = c.max_points;
    cfg.bg_update_interval = c.interval;
    Image bg(kW, kH, 50);
    ImTracker t = ready(cfg, bg);
    Image img = bg;
    img.rect(20, 20, 3, 3, 250);
    // The two captures are on different loggers, so the order in which they end does not matter.
    TraceCapture search;
    TraceCapture update("tessory::background_model");
    feed(t, img, 77);
    EXPECT_THAT(search.text(), ::testing::ContainsRegex(c.search));
    EXPECT_THAT(search.text(), ::testing::ContainsRegex(frame_line));
    EXPECT_THAT(search.text(), ::testing::HasSubstr(c.frame));
    // An empty pattern demands silence from the background-model logger; otherwise its whole
    // output must be one line of seven numbers.
    if (c.update.empty()) EXPECT_EQ(update.text(), "");
    else EXPECT_THAT(update.text(), ::testing::MatchesRegex(c.update));
  }
}

// The input that broke clang 14 builds (AddressSanitizer: stack-use-after-scope
// on every frame searched): the first frame after clearing logs the clearing,
// the next ones are searched on the ready model and must not touch that
// statement's logger.
TEST_P(TrackerTest, ClearBackgroundThenTwoFrames) {
  ImTracker t = make(light_cfg());
  Image spot(kW, kH, 0);
  spot.rect(10, 10, 5, 5, 250);
  TraceCapture log;
  t.clear_background(0.0f);
  EXPECT_TRUE(feed(t, spot, 1).empty());
  EXPECT_EQ(feed(t, spot, 2).size(), 1u);
  EXPECT_EQ(feed(t, spot, 3).size(), 1u);
  // The two clearing lines come first, and the search trace for frame 3 appears later.
  EXPECT_THAT(log.text(), ::testing::StartsWith("clearing bg image to 0\n"
                                                "cleared background model to value 0\n"));
  EXPECT_THAT(log.text(), ::testing::HasSubstr("cam cam, frame 3, "));
}

// Zero or negative width or height fails creation with PixlaneError, whose display wraps the text
// of its IPP status cause.
TEST_P(TrackerTest, ImageOfNoPixelsCannotBeMade) {
  for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, 5}}) {
    auto t = ImTracker::create("cam", w, h, ImPtDetectCfg{}, GetParam());
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind(), ImTrackerError::Kind::PixlaneError);
    EXPECT_EQ(t.error().display(), "PixlaneError(IPP status error (code: -6))");
    ASSERT_NE(t.error().cause(), nullptr);
    EXPECT_EQ(t.error().cause()->display(), "IPP status error (code: -6)");
  }
}

// The value must parse as an unsigned 8-bit number: a leading '+' is accepted, while 256, a minus
// sign, a leading space, text and the empty string are rejected. A byte that is not UTF-8 is
// refused before parsing.
TEST_P(TrackerTest, BinPixelsFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::uint8_t> want;
    const char* error_prefix;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, nullptr},
      {"4", 4, nullptr},
      {"+4", 4, nullptr},
      {"255", 255, nullptr},
      {"256", std::nullopt, "other error: could not parse to bins: number too large"},
      {"-1", std::nullopt, "other error: could not parse to bins: invalid digit"},
      {"four", std::nullopt, "other error: could not parse to bins: invalid digit"},
      {" 4", std::nullopt, "other error: could not parse to bins: invalid digit"},
      {"", std::nullopt, "other error: could not parse to bins: cannot parse a number from empty"},
      {"\xff", std::nullopt, "other error: received not unicode env var"},
  };
  for (const Case& c : cases) {
    if (c.value) setenv("TOLVARN_BIN_PIXELS", c.value, 1);
    else unsetenv("TOLVARN_BIN_PIXELS");
    auto t = ImTracker::create("cam", 8, 8, ImPtDetectCfg{}, GetParam());
    if (c.error_prefix == nullptr) {
      ASSERT_TRUE(t.has_value()) << (c.value ? c.value : "unset");
      EXPECT_EQ(t->bin_pixels(), c.want);
    } else {
      ASSERT_FALSE(t.has_value()) << c.value;
      EXPECT_EQ(t.error().kind(), ImTrackerError::Kind::OtherError);
      EXPECT_THAT(t.error().display(), ::testing::StartsWith(c.error_prefix));
    }
  }
  // Left unset so that later tests in the process see no value.
  unsetenv("TOLVARN_BIN_PIXELS");
}

INSTANTIATE_TEST_SUITE_P(BothKernels, TrackerTest,
                         ::testing::Values(Kernels::Fused, Kernels::Reference),
                         [](const auto& info) {
                           // Test names end in Fused or Reference.
                           return info.param == Kernels::Fused ? "Fused" : "Reference";
                         });

// Only the I/O error has a cause: its chain holds the operating system message once, the same text
// the error itself displays.
TEST(ImTrackerErrorTest, DisplayTexts) {
  const auto io = ImTrackerError::io(ENOENT);
  struct Case {
    ImTrackerError error;
    std::string display;
    std::vector<std::string> chain;
  };
  const std::vector<Case> cases = {
      {ImTrackerError::divide_by_zero(), "divide by zero", {}},
      {ImTrackerError::image_size_changed(), "image size changed", {}},
      {ImTrackerError::parse_yaml("missing field `alpha`"), "ParseYAMLError(missing field `alpha`)", {}},
      {ImTrackerError::other("received not unicode env var"), "other error: received not unicode env var", {}},
      {io, "No such file or directory (os error 2)", {"No such file or directory (os error 2)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    std::vector<std::string> chain;
    for (const errors::ErrorBase* e = c.error.cause(); e != nullptr; e = e->cause())
      chain.push_back(e->display());
    EXPECT_EQ(chain, c.chain) << c.display;
  }
}

}  // namespace
}  // namespace tessory

// The numeric rules of every operation, run through both the fast and the
// reference implementation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "impls.hpp"
#include "pixlane/pixlane.hpp"

namespace pixlane {
namespace {

// A one-row image holding `values`.
template <class T>
ImageBuf<T> row_of(const std::vector<T>& values) {
  // The image is filled with T{} first and each value is then written at its column. The helper
  // returns a value, so it records a failed create with EXPECT instead of ASSERT.
  auto img = ImageBuf<T>::create(static_cast<std::int32_t>(values.size()), 1, T{});
  EXPECT_TRUE(img.has_value());
  for (std::size_t i = 0; i < values.size(); ++i) img->at(static_cast<std::int32_t>(i), 0) = values[i];
  return std::move(*img);
}

template <class T>
std::vector<T> values_of(const ImageBuf<T>& img) {
  std::vector<T> out;
  for (std::int32_t y = 0; y < img.height(); ++y)
    for (std::int32_t x = 0; x < img.width(); ++x) out.push_back(img.at(x, y));
  return out;
}

template <class Impl>
class RulesTest : public ::testing::Test {};

using Impls = ::testing::Types<testing::Fast, testing::Reference>;
// Names each typed-test instance after its struct's name, fast or reference, instead of an index.
struct ImplNames {
  template <class T>
  static std::string GetName(int) { return T::name; }
};
TYPED_TEST_SUITE(RulesTest, Impls, ImplNames);

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TYPED_TEST(RulesTest, FloatToByteRoundsThenSaturates) {
  struct Case {
    float in;
    RoundMode mode;
    std::uint8_t out;
  };
  // Near rounds ties to even: 0.5 → 0, 1.5 → 2, 2.5 → 2, 3.5 → 4, 254.5 → 254. HintAccurate does
  // the same for 2.5. Financial rounds the tie 2.5 to 3, and Zero truncates 2.9 to 2. Rounding
  // comes before saturation, so 255.6, 1e30 and infinity give 255. Every negative input, -0.5
  // included, gives 0, as does NaN of either sign. 0.49999997 is the float just below 0.5 and must
  // not round up.
  const Case cases[] = {
      {2.5f, RoundMode::Near, 2},          {3.5f, RoundMode::Near, 4},
      {0.5f, RoundMode::Near, 0},          {1.5f, RoundMode::Near, 2},
      {121.6f, RoundMode::Near, 122},      {121.4f, RoundMode::Near, 121},
      {254.5f, RoundMode::Near, 254},      {255.4f, RoundMode::Near, 255},
      {255.6f, RoundMode::Near, 255},      {1e30f, RoundMode::Near, 255},
      {kInf, RoundMode::Near, 255},        {-3.2f, RoundMode::Near, 0},
      {-0.5f, RoundMode::Near, 0},         {-kInf, RoundMode::Near, 0},
      {-1e30f, RoundMode::Near, 0},        {kNaN, RoundMode::Near, 0},
      {-kNaN, RoundMode::Near, 0},         {0.49999997f, RoundMode::Near, 0},
      {2.5f, RoundMode::HintAccurate, 2},  {2.5f, RoundMode::Financial, 3},
      {0.49999997f, RoundMode::Financial, 0}, {3.4f, RoundMode::Financial, 3},
      {2.9f, RoundMode::Zero, 2},          {255.9f, RoundMode::Zero, 255},
      {-0.9f, RoundMode::Zero, 0},         {kNaN, RoundMode::Zero, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in) + " mode " + std::to_string(round_mode_value(c.mode)));
    // In a row of odd width, so the value also passes through a vector tail.
    auto src = row_of(std::vector<float>(19, c.in));
    // The destination starts at 77, so any pixel the call skips would show.
    auto dst = ImageBufU8::create(19, 1, 77);
    ASSERT_TRUE(dst.has_value());
    ASSERT_TRUE(TypeParam::convert(src.view(), dst->view_mut(), c.mode).has_value());
    EXPECT_EQ(values_of(*dst), std::vector<std::uint8_t>(19, c.out));
  }
}

// These numbers are fixed, and the kernel test builds its case names from them.
TYPED_TEST(RulesTest, RoundModeValues) {
  EXPECT_EQ(round_mode_value(RoundMode::Zero), 0);
  EXPECT_EQ(round_mode_value(RoundMode::Near), 1);
  EXPECT_EQ(round_mode_value(RoundMode::Financial), 2);
  EXPECT_EQ(round_mode_value(RoundMode::HintAccurate), 16);
}

TYPED_TEST(RulesTest, ByteToFloatIsExact) {
  auto src = row_of<std::uint8_t>({0, 1, 127, 128, 254, 255});
  // The destination starts as NaN, so any pixel left unwritten fails the comparison.
  auto dst = ImageBufF32::create(6, 1, kNaN);
  ASSERT_TRUE(TypeParam::convert(src.view(), dst->view_mut()).has_value());
  EXPECT_EQ(values_of(*dst), (std::vector<float>{0.0f, 1.0f, 127.0f, 128.0f, 254.0f, 255.0f}));
}

// The background model's own numbers: a mean of 128 blended once with a frame
// of 0 at alpha 0.05 gives 121.6, a mean of squares of 16384 gives 15564.8,
// so variance 778.24, spread 27.897, times 7 rounds to 195; the mean to 122.
TYPED_TEST(RulesTest, WeightedAccumulationAndTheSpreadChain) {
  auto frame = ImageBufU8::create(3, 1, 0);
  auto mean = ImageBufF32::create(3, 1, 128.0f);
  auto squares = ImageBufF32::create(3, 1, 16384.0f);
  ASSERT_TRUE(frame && mean && squares);
  // The expected values fit acc = (1 - alpha) * acc + alpha * src, computed in place: 0.95 * 128 +
  // 0.05 * 0 = 121.6.
  ASSERT_TRUE(TypeParam::add_weighted(frame->view(), mean->view_mut(), 0.05f).has_value());
  // The comparison is exact, so both implementations must produce the same float as the literal
  // 121.6f.
  EXPECT_EQ(mean->at(2, 0), 121.6f);
  auto frame_f = ImageBufF32::create(3, 1, 0.0f);
  ASSERT_TRUE(TypeParam::convert(frame->view(), frame_f->view_mut()).has_value());
  // The frame is converted to float and squared before it is blended, because this accumulator
  // holds squares: 0.95 * 16384 = 15564.8.
  ASSERT_TRUE(TypeParam::sqr(frame_f->view_mut()).has_value());
  ASSERT_TRUE(TypeParam::add_weighted(frame_f->view(), squares->view_mut(), 0.05f).has_value());
  EXPECT_EQ(squares->at(0, 0), 15564.8f);

  auto m2 = ImageBufF32::create(3, 1, 0.0f);
  ASSERT_TRUE(TypeParam::copy(mean->view(), m2->view_mut()).has_value());
  ASSERT_TRUE(TypeParam::sqr(m2->view_mut()).has_value());
  auto variance = ImageBufF32::create(3, 1, 0.0f);
  // Variance is the mean of squares minus the squared mean: 15564.8 - 121.6² = 15564.8 - 14786.56
  // = 778.24.
  ASSERT_TRUE(TypeParam::sub(squares->view(), m2->view(), variance->view_mut()).has_value());
  EXPECT_NEAR(variance->at(1, 0), 778.24f, 0.01f);
  auto spread = ImageBufF32::create(3, 1, 0.0f);
  // Without abs, a slightly negative difference would become NaN under sqrt, as the sqrt of -1
  // does in FloatArithmetic.
  ASSERT_TRUE(TypeParam::abs(variance->view(), spread->view_mut()).has_value());
  ASSERT_TRUE(TypeParam::sqrt(spread->view_mut()).has_value());
  EXPECT_NEAR(spread->at(1, 0), 27.897f, 0.001f);
  ASSERT_TRUE(TypeParam::mul_c(spread->view_mut(), 7.0f).has_value());
  auto cmp = ImageBufU8::create(3, 1, 0);
  auto mean8 = ImageBufU8::create(3, 1, 0);
  ASSERT_TRUE(TypeParam::convert(spread->view(), cmp->view_mut(), RoundMode::Near).has_value());
  ASSERT_TRUE(TypeParam::convert(mean->view(), mean8->view_mut(), RoundMode::Near).has_value());
  EXPECT_EQ(values_of(*cmp), (std::vector<std::uint8_t>{195, 195, 195}));
  EXPECT_EQ(values_of(*mean8), (std::vector<std::uint8_t>{122, 122, 122}));

  // alpha 1 takes the source; alpha 0 keeps the accumulator.
  auto acc = row_of(std::vector<float>{10.0f, -4.0f});
  auto src = row_of(std::vector<float>{3.0f, 8.0f});
  ASSERT_TRUE(TypeParam::add_weighted(src.view(), acc.view_mut(), 1.0f).has_value());
  EXPECT_EQ(values_of(acc), (std::vector<float>{3.0f, 8.0f}));
  // The temporary source outlives the call. With alpha 0, its values must not leak into acc.
  ASSERT_TRUE(TypeParam::add_weighted(row_of(std::vector<float>{1.0f, 1.0f}).view(), acc.view_mut(), 0.0f)
                  .has_value());
  EXPECT_EQ(values_of(acc), (std::vector<float>{3.0f, 8.0f}));
}

TYPED_TEST(RulesTest, FloatArithmetic) {
  auto img = row_of(std::vector<float>{-3.0f, 2.5f, -0.0f, 16.0f});
  auto out = ImageBufF32::create(4, 1, 0.0f);
  ASSERT_TRUE(TypeParam::abs(img.view(), out->view_mut()).has_value());
  EXPECT_EQ(values_of(*out), (std::vector<float>{3.0f, 2.5f, 0.0f, 16.0f}));
  // EXPECT_EQ cannot see the sign of zero, because -0.0 == 0.0. The abs of -0.0 must clear the
  // sign bit, so it is checked separately.
  EXPECT_FALSE(std::signbit(out->at(2, 0)));
  ASSERT_TRUE(TypeParam::sqrt(out->view_mut()).has_value());
  EXPECT_EQ(out->at(3, 0), 4.0f);
  // mul_c works in place: -3 * -2 = 6, and -0.0 * -2 = +0.0.
  ASSERT_TRUE(TypeParam::mul_c(img.view_mut(), -2.0f).has_value());
  EXPECT_EQ(values_of(img), (std::vector<float>{6.0f, -5.0f, 0.0f, -32.0f}));
  auto neg = row_of(std::vector<float>{-1.0f});
  // The sqrt of a negative value succeeds and writes NaN; it does not return an error.
  ASSERT_TRUE(TypeParam::sqrt(neg.view_mut()).has_value());
  EXPECT_TRUE(std::isnan(neg.at(0, 0)));
}

TYPED_TEST(RulesTest, ByteSubtractionsFollowOperandOrder) {
  auto a = row_of<std::uint8_t>({250, 10, 7, 0, 255});
  auto b = row_of<std::uint8_t>({10, 250, 7, 255, 0});
  auto d = ImageBufU8::create(5, 1, 99);
  // sub_sat computes a - b clamped to 0..255: 250 - 10 = 240, while 10 - 250 and 0 - 255 give 0.
  // abs_diff is symmetric, so 10 and 250 give 240 in both orders.
  ASSERT_TRUE(TypeParam::sub_sat(a.view(), b.view(), d->view_mut()).has_value());
  EXPECT_EQ(values_of(*d), (std::vector<std::uint8_t>{240, 0, 0, 0, 255}));
  ASSERT_TRUE(TypeParam::abs_diff(a.view(), b.view(), d->view_mut()).has_value());
  EXPECT_EQ(values_of(*d), (std::vector<std::uint8_t>{240, 240, 0, 255, 255}));
  auto fa = row_of(std::vector<float>{5.0f, 1.0f});
  auto fb = row_of(std::vector<float>{2.0f, 4.0f});
  auto fd = ImageBufF32::create(2, 1, 0.0f);
  ASSERT_TRUE(TypeParam::sub(fa.view(), fb.view(), fd->view_mut()).has_value());
  EXPECT_EQ(values_of(*fd), (std::vector<float>{3.0f, -3.0f}));
}

TYPED_TEST(RulesTest, CompareThresholdAndMaskedSet) {
  auto src = row_of<std::uint8_t>({0, 199, 200, 201, 255});
  auto d = ImageBufU8::create(5, 1, 7);
  // compare_c writes 255 where the predicate holds and 0 elsewhere. Both operators are strict, so
  // 200 itself gives 0 either way.
  ASSERT_TRUE(TypeParam::compare_c(src.view(), 200, CmpOp::Greater, d->view_mut()).has_value());
  EXPECT_EQ(values_of(*d), (std::vector<std::uint8_t>{0, 0, 0, 255, 255}));
  ASSERT_TRUE(TypeParam::compare_c(src.view(), 200, CmpOp::Less, d->view_mut()).has_value());
  EXPECT_EQ(values_of(*d), (std::vector<std::uint8_t>{255, 255, 0, 0, 0}));

  auto floor = row_of<std::uint8_t>({0, 29, 30, 31, 255});
  // With Less, pixels below the threshold take the value and the rest stay: 0 and 29 become 30,
  // while 30 stays. Each call works in place on the previous result, so the next call turns 30,
  // 30, 30 into 0 and the Greater call turns 255 into 9.
  ASSERT_TRUE(TypeParam::threshold_val(floor.view_mut(), 30, 30, CmpOp::Less).has_value());
  EXPECT_EQ(values_of(floor), (std::vector<std::uint8_t>{30, 30, 30, 31, 255}));
  ASSERT_TRUE(TypeParam::threshold_val(floor.view_mut(), 31, 0, CmpOp::Less).has_value());
  EXPECT_EQ(values_of(floor), (std::vector<std::uint8_t>{0, 0, 0, 31, 255}));
  ASSERT_TRUE(TypeParam::threshold_val(floor.view_mut(), 31, 9, CmpOp::Greater).has_value());
  EXPECT_EQ(values_of(floor), (std::vector<std::uint8_t>{0, 0, 0, 31, 9}));

  auto img = row_of<std::uint8_t>({1, 2, 3, 4, 5});
  auto mask = row_of<std::uint8_t>({0, 255, 1, 0, 128});
  // Any nonzero mask byte selects its pixel, including 1 and 128.
  ASSERT_TRUE(TypeParam::set_masked(img.view_mut(), mask.view(), 0).has_value());
  EXPECT_EQ(values_of(img), (std::vector<std::uint8_t>{1, 0, 0, 4, 0}));
  // threshold_val must refuse this operator value with kBadArgument.
  const CmpOp bad = static_cast<CmpOp>(2);
  auto r = TypeParam::threshold_val(img.view_mut(), 1, 1, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status_code(), status::kBadArgument);
}

TYPED_TEST(RulesTest, MaximumIsTheFirstInRowOrder) {
  struct Case {
    std::int32_t width;
    std::vector<std::uint8_t> pixels;
    MaxIndex expected;
  };
  // 9 first appears at row 1, column 100, which precedes row 2, column 3 in row order. The 8 at
  // index 130 is row 0's last column and lower than 9.
  std::vector<std::uint8_t> wide(3 * 131, 4);
  wide[131 + 100] = 9;  // row 1, column 100
  wide[131 * 2 + 3] = 9;
  wide[130] = 8;
  const Case cases[] = {
      {1, {17}, {17, 0, 0}},
      {3, {0, 0, 0, 0, 0, 0}, {0, 0, 0}},
      {3, {1, 5, 2, 5, 0, 5}, {5, 1, 0}},
      {3, {1, 2, 3, 9, 0, 9}, {9, 0, 1}},
      {2, {0, 0, 0, 255, 255, 255}, {255, 1, 1}},
      {131, wide, {9, 100, 1}},
  };
  for (const auto& c : cases) {
    // Height is the pixel count divided by the width. Rows are copied contiguously, which works
    // because create adds no padding.
    auto img = ImageBufU8::create(c.width, static_cast<std::int32_t>(c.pixels.size()) / c.width, 0);
    ASSERT_TRUE(img.has_value());
    std::copy(c.pixels.begin(), c.pixels.end(), img->data());
    auto r = TypeParam::max_index(img->view());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.expected) << int(r->value) << " at " << r->x << "," << r->y;
  }
}

// All moments of an image, each as returned.
struct AllMoments {
  // Each vector holds the ten (m, n) pairs with m + n ≤ 3, in the order that at() indexes.
  std::vector<double> spatial, spatial_offset, central;
};
template <class Impl>
AllMoments measure(ImageRefU8 view) {
  // Each call uses a fresh state, and the state must report itself initialized after moments runs.
  auto state = MomentState::create(AlgHint::Fast);
  EXPECT_TRUE(state.has_value());
  EXPECT_TRUE(Impl::moments(view, *state).has_value());
  EXPECT_TRUE(state->initialized());
  AllMoments out;
  for (int m = 0; m <= 3; ++m)
    for (int n = 0; m + n <= 3; ++n) {
      out.spatial.push_back(state->spatial_moment(m, n, 0, 0, 0).value());
      // The offset (3, -7) is added to the coordinates. In the square test, it moves the centroid
      // (12, 22) to (15, 15).
      out.spatial_offset.push_back(state->spatial_moment(m, n, 0, 3, -7).value());
      out.central.push_back(state->central_moment(m, n, 0).value());
    }
  return out;
}

// Index of (m, n) in AllMoments' vectors.
int at(int m, int n) {
  // Follows the same loop order as measure: (0, 0) → 0, (0, 3) → 3, (1, 0) → 4 and (3, 0) → 9. Any
  // pair with m + n > 3 gives -1.
  int i = 0;
  for (int mm = 0; mm <= 3; ++mm)
    for (int nn = 0; mm + nn <= 3; ++nn, ++i)
      if (mm == m && nn == n) return i;
  return -1;
}

TYPED_TEST(RulesTest, MomentsOfASquare) {
  // A 5x5 square of 100 at columns 10 to 14 and rows 20 to 24 has M00 = 25 * 100 = 2500 and
  // centroid (12, 22).
  auto img = ImageBufU8::create(40, 30, 0);
  ASSERT_TRUE(img.has_value());
  for (int y = 20; y < 25; ++y)
    for (int x = 10; x < 15; ++x) img->at(x, y) = 100;
  const AllMoments mo = measure<TypeParam>(img->view());
  EXPECT_EQ(mo.spatial[at(0, 0)], 2500.0);
  EXPECT_EQ(mo.spatial[at(1, 0)] / 2500.0, 12.0);
  EXPECT_EQ(mo.spatial[at(0, 1)] / 2500.0, 22.0);
  EXPECT_EQ(mo.spatial_offset[at(1, 0)] / 2500.0, 15.0);
  EXPECT_EQ(mo.spatial_offset[at(0, 1)] / 2500.0, 15.0);
  EXPECT_EQ(mo.central[at(0, 0)], 2500.0);
  // Per axis: 5 rows * 100 * (4 + 1 + 0 + 1 + 4).
  EXPECT_EQ(mo.central[at(2, 0)], 5000.0);
  EXPECT_EQ(mo.central[at(0, 2)], 5000.0);
  // The square is symmetric about its centroid, so every odd central moment and the mixed moment
  // are zero.
  for (auto [m, n] : {std::pair{1, 0}, {0, 1}, {1, 1}, {3, 0}, {0, 3}, {2, 1}, {1, 2}})
    EXPECT_EQ(mo.central[at(m, n)], 0.0) << m << "," << n;
}

TYPED_TEST(RulesTest, MomentsOfDiagonalLines) {
  // Ten pixels of 50 on a line; per axis sum (i - 4.5)^2 = 82.5.
  for (const int direction : {+1, -1}) {
    auto img = ImageBufU8::create(10, 10, 0);
    ASSERT_TRUE(img.has_value());
    // Direction -1 draws the anti-diagonal, which flips the sign of the (1, 1) central moment
    // only: 50 * 82.5 = 4125.
    for (int i = 0; i < 10; ++i) img->at(i, direction > 0 ? i : 9 - i) = 50;
    const AllMoments mo = measure<TypeParam>(img->view());
    EXPECT_EQ(mo.central[at(2, 0)], 4125.0);
    EXPECT_EQ(mo.central[at(0, 2)], 4125.0);
    EXPECT_EQ(mo.central[at(1, 1)], direction * 4125.0);
    EXPECT_EQ(mo.central[at(3, 0)], 0.0);
  }
}

// The largest sums a tile can hold: every pixel 255, over more than one tile
// in each direction. M(m, n) = 255 * (sum of x^m) * (sum of y^n).
TYPED_TEST(RulesTest, MomentsOfAWhiteImageStayExact) {
  const std::int32_t w = 4100, h = 70;
  auto img = ImageBufU8::create(w, h, 255);
  ASSERT_TRUE(img.has_value());
  const AllMoments mo = measure<TypeParam>(img->view());
  const auto power_sum = [](std::int32_t count, int k) {
    // The largest product is 255 * (4099 * 4100 / 2)² * 70 ≈ 1.26e18, for m = 3. That is past
    // 2^53, so the sums are exact in unsigned __int128, a GCC and Clang extension, and rounded to
    // double once. The library must produce that same double.
    unsigned __int128 sum = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      unsigned __int128 p = 1;
      for (int j = 0; j < k; ++j) p *= static_cast<unsigned>(i);
      sum += p;
    }
    return sum;
  };
  for (int m = 0; m <= 3; ++m)
    for (int n = 0; m + n <= 3; ++n)
      EXPECT_EQ(mo.spatial[at(m, n)], static_cast<double>(255 * power_sum(w, m) * power_sum(h, n))) << m << "," << n;
  // The image is symmetric about its centre, so the (1, 1) central moment must come out exactly
  // zero despite the large raw sums.
  EXPECT_EQ(mo.central[at(1, 1)], 0.0);
}

TYPED_TEST(RulesTest, MomentsOfAnEmptyImageAndStateErrors) {
  auto state = MomentState::create(AlgHint::Fast);
  ASSERT_TRUE(state.has_value());
  // Reading moments before any have been computed fails with MomentStateNotInitialized; it does
  // not return zeros.
  EXPECT_FALSE(state->initialized());
  for (auto r : {state->spatial_moment(0, 0, 0, 0, 0), state->central_moment(1, 1, 0)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "MomentStateNotInitialized");
  }
  auto zero = ImageBufU8::create(1, 1, 0);
  // A single zero pixel gives mass 0. Central and spatial moments then come back as exactly 0.0,
  // not as errors or NaN.
  ASSERT_TRUE(TypeParam::moments(zero->view(), *state).has_value());
  EXPECT_TRUE(state->initialized());
  EXPECT_EQ(state->central_moment(2, 0, 0).value(), 0.0);
  EXPECT_EQ(state->spatial_moment(0, 0, 0, 0, 0).value(), 0.0);
  const struct {
    int m, n, channel;
  } bad[] = {{4, 0, 0}, {2, 2, 0}, {-1, 0, 0}, {1, 1, 1}};
  for (const auto& b : bad) {
    auto r = state->central_moment(b.m, b.n, b.channel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status_code(), status::kBadArgument);
  }
}

}  // namespace
}  // namespace pixlane

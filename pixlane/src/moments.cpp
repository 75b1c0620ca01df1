#include "pixlane/moments.hpp"

#include "check.hpp"

namespace pixlane {

namespace {
using detail::fail_status;

// Only the orders the raw sums cover are accepted. For example, m=2, n=2 gives kBadArgument, and
// so does any channel other than 0.
Status check_order(int m, int n, int channel) {
  if (m < 0 || n < 0 || m + n > 3 || channel != 0) return fail_status(status::kBadArgument);
  return {};
}

// Row k holds C(k,0..k). For example, row 3 is 1,3,3,1, used to expand (x+ox)^3.
constexpr int kBinomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
}  // namespace

// Only the three named hints pass; any other value of the enum gives kBadArgument.
Result<MomentState> MomentState::create(AlgHint hint) {
  if (hint != AlgHint::None && hint != AlgHint::Fast && hint != AlgHint::Accurate)
    return fail_status(status::kBadArgument);
  return MomentState(hint);
}

Result<double> MomentState::spatial_moment(int m, int n, int channel, std::int32_t offset_x,
                                           std::int32_t offset_y) const {
  if (!initialized_) return errors::fail(PixlaneError::of(PixlaneError::Kind::MomentStateNotInitialized));
  ORLUND_TRY(check_order(m, n, channel));
  // sum (x+ox)^m (y+oy)^n I = sum_ij C(m,i) C(n,j) ox^(m-i) oy^(n-j) M(i,j)
  if (m + n <= 2) {
    // Exact: |M(i,j)| < 2^72 and |ox^2 * M(0,0)| < 2^102 for order 2.
    __int128 sum = 0;
    for (int i = 0; i <= m; ++i) {
      __int128 ox = 1;
      // ox becomes offset_x^(m-i). For example, m=2, i=0 and offset_x=-3 give 9.
      for (int k = 0; k < m - i; ++k) ox *= offset_x;
      for (int j = 0; j <= n; ++j) {
        __int128 oy = 1;
        for (int k = 0; k < n - j; ++k) oy *= offset_y;
        // For example, m=1, n=0 and offset_x=5 sum to 5·M(0,0) + M(1,0).
        sum += kBinomial[m][i] * kBinomial[n][j] * ox * oy * static_cast<__int128>(raw_[i][j]);
      }
    }
    return static_cast<double>(sum);
  }
  // At order 3 the products can leave the __int128 range, so each term is built and rounded in
  // long double.
  long double sum = 0;
  for (int i = 0; i <= m; ++i)
    for (int j = 0; j <= n; ++j) {
      long double term = static_cast<long double>(kBinomial[m][i] * kBinomial[n][j]) *
                         static_cast<long double>(raw_[i][j]);
      for (int k = 0; k < m - i; ++k) term *= offset_x;
      for (int k = 0; k < n - j; ++k) term *= offset_y;
      sum += term;
    }
  return static_cast<double>(sum);
}

Result<double> MomentState::central_moment(int m, int n, int channel) const {
  if (!initialized_) return errors::fail(PixlaneError::of(PixlaneError::Kind::MomentStateNotInitialized));
  ORLUND_TRY(check_order(m, n, channel));
  const auto r = [&](int i, int j) { return static_cast<__int128>(raw_[i][j]); };
  const __int128 m00 = r(0, 0);
  if (m == 0 && n == 0) return static_cast<double>(m00);
  // With zero mass the centroid has no value, so every higher order returns 0. First-order moments
  // about the centroid are 0 by definition.
  if (m00 == 0 || m + n == 1) return 0.0;
  // Order 2: numerator exact (< 2^113), one rounding each for it and the division.
  const auto centred2 = [&](__int128 numerator) {
    return static_cast<double>(numerator) / static_cast<double>(m00);
  };
  // mu20 = M20 − M10²/M00, formed as (M20·M00 − M10²)/M00 so that the subtraction is exact. For
  // example, value 1 at x=0 and at x=2 gives M00=2, M10=2, M20=4, so (8−4)/2 = 2.
  if (m == 2 && n == 0) return centred2(r(2, 0) * m00 - r(1, 0) * r(1, 0));
  if (m == 0 && n == 2) return centred2(r(0, 2) * m00 - r(0, 1) * r(0, 1));
  if (m == 1 && n == 1) return centred2(r(1, 1) * m00 - r(1, 0) * r(0, 1));
  // Order 3, from the exact sums.
  const auto d = [&](int i, int j) { return static_cast<long double>(raw_[i][j]); };
  const long double xc = d(1, 0) / d(0, 0);
  const long double yc = d(0, 1) / d(0, 0);
  long double mu = 0;
  // For the same two pixels, M30=8 and xc=1 give 8 − 3·4 + 2·2 = 0, as symmetry requires.
  if (m == 3) mu = d(3, 0) - 3 * xc * d(2, 0) + 2 * xc * xc * d(1, 0);
  if (n == 3) mu = d(0, 3) - 3 * yc * d(0, 2) + 2 * yc * yc * d(0, 1);
  if (m == 2 && n == 1) mu = d(2, 1) - 2 * xc * d(1, 1) - yc * d(2, 0) + 2 * xc * xc * d(0, 1);
  if (m == 1 && n == 2) mu = d(1, 2) - 2 * yc * d(1, 1) - xc * d(0, 2) + 2 * yc * yc * d(1, 0);
  return static_cast<double>(mu);
}

}  // namespace pixlane

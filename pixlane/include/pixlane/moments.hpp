#pragma once
// Image moments of an 8-bit image, up to order 3.
//
// With x the column and y the row inside the measured view and I(x, y) the
// pixel value:
//   spatial  M(m, n) = sum over pixels of (x + ox)^m * (y + oy)^n * I(x, y)
//   central  mu(m, n) = sum of (x - xc)^m * (y - yc)^n * I(x, y),
//            xc = M(1,0) / M(0,0), yc = M(0,1) / M(0,0)
// for m, n >= 0 and m + n <= 3.
//
// Sums are kept as exact integers. Spatial moments of order <= 2 are exact
// integers rounded once to double. Central moments of order <= 2 are
// computed as (integer numerator) / M(0,0), e.g.
//   mu(1,1) = (M11*M00 - M10*M01) / M00,
// with the numerator exact, so a central moment that is 0 (a symmetric spot)
// is exactly 0.0. Order-3 moments are computed in double from the exact sums.
// With M(0,0) = 0 (an all-zero image) every central moment is 0.

#include <cstdint>

#include "pixlane/error.hpp"
#include "pixlane/image.hpp"

namespace pixlane {

namespace detail {
struct MomentAccess;
}

// Accuracy hint of a moment state; both compute the same exact sums.
enum class AlgHint : int { None = 0, Fast = 1, Accurate = 2 };

class MomentState {
 public:
  // A fresh state: not initialized until the first `moments` call fills it.
  static Result<MomentState> create(AlgHint hint);

  AlgHint hint() const { return hint_; }
  // False until `moments` has filled this state once; never goes back.
  bool initialized() const { return initialized_; }

  // M(m, n) with the given offsets added to the coordinates; `channel` must
  // be 0. MomentStateNotInitialized before the first `moments`;
  // IppStatusError(kBadArgument) for an order or channel out of range.
  Result<double> spatial_moment(int m, int n, int channel, std::int32_t offset_x,
                                std::int32_t offset_y) const;
  // mu(m, n); same errors.
  Result<double> central_moment(int m, int n, int channel) const;

 private:
  friend struct detail::MomentAccess;
  explicit MomentState(AlgHint hint) : hint_(hint) {}

  AlgHint hint_;
  bool initialized_ = false;
  // Exact raw sums M(m, n) with zero offsets, indexed [m][n], m + n <= 3.
  unsigned __int128 raw_[4][4] = {};
};

// Computes every moment of `src` into `state` and marks it initialized.
// Views up to 65535 x 65535 pixels; larger gives IppStatusError(kSizeError).
// On error the state keeps its previous contents.
Status moments(ImageRefU8 src, MomentState& state);

}  // namespace pixlane

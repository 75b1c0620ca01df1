#pragma once
// Argument checks shared by the reference and the fast operations, so both
// refuse exactly the same calls.

#include "pixlane/moments.hpp"
#include "pixlane/ops.hpp"

namespace pixlane::detail {

inline errors::Failure<PixlaneError> fail_status(std::int32_t code) {
  return errors::fail(PixlaneError::status(code));
}

// kSizeError unless every view has the first one's size.
template <class First, class... Rest>
Status same_size(const First& first, const Rest&... rest) {
  if (!((rest.size() == first.size()) && ...)) return fail_status(status::kSizeError);
  return {};
}

inline Status check_op(CmpOp op) {
  if (op != CmpOp::Less && op != CmpOp::Greater) return fail_status(status::kBadArgument);
  return {};
}

inline Status check_mode(RoundMode mode) {
  switch (mode) {
    case RoundMode::Zero:
    case RoundMode::Near:
    case RoundMode::Financial:
    case RoundMode::HintAccurate: return {};
  }
  return fail_status(status::kBadArgument);
}

// Moments are summed exactly in 128 bits for views up to this side length.
inline constexpr std::int32_t kMaxMomentSide = 65535;

inline Status check_moment_view(ImageRefU8 src) {
  if (src.width() > kMaxMomentSide || src.height() > kMaxMomentSide)
    return fail_status(status::kSizeError);
  return {};
}

using MomentSums = unsigned __int128[4][4];

struct MomentAccess {
  static void store(MomentState& state, const MomentSums& raw) {
    for (int m = 0; m < 4; ++m)
      for (int n = 0; n < 4; ++n) state.raw_[m][n] = raw[m][n];
    state.initialized_ = true;
  }
};

}  // namespace pixlane::detail

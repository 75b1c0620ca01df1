#pragma once
// Plain scalar kernels, one pixel at a time, written for clarity. They define
// the numbers: the fast kernels behind pixlane/ops.hpp must give the same
// bytes. Same signatures, checks and rules as in ops.hpp and moments.hpp.
// Used by tests and benchmarks; the tracker calls pixlane/ops.hpp.

#include "pixlane/moments.hpp"
#include "pixlane/ops.hpp"

namespace pixlane::reference {

// One float -> byte conversion by the rules of pixlane::convert.
std::uint8_t round_to_u8(float x, RoundMode mode);

Status set(ImageRefMutU8 dst, std::uint8_t value);
Status set(ImageRefMutF32 dst, float value);
Status set_masked(ImageRefMutU8 dst, ImageRefU8 mask, std::uint8_t value);
Status copy(ImageRefU8 src, ImageRefMutU8 dst);
Status copy(ImageRefF32 src, ImageRefMutF32 dst);
Status convert(ImageRefU8 src, ImageRefMutF32 dst);
Status convert(ImageRefF32 src, ImageRefMutU8 dst, RoundMode mode);
Status add_weighted(ImageRefU8 src, ImageRefMutF32 acc, float alpha);
Status add_weighted(ImageRefF32 src, ImageRefMutF32 acc, float alpha);
Status sqr(ImageRefMutF32 img);
Status sqrt(ImageRefMutF32 img);
Status abs(ImageRefF32 src, ImageRefMutF32 dst);
Status mul_c(ImageRefMutF32 img, float c);
Status sub(ImageRefF32 a, ImageRefF32 b, ImageRefMutF32 dst);
Status sub_sat(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst);
Status abs_diff(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst);
Status compare_c(ImageRefU8 src, std::uint8_t value, CmpOp op, ImageRefMutU8 dst);
Status threshold_val(ImageRefMutU8 img, std::uint8_t threshold, std::uint8_t value, CmpOp op);
Result<MaxIndex> max_index(ImageRefU8 src);
Status moments(ImageRefU8 src, MomentState& state);

}  // namespace pixlane::reference

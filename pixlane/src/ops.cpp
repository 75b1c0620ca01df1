// The operations: the same checks as the reference, then the fast kernel.

#include "pixlane/ops.hpp"

#include <cstring>

#include "check.hpp"
#include "kernels.hpp"

namespace pixlane {

namespace {
using detail::kernels;
using detail::same_size;

// Gives 1 for Greater and 0 for every other op. Callers run check_op first, because this collapses
// all other values to 0.
int greater(CmpOp op) { return op == CmpOp::Greater ? 1 : 0; }
}  // namespace

// Returns the enum's underlying integer, the same value convert passes to the kernel as its mode.
int round_mode_value(RoundMode mode) { return static_cast<int>(mode); }

Status set(ImageRefMutU8 dst, std::uint8_t value) {
  // With a single view there are no sizes to compare. The kernel gets the view's own stride in
  // bytes, width and height.
  kernels().set_u8(dst.data(), dst.stride(), dst.width(), dst.height(), value);
  return {};
}

Status set(ImageRefMutF32 dst, float value) {
  kernels().set_f32(dst.data(), dst.stride(), dst.width(), dst.height(), value);
  return {};
}

Status set_masked(ImageRefMutU8 dst, ImageRefU8 mask, std::uint8_t value) {
  // The kernel walks the mask with the mask's stride but with dst's width and height, so the sizes
  // must match first.
  ORLUND_TRY(same_size(dst, mask));
  kernels().set_masked_u8(dst.data(), dst.stride(), mask.data(), mask.stride(), dst.width(),
                          dst.height(), value);
  return {};
}

namespace {
template <class T>
Status copy_rows(ImageRef<T> src, ImageRefMut<T> dst) {
  ORLUND_TRY(same_size(src, dst));
  // row is the number of bytes in one row. For example, a width of 10 floats gives 40.
  const std::size_t row = static_cast<std::size_t>(dst.width()) * sizeof(T);
  // The same start and the same stride address the same pixels, so there is nothing to move.
  if (src.data() == dst.data() && src.stride() == dst.stride()) return {};
  // When both strides equal the row length, the rows are contiguous and one memmove covers the
  // whole image. For example, width 10, stride 10 and height 4 (u8) move 40 bytes.
  if (src.stride() == dst.stride() && static_cast<std::size_t>(src.stride()) == row) {
    std::memmove(dst.data(), src.data(), row * static_cast<std::size_t>(dst.height()));
    return {};
  }
  // Otherwise the rows are moved one by one, which skips the padding between rows. memmove copes
  // with a source and destination that overlap within a row.
  for (std::int32_t y = 0; y < dst.height(); ++y) std::memmove(dst.row(y), src.row(y), row);
  return {};
}
}  // namespace

Status copy(ImageRefU8 src, ImageRefMutU8 dst) { return copy_rows(src, dst); }
Status copy(ImageRefF32 src, ImageRefMutF32 dst) { return copy_rows(src, dst); }

Status convert(ImageRefU8 src, ImageRefMutF32 dst) {
  ORLUND_TRY(same_size(src, dst));
  kernels().convert_u8_f32(src.data(), src.stride(), dst.data(), dst.stride(), dst.width(),
                           dst.height());
  return {};
}

Status convert(ImageRefF32 src, ImageRefMutU8 dst, RoundMode mode) {
  ORLUND_TRY(same_size(src, dst));
  // The mode is checked here because the kernel receives it only as a raw int.
  ORLUND_TRY(detail::check_mode(mode));
  kernels().convert_f32_u8(src.data(), src.stride(), dst.data(), dst.stride(), dst.width(),
                           dst.height(), static_cast<int>(mode));
  return {};
}

Status add_weighted(ImageRefU8 src, ImageRefMutF32 acc, float alpha) {
  ORLUND_TRY(same_size(src, acc));
  kernels().add_weighted_u8(src.data(), src.stride(), acc.data(), acc.stride(), acc.width(),
                            acc.height(), alpha);
  return {};
}

Status add_weighted(ImageRefF32 src, ImageRefMutF32 acc, float alpha) {
  ORLUND_TRY(same_size(src, acc));
  kernels().add_weighted_f32(src.data(), src.stride(), acc.data(), acc.stride(), acc.width(),
                             acc.height(), alpha);
  return {};
}

Status sqr(ImageRefMutF32 img) {
  kernels().sqr_f32(img.data(), img.stride(), img.width(), img.height());
  return {};
}

Status sqrt(ImageRefMutF32 img) {
  kernels().sqrt_f32(img.data(), img.stride(), img.width(), img.height());
  return {};
}

Status abs(ImageRefF32 src, ImageRefMutF32 dst) {
  ORLUND_TRY(same_size(src, dst));
  kernels().abs_f32(src.data(), src.stride(), dst.data(), dst.stride(), dst.width(), dst.height());
  return {};
}

Status mul_c(ImageRefMutF32 img, float c) {
  kernels().mul_c_f32(img.data(), img.stride(), img.width(), img.height(), c);
  return {};
}

Status sub(ImageRefF32 a, ImageRefF32 b, ImageRefMutF32 dst) {
  ORLUND_TRY(same_size(a, b, dst));
  kernels().sub_f32(a.data(), a.stride(), b.data(), b.stride(), dst.data(), dst.stride(),
                    dst.width(), dst.height());
  return {};
}

Status sub_sat(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst) {
  ORLUND_TRY(same_size(a, b, dst));
  kernels().sub_sat_u8(a.data(), a.stride(), b.data(), b.stride(), dst.data(), dst.stride(),
                       dst.width(), dst.height());
  return {};
}

Status abs_diff(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst) {
  ORLUND_TRY(same_size(a, b, dst));
  kernels().abs_diff_u8(a.data(), a.stride(), b.data(), b.stride(), dst.data(), dst.stride(),
                        dst.width(), dst.height());
  return {};
}

Status compare_c(ImageRefU8 src, std::uint8_t value, CmpOp op, ImageRefMutU8 dst) {
  ORLUND_TRY(same_size(src, dst));
  // The op is checked before greater() turns it into the 0/1 flag.
  ORLUND_TRY(detail::check_op(op));
  kernels().compare_c_u8(src.data(), src.stride(), dst.data(), dst.stride(), dst.width(),
                         dst.height(), value, greater(op));
  return {};
}

Status threshold_val(ImageRefMutU8 img, std::uint8_t threshold, std::uint8_t value, CmpOp op) {
  ORLUND_TRY(detail::check_op(op));
  kernels().threshold_val_u8(img.data(), img.stride(), img.width(), img.height(), threshold, value,
                             greater(op));
  return {};
}

Result<MaxIndex> max_index(ImageRefU8 src) {
  MaxIndex out;
  // The kernel writes its result through the pointer into out, which is returned as it was
  // written.
  kernels().max_index_u8(src.data(), src.stride(), src.width(), src.height(), &out);
  return out;
}

Status moments(ImageRefU8 src, MomentState& state) {
  // The view is checked before the kernel runs. The kernel also gets src.length(), the bytes
  // addressable from data.
  ORLUND_TRY(detail::check_moment_view(src));
  detail::MomentSums raw;
  kernels().moment_sums_u8(src.data(), src.stride(), src.length(), src.width(), src.height(), &raw);
  // The kernel's sums are handed to state, where spatial_moment and central_moment read them.
  detail::MomentAccess::store(state, raw);
  return {};
}

}  // namespace pixlane

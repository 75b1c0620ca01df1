/*
 * Each helper allocates a zero-filled destination of the source's size and fills it with one
 * pixlane call; if the allocation or the operation fails, that error comes back through lift and
 * ORLUND_TRY and no image is returned.
 */
#include "background_model/image_helpers.hpp"

namespace tessory::detail {

Res<pixlane::ImageBufF32> convert_u8_to_f32(pixlane::ImageRefU8 src) {
  auto dst = ORLUND_TRY(lift(pixlane::ImageBufF32::create(src.size(), 0.0f)));
  ORLUND_TRY(lift(pixlane::convert(src, dst.view_mut())));
  return dst;
}

Res<pixlane::ImageBufF32> copy_f32(const pixlane::ImageBufF32& src) {
  auto dst = ORLUND_TRY(lift(pixlane::ImageBufF32::create(src.size(), 0.0f)));
  ORLUND_TRY(lift(pixlane::copy(src.view(), dst.view_mut())));
  return dst;
}

Res<pixlane::ImageBufU8> convert_f32_to_u8(const pixlane::ImageBufF32& src, pixlane::RoundMode mode) {
  auto dst = ORLUND_TRY(lift(pixlane::ImageBufU8::create(src.size(), 0)));
  ORLUND_TRY(lift(pixlane::convert(src.view(), dst.view_mut(), mode)));
  return dst;
}

}  // namespace tessory::detail

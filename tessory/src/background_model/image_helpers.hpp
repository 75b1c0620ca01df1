#pragma once
// New images made from others: conversions and a copy.

#include "lib/engine.hpp"
#include "pixlane/image.hpp"
#include "pixlane/ops.hpp"

namespace tessory::detail {

// A float image of the view's size holding its values exactly.
Res<pixlane::ImageBufF32> convert_u8_to_f32(pixlane::ImageRefU8 src);
// A float image with the same pixels.
Res<pixlane::ImageBufF32> copy_f32(const pixlane::ImageBufF32& src);
// An 8-bit image of the values rounded by `mode` and saturated.
Res<pixlane::ImageBufU8> convert_f32_to_u8(const pixlane::ImageBufF32& src, pixlane::RoundMode mode);

}  // namespace tessory::detail

#pragma once
// The valid-region mask: one byte per pixel, 255 where points may not be
// found, 0 where they may.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/result.hpp"
#include "pixlane/image.hpp"
#include "tessory/error.hpp"
#include "tessory/tracker.hpp"

namespace tessory::detail {

errors::Result<pixlane::ImageBufU8, ImTrackerError> valid_region_mask(
    std::int32_t width, std::int32_t height, const shared_types::Shape& shape);

std::optional<CircleParams> circle_of(const shared_types::Shape& shape);

}  // namespace tessory::detail

#include "lib/valid_region.hpp"

#include "lib/engine.hpp"

namespace tessory::detail {

std::optional<CircleParams> circle_of(const shared_types::Shape& shape) {
  if (const CircleParams* c = shape.circle()) return *c;
  return std::nullopt;
}

errors::Result<pixlane::ImageBufU8, ImTrackerError> valid_region_mask(
    std::int32_t width, std::int32_t height, const shared_types::Shape& shape) {
  pixlane::ImageBufU8 mask = ORLUND_TRY(lift(pixlane::ImageBufU8::create(width, height, 0)));
  const auto circle = circle_of(shape);
  if (!circle) return mask;
  // Squares of distances up to about 2^17 in each direction: 64 bits hold
  // them exactly for every centre and radius.
  const std::int64_t cx = circle->center_x, cy = circle->center_y;
  const std::int64_t r2 = std::int64_t{circle->radius} * circle->radius;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int64_t dy = y - cy;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int64_t dx = x - cx;
      if (dx * dx + dy * dy >= r2) mask.at(x, y) = 255;
    }
  }
  return mask;
}

}  // namespace tessory::detail

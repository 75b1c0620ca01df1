#include "lib/valid_region.hpp"

namespace tessory::detail {

std::optional<CircleParams> circle_of(const shared_types::Shape& shape) {
  if (const CircleParams* c = shape.circle()) return *c;
  return std::nullopt;
}

errors::Result<std::vector<std::uint8_t>, ImTrackerError> valid_region_mask(
    std::int32_t width, std::int32_t height, const shared_types::Shape& shape) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const auto circle = circle_of(shape);
  if (!circle) return mask;
  // Squares of distances up to about 2^17 in each direction: 64 bits hold
  // them exactly for every centre and radius.
  const std::int64_t cx = circle->center_x, cy = circle->center_y;
  const std::int64_t r2 = std::int64_t{circle->radius} * circle->radius;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int64_t dy = y - cy;
    std::uint8_t* row = &mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int64_t dx = x - cx;
      if (dx * dx + dy * dy >= r2) row[x] = 255;
    }
  }
  return mask;
}

}  // namespace tessory::detail

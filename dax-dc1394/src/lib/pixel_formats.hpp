#pragma once
// libdc1394's colour codings and filters as pixel formats.

#include <cstdint>
#include <optional>

#include "dax/dax_error.hpp"
#include "shared_types/pixel_format.hpp"

namespace dax_dc1394 {

// The Bayer layout of a RAW8 frame through colour filter 512..515.
std::optional<shared_types::PixelFormat> bayer_of_filter(std::uint32_t filter);

// The format of a camera set to `coding` with `filter`, as the camera reports
// it before any frame: MONO16 fails, as only a frame tells its byte order.
dax::DaxResult<shared_types::PixelFormat> camera_pixel_format(std::uint32_t coding, std::uint32_t filter);

// The format of one captured frame.
dax::DaxResult<shared_types::PixelFormat> frame_pixel_format(std::uint32_t coding, std::uint32_t filter,
                                                             std::uint32_t little_endian);

}  // namespace dax_dc1394

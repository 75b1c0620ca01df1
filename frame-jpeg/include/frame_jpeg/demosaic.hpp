#pragma once
// Colour from a raw 8-bit Bayer mosaic by cubic interpolation.

#include <cstdint>
#include <optional>
#include <span>

#include "errors/error.hpp"
#include "errors/result.hpp"
#include "shared_types/pixel_format.hpp"

namespace frame_jpeg {

// The colours of the top-left 2 x 2 cell, read row by row.
enum class BayerLayout : std::uint8_t { RGGB, BGGR, GBRG, GRBG };

// The layout of an 8-bit Bayer pixel format; none for any other format.
std::optional<BayerLayout> bayer_layout(const shared_types::PixelFormat& pf);

// A failure of the demosaicing routine, told by its text.
class BayerError : public errors::MessageError {
 public:
  using MessageError::MessageError;
};

// Fills `rgb` (width x height pixels of red, green, blue, rows packed) from
// the mosaic `src` (rows of `width` bytes). Each missing colour is found by
// cubic convolution along its own sample grid: along the row or column where
// the samples lie in a line, separably on the diagonal grid, and for green as
// the mean of the row and the column estimates. Outside the image the mosaic
// is mirrored about its edge pixels (the edge pixel itself not repeated), so
// mirrored samples keep their colour.
errors::Result<void, BayerError> demosaic_cubic(std::span<const std::uint8_t> src,
                                                std::uint32_t width, std::uint32_t height,
                                                BayerLayout layout, std::span<std::uint8_t> rgb);

}  // namespace frame_jpeg

/*
 * Maps libdc1394 colour codings and filters to pixel formats, failing on any combination it does
 * not handle. camera_pixel_format serves before capture and refuses MONO16. frame_pixel_format
 * settles MONO16 from the frame's little_endian flag and hands every other coding to
 * camera_pixel_format, so RAW8 goes through bayer_of_filter either way.
 */
#include "pixel_formats.hpp"

#include <dc1394/dc1394.h>

#include <string>

namespace dax_dc1394 {

using shared_types::Endianness;
using shared_types::PixelFormat;

std::optional<PixelFormat> bayer_of_filter(std::uint32_t filter) {
  switch (filter) {
    case DC1394_COLOR_FILTER_RGGB: return PixelFormat::BayerRGGB8;
    case DC1394_COLOR_FILTER_GBRG: return PixelFormat::BayerGBRG8;
    case DC1394_COLOR_FILTER_GRBG: return PixelFormat::BayerGRBG8;
    case DC1394_COLOR_FILTER_BGGR: return PixelFormat::BayerBGGR8;
    default: return std::nullopt;
  }
}

namespace {

dax::DaxResult<PixelFormat> bayer_or_fail(std::uint32_t filter) {
  if (auto f = bayer_of_filter(filter)) return *f;
  return errors::fail(dax::DaxError::dax_error("unimplemented conversion for filter " + std::to_string(filter)));
}

dax::DaxError unknown_coding(std::uint32_t coding) {
  return dax::DaxError::dax_error("unimplemented conversion for coding " + std::to_string(coding));
}

}  // namespace

dax::DaxResult<PixelFormat> camera_pixel_format(std::uint32_t coding, std::uint32_t filter) {
  switch (coding) {
    case DC1394_COLOR_CODING_MONO8: return PixelFormat::MONO8;
    case DC1394_COLOR_CODING_MONO16:
      return errors::fail(dax::DaxError::dax_error("cannot determine endian-ness without acquiring frame for MONO16"));
    // RAW8 carries no layout of its own: the filter decides it, and a filter outside the four
    // Bayer ones fails.
    case DC1394_COLOR_CODING_RAW8: return bayer_or_fail(filter);
    default: return errors::fail(unknown_coding(coding));
  }
}

dax::DaxResult<PixelFormat> frame_pixel_format(std::uint32_t coding, std::uint32_t filter,
                                               std::uint32_t little_endian) {
  if (coding != DC1394_COLOR_CODING_MONO16) return camera_pixel_format(coding, filter);
  // 0 means big-endian and 1 little-endian; any other value is refused rather than guessed.
  switch (little_endian) {
    case 0: return PixelFormat::MONO16(Endianness::Big);
    case 1: return PixelFormat::MONO16(Endianness::Little);
    default:
      return errors::fail(
          dax::DaxError::dax_error("unimplemented conversion for little_endian " + std::to_string(little_endian)));
  }
}

}  // namespace dax_dc1394

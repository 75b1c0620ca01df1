/*
 * Builds debug text for pixel formats and frame regions. Kind names come from a table indexed by
 * enumerator value; a format with an endianness prints as the name followed by Big or Little in
 * parentheses.
 */
#include "shared_types/pixel_format.hpp"

#include <array>

#include <fmt/format.h>

namespace shared_types {

std::string_view debug_name(Endianness e) { return e == Endianness::Big ? "Big" : "Little"; }

std::string_view kind_name(PixelFormat::Kind k) {
  static constexpr std::array<std::string_view, PixelFormat::kind_count> names{
      "RGB8",        "RGBA8",       "RGB16",       "RGBA16",      "BGR8",       "BGRA8",
      "BGR16",       "BGRA16",      "MONO8",       "MONO16",      "BayerRGGB8", "BayerBGGR8",
      "BayerGBRG8",  "BayerGRBG8",  "BayerRGGB16", "BayerBGGR16", "BayerGBRG16", "BayerGRBG16",
      "YUV444",      "YUV422",      "YUV420",      "YUV411"};
  // at() throws std::out_of_range for a value at or beyond kind_count.
  return names.at(static_cast<std::size_t>(k));
}

std::string PixelFormat::debug() const {
  if (auto e = endianness()) return fmt::format("{}({})", kind_name(kind_), debug_name(*e));
  return std::string(kind_name(kind_));
}

std::string FrameROI::debug() const {
  // Doubled braces print as literal braces around the fields.
  return fmt::format("FrameROI {{ xmin: {}, ymin: {}, width: {}, height: {} }}", xmin, ymin, width,
                     height);
}

}  // namespace shared_types

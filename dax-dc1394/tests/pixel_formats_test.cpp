// Colour codings and filters as pixel formats, and camera names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dax_dc1394/module.hpp"
#include "pixel_formats.hpp"

namespace {

using dax_dc1394::camera_pixel_format;
using dax_dc1394::frame_pixel_format;

// Renders a result as its debug text, or as "error: " followed by the error's display text, so
// that one string comparison checks either outcome; the expected strings below rely on that exact
// prefix.
template <class T>
std::string text_of(const dax::DaxResult<T>& r) {
  return r ? r->debug() : "error: " + r.error().display();
}

// One table row: the coding, filter and byte-order flag passed to the two functions, and the text
// each is expected to give.
struct FormatCase {
  std::uint32_t coding, filter, little_endian;
  std::string camera, frame;
};

TEST(PixelFormats, CameraAndFrameFormatsByCodingFilterAndByteOrder) {
  // The rows pin these rules: for 352 the filter and flag are ignored; for 357 the camera format
  // always fails, since byte order is only known from a frame, while the frame format takes flag 0
  // as Big, 1 as Little and refuses 2; for 361 only filters 512 to 515 map, so 511 and 516 fail in
  // both functions.
  const std::vector<FormatCase> cases = {
      {352, 0, 0, "MONO8", "MONO8"},
      {352, 999, 7, "MONO8", "MONO8"},
      {357, 512, 0, "error: DAXError(cannot determine endian-ness without acquiring frame for MONO16)",
       "MONO16(Big)"},
      {357, 512, 1, "error: DAXError(cannot determine endian-ness without acquiring frame for MONO16)",
       "MONO16(Little)"},
      {357, 512, 2, "error: DAXError(cannot determine endian-ness without acquiring frame for MONO16)",
       "error: DAXError(unimplemented conversion for little_endian 2)"},
      {361, 512, 0, "BayerRGGB8", "BayerRGGB8"},
      {361, 513, 0, "BayerGBRG8", "BayerGBRG8"},
      {361, 514, 0, "BayerGRBG8", "BayerGRBG8"},
      {361, 515, 1, "BayerBGGR8", "BayerBGGR8"},
      {361, 516, 0, "error: DAXError(unimplemented conversion for filter 516)",
       "error: DAXError(unimplemented conversion for filter 516)"},
      {361, 511, 0, "error: DAXError(unimplemented conversion for filter 511)",
       "error: DAXError(unimplemented conversion for filter 511)"},
      {400, 512, 0, "error: DAXError(unimplemented conversion for coding 400)",
       "error: DAXError(unimplemented conversion for coding 400)"},
      {353, 512, 0, "error: DAXError(unimplemented conversion for coding 353)",
       "error: DAXError(unimplemented conversion for coding 353)"},
  };
  for (const auto& c : cases) {
    // Labels any failure with its row, for example "357/512/2".
    SCOPED_TRACE(std::to_string(c.coding) + "/" + std::to_string(c.filter) + "/" + std::to_string(c.little_endian));
    EXPECT_EQ(text_of(camera_pixel_format(c.coding, c.filter)), c.camera);
    EXPECT_EQ(text_of(frame_pixel_format(c.coding, c.filter, c.little_endian)), c.frame);
  }
}

TEST(CameraName, VendorHyphenAndPlainDecimalGuid) {
  struct Case {
    std::string vendor;
    std::uint64_t guid;
    std::string name;
  };
  // A name is the vendor, a hyphen and the GUID in unsigned decimal with no padding:
  // 0x0814436100000001 prints as 582164335728525313, an empty vendor with GUID 0 gives "-0", and
  // the largest 64-bit value prints all twenty digits.
  const std::vector<Case> cases = {
      {"Orlund Sim", 0x0814436100000001ull, "Orlund Sim-582164335728525313"},
      {"AVT", 7, "AVT-7"},
      {"", 0, "-0"},
      {"X", 18446744073709551615ull, "X-18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(dax_dc1394::format_camera_name(c.vendor, c.guid), c.name);
}

}  // namespace

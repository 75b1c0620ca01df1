/*
 * Checks PixelFormat's debug text, which adds the byte order in parentheses only for formats that
 * keep one. Also checks that of() drops the byte order for the other kinds, and FrameROI's debug
 * text with zero and maximum u32 fields.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared_types/pixel_format.hpp"

namespace shared_types {
namespace {

TEST(PixelFormat, DebugTexts) {
  const std::vector<std::pair<PixelFormat, std::string>> cases{
      {PixelFormat::MONO16(Endianness::Big), "MONO16(Big)"},
      {PixelFormat::BayerBGGR8, "BayerBGGR8"},
      {PixelFormat::BayerRGGB16(Endianness::Big), "BayerRGGB16(Big)"},
      {PixelFormat::RGBA16(Endianness::Little), "RGBA16(Little)"},
      {PixelFormat::YUV411, "YUV411"},
      {PixelFormat::MONO8, "MONO8"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(f.debug(), want);
}

TEST(PixelFormat, OnlySixteenBitLayoutsCarryAByteOrder) {
  // Every kind number round-trips through of() and number(), and exactly the kinds whose names end
  // in 16 keep a byte order.
  for (int i = 0; i < PixelFormat::kind_count; ++i) {
    auto k = static_cast<PixelFormat::Kind>(i);
    auto f = PixelFormat::of(k, Endianness::Big);
    EXPECT_EQ(f.number(), i);
    bool sixteen = kind_name(k).ends_with("16");
    EXPECT_EQ(f.endianness().has_value(), sixteen) << kind_name(k);
  }
  EXPECT_EQ(PixelFormat::of(PixelFormat::Kind::MONO8, Endianness::Big), PixelFormat::MONO8);
  EXPECT_NE(PixelFormat::MONO16(Endianness::Big), PixelFormat::MONO16(Endianness::Little));
}

TEST(FrameROI, DebugText) {
  EXPECT_EQ(FrameROI{}.debug(), "FrameROI { xmin: 0, ymin: 0, width: 0, height: 0 }");
  const auto m = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ((FrameROI{m, m, m, m}.debug()),
            "FrameROI { xmin: 4294967295, ymin: 4294967295, width: 4294967295, height: 4294967295 }");
}

}  // namespace
}  // namespace shared_types

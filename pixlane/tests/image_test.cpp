/*
 * Tests image buffers and views. It covers how owning buffers are created and filled, how raw
 * memory is checked before it becomes a view, how views and rectangles map coordinates to bytes,
 * and how binary operations refuse operands of different sizes. Failures are compared by their
 * status code, which status_of pulls out of a Status. The layouts are small and hand-built, so
 * each expected offset and length can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "pixlane/pixlane.hpp"

namespace pixlane {
namespace {

// Returns nullopt on success and the error's status code otherwise. It also fails the test if an
// error is not of kind IppStatusError, because the tables below compare status codes only.
std::optional<std::int32_t> status_of(const Status& s) {
  if (s.has_value()) return std::nullopt;
  EXPECT_EQ(s.error().kind(), PixlaneError::Kind::IppStatusError);
  return s.error().status_code();
}

TEST(ImageBufTest, CreatesFilledImagesWithoutPadding) {
  auto u8 = ImageBufU8::create(7, 3, 42);
  ASSERT_TRUE(u8.has_value());
  // Stride is the width here, so create adds no row padding.
  EXPECT_EQ(u8->stride(), 7);
  EXPECT_EQ(u8->size(), (Size{7, 3}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(u8->at(x, y), 42);

  auto f = ImageBufF32::create(Size{5, 2}, -1.5f);
  ASSERT_TRUE(f.has_value());
  // Stride and length are counted in bytes: 5 floats * 4 = 20 bytes per row, and 20 * 2 rows = 40
  // bytes.
  EXPECT_EQ(f->stride(), 20);
  EXPECT_EQ(f->length(), 40u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(f->at(x, y), -1.5f);

  auto one = ImageBufU8::create(1, 1, 9);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->view().at(0, 0), 9);
}

TEST(ImageBufTest, RefusesEmptyAndNegativeSizesWithTheSizeError) {
  // A zero in either dimension is refused as well as a negative one. Both element types must
  // report the same error, which is checked once through display and once through debug.
  const Size sizes[] = {{0, 5}, {5, 0}, {0, 0}, {-1, 5}, {5, -3}};
  for (Size s : sizes) {
    auto u8 = ImageBufU8::create(s, 0);
    ASSERT_FALSE(u8.has_value());
    EXPECT_EQ(u8.error().display(), "IPP status error (code: -6)");
    auto f = ImageBufF32::create(s, 0.0f);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().debug(), "IppStatusError(-6)");
  }
}

TEST(ImageRefTest, ChecksStrideAndLengthAgainstTheSize) {
  // The buffer is static and 64-byte aligned, so an offset into it fixes the alignment: offset 0
  // suits floats and offset 2 does not.
  alignas(64) static std::uint8_t bytes[256];
  struct Case {
    const char* what;
    std::size_t offset;  // of data within `bytes`
    std::size_t length;
    std::int32_t stride;
    std::int32_t width, height;
    std::size_t elem;
    std::optional<std::int32_t> status;
  };
  // The length must reach only the last pixel of the last row. For 3 rows of width 3 at stride 5,
  // that is 2 * 5 + 3 = 13 bytes, so 12 is one byte short. For floats it is 28 + 3 * 4 = 40 bytes.
  // A float stride of 18 is not a whole number of elements, and misaligned float data reports the
  // stride error too.
  const Case cases[] = {
      {"exact fit", 0, 12, 4, 4, 3, 1, std::nullopt},
      {"last row needs only its width", 0, 13, 5, 3, 3, 1, std::nullopt},
      {"one byte short", 0, 12, 5, 3, 3, 1, status::kBufferTooShort},
      {"1x1", 3, 1, 1, 1, 1, 1, std::nullopt},
      {"stride shorter than a row", 0, 100, 3, 4, 2, 1, status::kStrideError},
      {"negative stride", 0, 100, -4, 4, 2, 1, status::kStrideError},
      {"zero width", 0, 100, 4, 0, 2, 1, status::kSizeError},
      {"negative height", 0, 100, 4, 4, -2, 1, status::kSizeError},
      {"null data", 0, 100, 4, 4, 2, 1, status::kNullPointer},
      {"float stride not whole elements", 0, 100, 18, 4, 2, 4, status::kStrideError},
      {"float data misaligned", 2, 100, 16, 4, 2, 4, status::kStrideError},
      {"float exact fit with padding", 0, 7 * 4 + 3 * 4, 28, 3, 2, 4, std::nullopt},
      {"float one element short", 0, 7 * 4 + 3 * 4 - 1, 28, 3, 2, 4, status::kBufferTooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The null case needs a null pointer, which an offset cannot express, so the case is picked by
    // its name.
    const void* data = std::string_view(c.what) == "null data" ? nullptr : bytes + c.offset;
    EXPECT_EQ(status_of(check_view(data, c.length, c.stride, c.width, c.height, c.elem)), c.status);
  }
}

TEST(ImageRefTest, ViewsAndRectanglesAddressTheRightPixels) {
  // A 6x4 frame inside rows of 9 bytes.
  std::vector<std::uint8_t> frame(9 * 3 + 6);
  // Each byte holds its own index, so a pixel's value equals its offset from frame.data().
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  auto v = ImageRefU8::make(frame.data(), frame.size(), 9, 6, 4);
  ASSERT_TRUE(v.has_value());
  // Row 3, column 5 is at 3 * 9 + 5 = 32, the frame's last byte. Three full rows plus 6 bytes is
  // exactly what a 6x4 view at stride 9 needs.
  EXPECT_EQ(v->at(5, 3), 9 * 3 + 5);
  auto r = v->rect(2, 1, 3, 3);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at(0, 0), 9 + 2);
  EXPECT_EQ(r->at(2, 2), 9 * 3 + 4);
  // The rectangle starts 1 * 9 + 2 = 11 bytes in and keeps the parent's end, so its length is the
  // frame's size minus 11.
  EXPECT_EQ(r->length(), frame.size() - 11);

  auto img = ImageBufU8::create(10, 8, 0);
  ASSERT_TRUE(img.has_value());
  // The window covers columns 7 to 9 and rows 5 to 7, so it touches both the right and bottom
  // edges of the 10x8 image. Exactly 9 pixels may change.
  auto win = img->rect_mut(7, 5, 3, 3);
  ASSERT_TRUE(win.has_value());
  ASSERT_TRUE(set(*win, 200).has_value());
  int set_count = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 7 && y >= 5;
      EXPECT_EQ(img->at(x, y), inside ? 200 : 0) << x << "," << y;
      set_count += inside;
    }
  EXPECT_EQ(set_count, 9);
  const struct {
    std::int32_t x, y, w, h, status;
  } bad[] = {{8, 0, 3, 1, status::kBadArgument}, {0, 6, 1, 3, status::kBadArgument},
             {-1, 0, 1, 1, status::kBadArgument}, {0, 0, 0, 1, status::kSizeError}};
  for (const auto& b : bad) {
    auto r2 = img->rect(b.x, b.y, b.w, b.h);
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error().status_code(), b.status);
  }
}

TEST(ImageRefTest, OperandsOfDifferentSizesAreRefused) {
  auto a = ImageBufU8::create(4, 4, 1);
  auto b = ImageBufU8::create(4, 5, 1);
  auto f = ImageBufF32::create(4, 4, 1.0f);
  ASSERT_TRUE(a && b && f);
  // Each call mixes a 4x4 image with a 4x5 one. The size check must run before any write, and the
  // pixel checks below confirm that it does.
  EXPECT_EQ(status_of(sub_sat(a->view(), b->view(), a->view_mut())), status::kSizeError);
  EXPECT_EQ(status_of(set_masked(a->view_mut(), b->view(), 3)), status::kSizeError);
  EXPECT_EQ(status_of(add_weighted(b->view(), f->view_mut(), 0.5f)), status::kSizeError);
  // Nothing was written.
  EXPECT_EQ(a->at(0, 0), 1);
  EXPECT_EQ(f->at(0, 0), 1.0f);
}

}  // namespace
}  // namespace pixlane

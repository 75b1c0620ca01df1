/*
 * Builds small grayscale frames for the tracker tests. An Image is a packed row-major byte grid of
 * width·height pixels, drawn on with at and rect. frame_of copies its bytes into a dax::Frame
 * whose region of interest is the whole image and whose stride equals the width, so rows carry no
 * padding. circle and everything make the shapes that tests pass as valid regions.
 */
#pragma once
// Small synthetic frames for the tracker's tests.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dax/frame.hpp"
#include "tessory/tracker.hpp"

namespace tessory::testing {

struct Image {
  std::int32_t width;
  std::int32_t height;
  std::vector<std::uint8_t> px;

  Image(std::int32_t w, std::int32_t h, std::uint8_t fill = 0)
      : width(w), height(h), px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  std::uint8_t& at(std::int32_t x, std::int32_t y) {
    // Index y·width + x with no bounds check, so x must lie in 0..width-1 and y in 0..height-1.
    return px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  // Columns x..x+w-1, rows y..y+h-1 := v.
  Image& rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t v) {
    // A zero or negative w or h draws nothing, and the rectangle must lie inside the image;
    // returning *this lets calls chain.
    for (std::int32_t yy = y; yy < y + h; ++yy)
      for (std::int32_t xx = x; xx < x + w; ++xx) at(xx, yy) = v;
    return *this;
  }
};

inline dax::Frame frame_of(const Image& img, std::uint64_t number = 0) {
  dax::Frame f;
  f.image_data = img.px;
  f.host_frame_number = number;
  f.roi = shared_types::FrameROI{0, 0, static_cast<std::uint32_t>(img.width),
                                 static_cast<std::uint32_t>(img.height)};
  f.stride = static_cast<std::uint32_t>(img.width);
  f.host_timestamp = dax::HostTimestamp::now();
  return f;
}

inline shared_types::Shape circle(std::int16_t cx, std::int16_t cy, std::uint16_t r) {
  return shared_types::Shape::circle(shared_types::CircleParams{cx, cy, r});
}

inline shared_types::Shape everything() { return shared_types::Shape::everything(); }

}  // namespace tessory::testing

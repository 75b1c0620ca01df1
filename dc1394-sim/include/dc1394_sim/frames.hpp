#pragma once
// The simulated camera's frames in their delivered layout (region of the
// sensor, pixel coding, row padding): the scene of scene.hpp plus noise.
//
// A camera is only a fair stand-in if it is not the slowest part of the
// pipeline, so frames are not drawn pixel by pixel: a few noise fields of the
// background are drawn once, and each frame copies one of them and redraws
// only the pixels its spots cover. The result is byte for byte the same as
// drawing the whole frame (`render_reference`), which the tests check.
//
// Frame n carries noise field n % noise_fields(). The noise is -4..+3 grey
// levels, added to the clean scene before the coding; 16-bit samples carry
// the level times 256 plus a low noise byte.

#include <cstdint>
#include <vector>

#include "dc1394_sim/scene.hpp"

namespace dc1394_sim {

// Where a frame's pixels come from and how they are stored.
struct FrameLayout {
  // The region of the sensor, in sensor pixels; pixels beyond the sensor
  // (a fixed video mode larger than it) see a black scene.
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::uint32_t stride = 0;  // bytes from one row to the next, padding included
  std::uint32_t coding = 352;  // dc1394color_coding_t value
  std::uint32_t filter = 512;  // dc1394color_filter_t value, for RAW8
  bool little_endian = true;   // byte order of 16-bit samples
  // Bytes written per frame: the rows, their padding included (left 0).
  std::uint64_t image_bytes() const { return static_cast<std::uint64_t>(stride) * height; }
};

// Bytes per pixel of a dc1394color_coding_t value (1 for unknown codings).
std::uint32_t bytes_per_pixel(std::uint32_t coding);

// How many noise fields frames of this layout cycle through: 8, fewer for
// frames so large that 8 copies would take more than 64 MiB (at least 2).
unsigned noise_fields(const FrameLayout& layout);

// Frame `sequence` with noise field `field`, drawn pixel by pixel from
// `render_clean`: what the fast path must reproduce. Writes
// layout.image_bytes() bytes; padding bytes are 0.
void render_reference(const SceneParams& scene, const FrameLayout& layout, std::uint64_t sequence, unsigned field,
                      std::uint8_t* out);

// Draws the frames of one capture. Construction draws the noise fields (the
// cost of a few whole frames); `render` then costs about one copy of the
// frame plus the spots' pixels. Not for use by two threads at once.
class FrameSource {
 public:
  FrameSource(const SceneParams& scene, const FrameLayout& layout);

  // Writes frame `sequence` (layout.image_bytes() bytes) into `out`.
  void render(std::uint64_t sequence, std::uint8_t* out);

  unsigned fields() const { return static_cast<unsigned>(fields_.size()); }

 private:
  SceneParams scene_;
  FrameLayout layout_;
  std::vector<std::vector<std::uint8_t>> fields_;  // the background with each noise field, coded
  std::vector<std::uint64_t> keys_;                // each field's noise key
  // Clean levels of the region: the background, with the current frame's
  // spots added while it is drawn and taken out again afterwards.
  std::vector<float> levels_;
  std::vector<SpotFootprint> footprints_;
  std::vector<bool> shared_;  // per spot: its pixels meet another spot's
};

}  // namespace dc1394_sim

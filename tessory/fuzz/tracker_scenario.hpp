#pragma once
// A tracker's life decoded from fuzz input: a small frame size and stride, a
// configuration (any float bits: NaN and infinities included), then a
// sequence of frames and commands. Frames are either given pixel by pixel or
// drawn from a few bytes (a level and some rectangles), so that the fuzzer
// reaches a ready background within a short input; a few frames are malformed
// (another size, a stride or data too short) and must be refused.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dax/frame.hpp"
#include "tessory/tracker.hpp"

namespace tessory::fuzzing {

struct Op {
  enum class Kind { Frame, SetConfig, TakeBackground, ClearBackground } kind = Kind::Frame;
  dax::Frame frame;             // Frame
  bool well_formed = true;      // Frame: of the tracker's size, bytes covering its rows
  ImPtDetectCfg cfg;            // SetConfig
  float clear_value = 0.0f;     // ClearBackground
};

struct Scenario {
  std::int32_t width = 1;
  std::int32_t height = 1;
  ImPtDetectCfg cfg;
  std::vector<Op> ops;
};

inline float any_float(FuzzedDataProvider& in, float lo, float hi) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
    default: return in.ConsumeFloatingPointInRange(lo, hi);
  }
}

inline ImPtDetectCfg config(FuzzedDataProvider& in, std::int32_t w, std::int32_t h) {
  ImPtDetectCfg c;
  c.do_update_background_model = in.ConsumeBool();
  c.polarity = static_cast<shared_types::ContrastPolarity>(in.ConsumeIntegralInRange(0, 2));
  c.alpha = any_float(in, 0.0f, 1.0f);
  c.n_sigma = any_float(in, 0.0f, 10.0f);
  c.bright_non_gaussian_cutoff = in.ConsumeIntegral<std::uint8_t>();
  c.bright_non_gaussian_replacement = in.ConsumeIntegral<std::uint8_t>();
  c.bg_update_interval = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint16_t>(0, 5)
                                          : in.ConsumeIntegral<std::uint16_t>();
  c.diff_threshold = in.ConsumeIntegral<std::uint8_t>();
  c.threshold_fraction = any_float(in, -0.5f, 1.5f);
  c.use_cmp = in.ConsumeBool();
  c.max_num_points = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint16_t>(0, 8)
                                      : in.ConsumeIntegral<std::uint16_t>();
  c.feature_window_size = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint16_t>(0, 40)
                                           : in.ConsumeIntegral<std::uint16_t>();
  c.clear_fraction = any_float(in, -0.5f, 1.5f);
  c.despeckle_threshold = in.ConsumeIntegral<std::uint8_t>();
  if (in.ConsumeBool()) {
    shared_types::CircleParams p;
    if (in.ConsumeBool()) {
      p.center_x = in.ConsumeIntegralInRange<std::int16_t>(static_cast<std::int16_t>(-w),
                                                           static_cast<std::int16_t>(2 * w));
      p.center_y = in.ConsumeIntegralInRange<std::int16_t>(static_cast<std::int16_t>(-h),
                                                           static_cast<std::int16_t>(2 * h));
      p.radius = in.ConsumeIntegralInRange<std::uint16_t>(0, static_cast<std::uint16_t>(2 * w));
    } else {
      p.center_x = in.ConsumeIntegral<std::int16_t>();
      p.center_y = in.ConsumeIntegral<std::int16_t>();
      p.radius = in.ConsumeIntegral<std::uint16_t>();
    }
    c.valid_region = shared_types::Shape::circle(p);
  }
  return c;
}

// Rows of `w` pixels at `stride`, the padding filled with other bytes.
inline dax::Frame frame(FuzzedDataProvider& in, std::int32_t w, std::int32_t h, std::uint32_t stride,
                        std::uint64_t number) {
  dax::Frame f;
  f.host_frame_number = number;
  f.roi = shared_types::FrameROI{0, 0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  f.stride = stride;
  f.host_timestamp = dax::HostTimestamp::now();
  const std::size_t rows = static_cast<std::size_t>(h);
  f.image_data.assign((rows - 1) * stride + static_cast<std::size_t>(w), 0xA5);
  if (in.ConsumeBool()) {
    for (std::size_t y = 0; y < rows; ++y)
      for (std::int32_t x = 0; x < w; ++x) f.image_data[y * stride + static_cast<std::size_t>(x)] = in.ConsumeIntegral<std::uint8_t>();
  } else {
    const std::uint8_t level = in.ConsumeIntegral<std::uint8_t>();
    for (std::size_t y = 0; y < rows; ++y)
      std::fill_n(f.image_data.begin() + static_cast<std::ptrdiff_t>(y * stride), w, level);
    const int rects = in.ConsumeIntegralInRange(0, 4);
    for (int r = 0; r < rects; ++r) {
      const std::int32_t x0 = in.ConsumeIntegralInRange(0, w - 1), y0 = in.ConsumeIntegralInRange(0, h - 1);
      const std::int32_t x1 = std::min(w, x0 + in.ConsumeIntegralInRange(1, 8));
      const std::int32_t y1 = std::min(h, y0 + in.ConsumeIntegralInRange(1, 8));
      const std::uint8_t v = in.ConsumeIntegral<std::uint8_t>();
      for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) f.image_data[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = v;
    }
  }
  return f;
}

// A frame the tracker must refuse: another size, a stride below the width,
// or too few bytes for its rows.
inline dax::Frame malformed_frame(FuzzedDataProvider& in, std::int32_t w, std::int32_t h, std::uint64_t number) {
  dax::Frame f;
  f.host_frame_number = number;
  f.host_timestamp = dax::HostTimestamp::now();
  const std::uint32_t fw = static_cast<std::uint32_t>(w), fh = static_cast<std::uint32_t>(h);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:  // another size, well formed otherwise
      f.roi = {0, 0, fw + in.ConsumeIntegralInRange<std::uint32_t>(1, 3), fh};
      f.stride = f.roi.width;
      break;
    case 1:  // stride below the width
      f.roi = {0, 0, fw, fh};
      f.stride = fw - 1;
      break;
    default:  // data too short for the rows
      f.roi = {0, 0, fw, fh};
      f.stride = fw + in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
      break;
  }
  std::size_t need = static_cast<std::size_t>(f.roi.height - 1) * f.stride + f.roi.width;
  if (f.stride < f.roi.width || f.roi.width != fw) need = static_cast<std::size_t>(f.roi.height) * f.roi.width;
  else need -= in.ConsumeIntegralInRange<std::size_t>(1, need);
  f.image_data.assign(need, 7);
  return f;
}

inline Scenario decode(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Scenario s;
  s.width = in.ConsumeIntegralInRange(1, 48);
  s.height = in.ConsumeIntegralInRange(1, 24);
  const std::uint32_t stride = static_cast<std::uint32_t>(s.width) + in.ConsumeIntegralInRange<std::uint32_t>(0, 12);
  s.cfg = config(in, s.width, s.height);
  std::uint64_t number = 0;
  while (in.remaining_bytes() > 0 && s.ops.size() < 200) {
    Op op;
    const int pick = in.ConsumeIntegralInRange(0, 15);
    if (pick < 11) {
      op.frame = frame(in, s.width, s.height, stride, number++);
    } else if (pick == 11) {
      op.frame = malformed_frame(in, s.width, s.height, number++);
      op.well_formed = false;
    } else if (pick == 12) {
      op.kind = Op::Kind::SetConfig;
      op.cfg = config(in, s.width, s.height);
    } else if (pick == 13) {
      op.kind = Op::Kind::TakeBackground;
    } else {
      op.kind = Op::Kind::ClearBackground;
      op.clear_value = any_float(in, -10.0f, 300.0f);
    }
    s.ops.push_back(std::move(op));
  }
  return s;
}

}  // namespace tessory::fuzzing

#pragma once
// One captured image, handed over by value from the camera to its readers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "shared_types/pixel_format.hpp"

namespace dax {

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The host's clock when a frame was taken from the driver: the instant, and
// the local UTC offset in force then, so local time can be shown exactly.
struct HostTimestamp {
  UtcNanos utc{};
  std::int32_t utc_offset_seconds = 0;

  // Reads the clock now, with the local offset.
  static HostTimestamp now();
  friend bool operator==(const HostTimestamp&, const HostTimestamp&) = default;
};

struct Frame {
  // Rows one after the other, each `stride` bytes; may end with extra bytes.
  std::vector<std::uint8_t> image_data;
  // Frames this camera object delivered before this one.
  std::uint64_t host_frame_number = 0;
  shared_types::FrameROI roi{};
  std::uint32_t stride = 0;
  std::optional<UtcNanos> device_timestamp;
  HostTimestamp host_timestamp{};
  shared_types::PixelFormat pixel_format = shared_types::PixelFormat::MONO8;
};

}  // namespace dax

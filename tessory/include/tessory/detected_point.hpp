#pragma once
// What the tracker finds in one frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessory {

// The orientation of a spot: the slope dy/dx of its major axis (rows grow
// downward) and the ratio of its major to its minor second moment.
struct SlopeEccentricity {
  double slope = 0.0;
  double eccentricity = 0.0;
  friend bool operator==(const SlopeEccentricity&, const SlopeEccentricity&) = default;
};

struct DetectedPoint {
  // Centroid, in pixels from the image's top-left pixel.
  double x = 0.0;
  double y = 0.0;
  // Sum of the thresholded contrast values of the measured window.
  double area = 0.0;
  // Absent when the spot has no defined orientation.
  std::optional<SlopeEccentricity> slope_eccentricity;
  // Background mean, background mean of squares and frame grey level at the
  // spot's peak pixel.
  double mean_value = 0.0;
  double mean_square_value = 0.0;
  std::uint8_t pixel_value = 0;
  friend bool operator==(const DetectedPoint&, const DetectedPoint&) = default;
};

struct FrameTrackingResult {
  std::string camera_name;
  // Seconds since the Unix epoch when processing of the frame began.
  double received_time = 0.0;
  std::int32_t frame_number = 0;
  // In the order found, strongest first.
  std::vector<DetectedPoint> points;
};

}  // namespace tessory

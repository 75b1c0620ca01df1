#pragma once
// The rules of the point search that do not touch pixels: where the window
// lies, where it is cut, how a spot's shape follows from its moments, and
// the trace line of one search. Every implementation of the search uses
// these, so they agree by construction.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "pixlane/moments.hpp"
#include "tessory/detected_point.hpp"
#include "tessory/error.hpp"
#include "tessory/tracker.hpp"

namespace tessory::detail {

// Columns x0..x1 and rows y0..y1, inclusive.
struct Window {
  std::int32_t x0, x1, y0, y1;
  std::int32_t width() const { return x1 - x0 + 1; }
  std::int32_t height() const { return y1 - y0 + 1; }
};

// The square of half-width `r` around (column, row), clipped to the image.
Window window_around(std::int32_t column, std::int32_t row, std::uint16_t r, std::int32_t width,
                     std::int32_t height);

// max(⌊value × clear_fraction⌋, despeckle), the product in 32-bit float,
// truncated toward zero and saturated to 0..255 (NaN giving 0).
std::uint8_t window_cut(std::uint8_t value, float clear_fraction, std::uint8_t despeckle);

// The moments of one window that a point is made of, coordinates relative to
// the window's top-left pixel.
struct WindowMoments {
  double m00 = 0, m10 = 0, m01 = 0;
  double mu11 = 0, mu20 = 0, mu02 = 0;
};

// The moments of a window once `state` holds the sums of its rows from
// `first_row` on (the rows before it being 0); nothing when M(0,0) is 0.
errors::Result<std::optional<WindowMoments>, ImTrackerError> window_moments(
    const pixlane::MomentState& state, std::int32_t first_row = 0);

// Slope and eccentricity from the second central moments; DivideByZero when
// mu11 is 0.
errors::Result<SlopeEccentricity, ImTrackerError> slope_and_eccentricity(double mu11, double mu20,
                                                                         double mu02);

// The point of a window whose m00 is not 0.
DetectedPoint make_point(const Window& w, const WindowMoments& m, float mean, float mean_sq,
                         std::uint8_t pixel);

// Timing marks of one search, kept only when trace logging is on for
// "tessory", and its trace line.
class SearchTrace {
 public:
  SearchTrace();
  bool enabled() const { return enabled_; }
  void t1() { if (enabled_) t1_ = elapsed(); }
  void t2() { if (enabled_) t2_ = elapsed(); }
  void t3() { if (enabled_) t3_ = elapsed(); }
  // Appends a mark to list qe4 .. qe9.
  void q(int list) { if (enabled_) q_[list - 4].push_back(elapsed()); }
  void log(std::int64_t frame_number) const;

 private:
  double elapsed() const;
  bool enabled_;
  // Read only when enabled: the clock is a system call on some machines.
  std::chrono::steady_clock::time_point start_;
  double t1_ = 0, t2_ = 0, t3_ = 0;
  std::vector<double> q_[6];
};

}  // namespace tessory::detail

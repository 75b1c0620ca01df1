/*
 * Holds the geometry and shape rules the point search shares: window_around clips a square search
 * window to the image, window_cut picks the level a window is cut at, window_moments reads a
 * window's moments out of a pixlane::MomentState, and make_point turns them into a DetectedPoint
 * whose slope and eccentricity come from slope_and_eccentricity. SearchTrace records elapsed-time
 * marks of one search and writes them as a single trace line, taking marks only when trace logging
 * was on when it was built.
 */
#include "lib/search_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "errors/log.hpp"
#include "lib/engine.hpp"
#include "lib/pixel_math.hpp"

namespace tessory::detail {

// Example: column 5, r 30, width 640 gives x0 = max(5 − 30, 0) = 0 and x1 = min(35, 639) = 35; a
// radius larger than the image clips to the full width and height.
Window window_around(std::int32_t column, std::int32_t row, std::uint16_t r, std::int32_t width,
                     std::int32_t height) {
  // In 64 bits: column + r can pass the 32-bit range on very wide images.
  const std::int64_t c = column, w = row, rr = r;
  return Window{
      static_cast<std::int32_t>(std::max<std::int64_t>(c - rr, 0)),
      static_cast<std::int32_t>(std::min<std::int64_t>(c + rr, std::int64_t{width} - 1)),
      static_cast<std::int32_t>(std::max<std::int64_t>(w - rr, 0)),
      static_cast<std::int32_t>(std::min<std::int64_t>(w + rr, std::int64_t{height} - 1)),
  };
}

// Example: value 100 at fraction 0.3 gives 30, above a despeckle of 5; value 10 gives 3, so the
// despeckle 5 wins. The despeckle stays a floor even when the fraction is NaN or negative.
std::uint8_t window_cut(std::uint8_t value, float clear_fraction, std::uint8_t despeckle) {
  const std::uint8_t cut = truncate_to_u8(static_cast<float>(value) * clear_fraction);
  return std::max(cut, despeckle);
}

errors::Result<std::optional<WindowMoments>, ImTrackerError> window_moments(
    const pixlane::MomentState& state, std::int32_t first_row) {
  WindowMoments m;
  m.m00 = ORLUND_TRY(lift(state.spatial_moment(0, 0, 0, 0, 0)));
  // Returning before the other moments means make_point's divisions by m00 never see 0.
  if (m.m00 == 0.0) return std::optional<WindowMoments>{};
  m.m10 = ORLUND_TRY(lift(state.spatial_moment(1, 0, 0, 0, 0)));
  m.m01 = ORLUND_TRY(lift(state.spatial_moment(0, 1, 0, 0, first_row)));
  m.mu11 = ORLUND_TRY(lift(state.central_moment(1, 1, 0)));
  m.mu20 = ORLUND_TRY(lift(state.central_moment(2, 0, 0)));
  m.mu02 = ORLUND_TRY(lift(state.central_moment(0, 2, 0)));
  return std::optional<WindowMoments>(m);
}

errors::Result<SlopeEccentricity, ImTrackerError> slope_and_eccentricity(double mu11, double mu20,
                                                                         double mu02) {
  if (mu11 == 0.0) return errors::fail(ImTrackerError::divide_by_zero());
  // Rounding can leave the radicand a little below 0 for nearly round spots.
  const double radicand = mu20 * mu20 + 4.0 * mu11 * mu11 - 2.0 * mu20 * mu02 + mu02 * mu02;
  const double s = std::sqrt(std::max(radicand, 0.0));
  const double major = (mu20 + mu02 + s) * 0.5;
  const double minor = (mu20 + mu02 - s) * 0.5;
  // A minor moment at or below 0 (a line one pixel thin, or rounding) means
  // the spot has no measurable width.
  const double eccentricity = minor > 0.0 ? major / minor : std::numeric_limits<double>::infinity();
  // Equals −2·mu11 / (mu02 − mu20 − s); mu11 was checked nonzero above.
  const double slope = 1.0 / ((mu02 - mu20 - s) / (-2.0 * mu11));
  return SlopeEccentricity{slope, eccentricity};
}

DetectedPoint make_point(const Window& w, const WindowMoments& m, float mean, float mean_sq,
                         std::uint8_t pixel) {
  DetectedPoint p;
  p.x = w.x0 + m.m10 / m.m00;
  p.y = w.y0 + m.m01 / m.m00;
  p.area = m.m00;
  // When mu11 is 0 the error is dropped and the point simply carries no slope and eccentricity.
  if (auto se = slope_and_eccentricity(m.mu11, m.mu20, m.mu02)) p.slope_eccentricity = *se;
  p.mean_value = mean;
  p.mean_square_value = mean_sq;
  p.pixel_value = pixel;
  return p;
}

SearchTrace::SearchTrace()
    : enabled_(errors::log::cached<"tessory">()->should_log(spdlog::level::trace)) {
  // start_ stays unset when tracing is off; each marking method checks enabled_ before reading the
  // clock.
  if (enabled_) start_ = std::chrono::steady_clock::now();
}

double SearchTrace::elapsed() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

void SearchTrace::log(std::int64_t frame_number) const {
  if (!enabled_) return;
  errors::log::cached<"tessory">()->trace(
      "frame {}: {:.3f} {:.3f} {:.3f} qe4 [{:.3f}] qe5 [{:.3f}] qe6 [{:.3f}] qe7 [{:.3f}] qe8 [{:.3f}] "
      "qe9 [{:.3f}]",
      frame_number, t1_, t2_, t3_, fmt::join(q_[0], ", "), fmt::join(q_[1], ", "), fmt::join(q_[2], ", "),
      fmt::join(q_[3], ", "), fmt::join(q_[4], ", "), fmt::join(q_[5], ", "));
}

}  // namespace tessory::detail

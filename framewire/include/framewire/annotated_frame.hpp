#pragma once
// What the frame-processing thread hands to frame streaming for each frame:
// the frame itself and what detection found in it.

#include <optional>
#include <string>
#include <vector>

#include "dax/frame.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"

namespace framewire {

struct FoundPoint {
  float x = 0;  // pixel column
  float y = 0;  // pixel row
  std::optional<float> angle;  // radians, within (-pi/2, pi/2)
};

struct AnnotatedFrame {
  dax::Frame frame;
  // In the tracker's order; empty while detection is off.
  std::vector<FoundPoint> found_points;
  // The region in which detection is valid; none while detection is off.
  std::optional<shared_types::Shape> valid_display;
  // The frame's source, for streams opened on a named path; the
  // frame-processing thread leaves it empty.
  std::optional<std::string> name;
};

}  // namespace framewire

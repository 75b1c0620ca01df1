// The fast kernels against the reference composition of image primitives, on
// random small frames, strides, configurations and commands: every result,
// every error and every model image must be the same, bit for bit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "tracker_scenario.hpp"

using namespace tessory;

namespace {

// Compares the object's bytes, so NaNs match only with the same sign and payload, and 0 and -0
// differ.
template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes are compared first. An empty pair skips memcmp, so data() of an empty vector is never
  // passed to it.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// slope_eccentricity must be present in both points or in neither; when present, both its fields
// must match bit for bit. pixel_value alone uses ==.
bool same_point(const DetectedPoint& a, const DetectedPoint& b) {
  if (a.slope_eccentricity.has_value() != b.slope_eccentricity.has_value()) return false;
  if (a.slope_eccentricity && (!same_bits(a.slope_eccentricity->slope, b.slope_eccentricity->slope) ||
                               !same_bits(a.slope_eccentricity->eccentricity, b.slope_eccentricity->eccentricity)))
    return false;
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.area, b.area) &&
         same_bits(a.mean_value, b.mean_value) && same_bits(a.mean_square_value, b.mean_square_value) &&
         a.pixel_value == b.pixel_value;
}

std::string describe(const DetectedPoint& p) {
  return std::to_string(p.x) + "," + std::to_string(p.y) + " area " + std::to_string(p.area);
}

}  // namespace

// Builds two trackers from one scenario, one with fused kernels and one with reference kernels,
// and applies each op to both in turn. After every op, the phases, counters and model images must
// agree, so a divergence is caught at the op that caused it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::unsetenv("TOLVARN_BIN_PIXELS");
  const fuzzing::Scenario s = fuzzing::decode(data, size);
  auto fused = ImTracker::create("fuzz", s.width, s.height, s.cfg, Kernels::Fused);
  auto reference = ImTracker::create("fuzz", s.width, s.height, s.cfg, Kernels::Reference);
  // Both trackers must be created for the comparison to run.
  FUZZ_CHECK(fused.has_value() && reference.has_value(), "");
  std::size_t step = 0;
  for (const fuzzing::Op& op : s.ops) {
    // Every failure message names the index of the op that caused it.
    const std::string at = "step " + std::to_string(step++);
    switch (op.kind) {
      case fuzzing::Op::Kind::SetConfig: {
        // Only whether set_config succeeds is compared here, not the text of its error.
        const bool a = fused->set_config(op.cfg).has_value();
        const bool b = reference->set_config(op.cfg).has_value();
        FUZZ_CHECK(a == b, at);
        break;
      }
      case fuzzing::Op::Kind::TakeBackground:
        fused->take_background();
        reference->take_background();
        break;
      case fuzzing::Op::Kind::ClearBackground:
        fused->clear_background(op.clear_value);
        reference->clear_background(op.clear_value);
        break;
      case fuzzing::Op::Kind::Frame: {
        auto a = fused->process_new_frame(op.frame);
        auto b = reference->process_new_frame(op.frame);
        FUZZ_CHECK(a.has_value() == b.has_value(), at);
        if (!a) {
          // A refused frame must be refused by both trackers, with the same displayed error.
          FUZZ_CHECK(a.error().display() == b.error().display(), at + ": " + a.error().display());
          break;
        }
        FUZZ_CHECK(a->points.size() == b->points.size(),
                   at + ": " + std::to_string(a->points.size()) + " vs " + std::to_string(b->points.size()));
        // Points are compared by index, so both trackers must also report them in the same order.
        for (std::size_t i = 0; i < a->points.size(); ++i)
          FUZZ_CHECK(same_point(a->points[i], b->points[i]),
                     at + ": " + describe(a->points[i]) + " vs " + describe(b->points[i]));
        break;
      }
    }
    // Checked after every op, commands included, since a command can change the model without
    // producing any result.
    FUZZ_CHECK(fused->phase() == reference->phase(), at);
    FUZZ_CHECK(fused->frames_since_update() == reference->frames_since_update(), at);
    FUZZ_CHECK(fused->accumulated_frames() == reference->accumulated_frames(), at);
    const auto ma = fused->model_snapshot();
    const auto mb = reference->model_snapshot();
    // Either both trackers have a model or neither does, and an existing model's four images must
    // match bit for bit.
    FUZZ_CHECK(ma.has_value() == mb.has_value(), at);
    if (ma) {
      FUZZ_CHECK(same_bits(ma->mean, mb->mean), at + ": mean");
      FUZZ_CHECK(same_bits(ma->mean_of_squares, mb->mean_of_squares), at + ": mean of squares");
      FUZZ_CHECK(same_bits(ma->mean8, mb->mean8), at + ": 8-bit mean");
      FUZZ_CHECK(same_bits(ma->comparison, mb->comparison), at + ": comparison");
    }
  }
  return 0;
}

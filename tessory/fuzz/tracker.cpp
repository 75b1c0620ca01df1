// The tracker (fast kernels) on random small frames, strides, configurations
// and commands: a well-formed frame is always processed, a malformed one is
// always refused and changes nothing, at most max_num_points points come back,
// each inside the frame, and the model keeps the frame's size.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/check.hpp"
#include "tracker_scenario.hpp"

using namespace tessory;

// For each input, decodes a scenario and replays its ops on a tracker with the fused kernels,
// checking invariants after each op. Creation must succeed for every decoded configuration,
// including ones with NaN or infinite floats.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::unsetenv("TOLVARN_BIN_PIXELS");
  const fuzzing::Scenario s = fuzzing::decode(data, size);
  auto created = ImTracker::create("fuzz", s.width, s.height, s.cfg, Kernels::Fused);
  FUZZ_CHECK(created.has_value(), created ? "" : created.error().display());
  ImTracker& t = *created;
  // Each model image must hold one element per pixel, for example 1152 for a 48 by 24 frame.
  const std::size_t pixels = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
  for (const fuzzing::Op& op : s.ops) {
    switch (op.kind) {
      case fuzzing::Op::Kind::SetConfig: {
        auto ok = t.set_config(op.cfg);
        FUZZ_CHECK(ok.has_value(), ok ? "" : ok.error().display());
        break;
      }
      case fuzzing::Op::Kind::TakeBackground:
        t.take_background();
        // take_background always leads to Startup and clear_background to ClearToValue, whatever
        // the phase before.
        FUZZ_CHECK(t.phase() == BackgroundPhase::Startup, "");
        break;
      case fuzzing::Op::Kind::ClearBackground:
        t.clear_background(op.clear_value);
        FUZZ_CHECK(t.phase() == BackgroundPhase::ClearToValue, "");
        break;
      case fuzzing::Op::Kind::Frame: {
        // Taken before the call, so a refused frame can be shown to leave the phase and frame
        // count unchanged.
        const BackgroundPhase before = t.phase();
        const std::uint64_t count = t.accumulated_frames();
        auto r = t.process_new_frame(op.frame);
        if (!op.well_formed) {
          FUZZ_CHECK(!r.has_value(), "a malformed frame was processed");
          FUZZ_CHECK(t.phase() == before && t.accumulated_frames() == count, "a malformed frame changed the model");
          break;
        }
        FUZZ_CHECK(r.has_value(), r ? "" : r.error().display());
        // The result carries the frame's host number narrowed to int32.
        FUZZ_CHECK(r->frame_number == static_cast<std::int32_t>(op.frame.host_frame_number), "");
        FUZZ_CHECK(r->points.size() <= t.config().max_num_points, std::to_string(r->points.size()));
        for (const DetectedPoint& p : r->points) {
          const std::string where = std::to_string(p.x) + "," + std::to_string(p.y);
          // Bounds are inclusive, so in a one-pixel-wide frame only x = 0 passes.
          FUZZ_CHECK(p.x >= 0 && p.x <= s.width - 1 && p.y >= 0 && p.y <= s.height - 1, where);
        }
        // Any frame processed after a clear leaves the background Ready.
        if (before == BackgroundPhase::ClearToValue) FUZZ_CHECK(t.phase() == BackgroundPhase::Ready, "");
        // With no model to snapshot, there is nothing to check.
        if (const auto m = t.model_snapshot()) {
          FUZZ_CHECK(m->mean.size() == pixels && m->mean8.size() == pixels && m->mean_of_squares.size() == pixels &&
                         m->comparison.size() == pixels,
                     "");
        }
        break;
      }
    }
  }
  return 0;
}

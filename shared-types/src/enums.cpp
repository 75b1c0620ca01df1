#include "shared_types/enums.hpp"

#include <array>

namespace shared_types {

namespace {
template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& names, E v) {
  return names.at(static_cast<std::size_t>(v));
}
}  // namespace

std::string_view variant_name(AutoMode v) {
  return pick(std::array<std::string_view, 3>{"Off", "Once", "Continuous"}, v);
}
std::string_view variant_name(TriggerMode v) {
  return pick(std::array<std::string_view, 2>{"Off", "On"}, v);
}
std::string_view variant_name(TriggerSelector v) {
  return pick(std::array<std::string_view, 3>{"AcquisitionStart", "FrameStart", "FrameBurstStart"}, v);
}
std::string_view variant_name(RecordingFrameRate v) {
  return pick(std::array<std::string_view, 7>{"Maximum", "Fps1", "Fps2", "Fps5", "Fps10", "Fps20",
                                              "Fps100"},
              v);
}
std::string_view variant_name(LEDSecondStageState v) {
  return pick(std::array<std::string_view, 2>{"UsingOnShape", "UsingSecondStageRadius"}, v);
}

}  // namespace shared_types

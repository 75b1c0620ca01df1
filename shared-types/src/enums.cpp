/*
 * Holds the name tables that the tagged decoders use for each enumeration: variant_names<E>()
 * returns a view of static storage, and a name's position is the number the decoder casts to E, so
 * names must follow the enumerators' value order.
 */
#include "shared_types/enums.hpp"

#include <array>

namespace shared_types {

namespace {
constexpr std::array<std::string_view, 3> auto_mode{"Off", "Once", "Continuous"};
constexpr std::array<std::string_view, 2> trigger_mode{"Off", "On"};
constexpr std::array<std::string_view, 3> trigger_selector{"AcquisitionStart", "FrameStart",
                                                           "FrameBurstStart"};
// Seven names, e.g. "Fps20" at position 5; the decoder can produce only these positions.
constexpr std::array<std::string_view, 7> recording_frame_rate{
    "Maximum", "Fps1", "Fps2", "Fps5", "Fps10", "Fps20", "Fps100"};
constexpr std::array<std::string_view, 2> led_second_stage_state{"UsingOnShape",
                                                                 "UsingSecondStageRadius"};
}  // namespace

template <>
std::span<const std::string_view> variant_names<AutoMode>() {
  return auto_mode;
}
template <>
std::span<const std::string_view> variant_names<TriggerMode>() {
  return trigger_mode;
}
template <>
std::span<const std::string_view> variant_names<TriggerSelector>() {
  return trigger_selector;
}
template <>
std::span<const std::string_view> variant_names<RecordingFrameRate>() {
  return recording_frame_rate;
}
template <>
std::span<const std::string_view> variant_names<LEDSecondStageState>() {
  return led_second_stage_state;
}

}  // namespace shared_types

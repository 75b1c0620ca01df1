#pragma once
// The small camera and recording enums. Their JSON and debug texts are the
// variant names.

#include <cstdint>
#include <string_view>

namespace shared_types {

enum class AutoMode : std::uint8_t { Off, Once, Continuous };
enum class TriggerMode : std::uint8_t { Off, On };
enum class TriggerSelector : std::uint8_t { AcquisitionStart, FrameStart, FrameBurstStart };
enum class RecordingFrameRate : std::uint8_t { Maximum, Fps1, Fps2, Fps5, Fps10, Fps20, Fps100 };
enum class LEDSecondStageState : std::uint8_t { UsingOnShape, UsingSecondStageRadius };

std::string_view variant_name(AutoMode v);
std::string_view variant_name(TriggerMode v);
std::string_view variant_name(TriggerSelector v);
std::string_view variant_name(RecordingFrameRate v);
std::string_view variant_name(LEDSecondStageState v);

}  // namespace shared_types

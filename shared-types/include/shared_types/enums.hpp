#pragma once
// The small camera and recording enums. Their JSON and debug texts are the
// variant names.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace shared_types {

enum class AutoMode : std::uint8_t { Off, Once, Continuous };
enum class TriggerMode : std::uint8_t { Off, On };
enum class TriggerSelector : std::uint8_t { AcquisitionStart, FrameStart, FrameBurstStart };
enum class RecordingFrameRate : std::uint8_t { Maximum, Fps1, Fps2, Fps5, Fps10, Fps20, Fps100 };
enum class LEDSecondStageState : std::uint8_t { UsingOnShape, UsingSecondStageRadius };

// Every variant name of the enum, in declaration order (the position is the
// variant's number).
template <class E>
std::span<const std::string_view> variant_names();
template <>
std::span<const std::string_view> variant_names<AutoMode>();
template <>
std::span<const std::string_view> variant_names<TriggerMode>();
template <>
std::span<const std::string_view> variant_names<TriggerSelector>();
template <>
std::span<const std::string_view> variant_names<RecordingFrameRate>();
template <>
std::span<const std::string_view> variant_names<LEDSecondStageState>();

template <class E>
std::string_view variant_name(E v) {
  return variant_names<E>()[static_cast<std::size_t>(v)];
}

// The variant named exactly `name` (case matters), if any.
template <class E>
std::optional<E> variant_from_name(std::string_view name) {
  auto names = variant_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace shared_types

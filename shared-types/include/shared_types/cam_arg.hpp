#pragma once
// The commands a browser sends to the camera side, decoded from the "args" of
// a "to_camera" callback.

#include <string>
#include <variant>

#include "errors/error.hpp"
#include "shared_types/enums.hpp"
#include "shared_types/json_decode.hpp"

namespace shared_types {

namespace cam_arg {
// Several commands share a payload type, so each has its own type.
struct SetExposureTime { double value; };
struct SetExposureAuto { AutoMode value; };
struct SetGain { double value; };
struct SetGainAuto { AutoMode value; };
struct SetIsRecording { bool value; };
struct CamArgSetIsTracking { bool value; };
struct SetIsSavingTracking { bool value; };
struct CamArgSetExpConfig { std::string value; };  // YAML text
struct CamArgSetKalmanTrackingConfig { std::string value; };
struct CamArgSetKalmanLedSecondStage { LEDSecondStageState value; };
struct SetFormatStr { std::string value; };
struct SetRecordingFps { RecordingFrameRate value; };
struct SetTriggerMode { TriggerMode value; };
struct SetTriggerSelector { TriggerSelector value; };
struct DoQuit {};
}  // namespace cam_arg

// Why a JSON value is not a command; the text is the whole message.
using CamArgError = json_decode::Error;

class CamArg {
 public:
  // In this order: the index is the command's number.
  using Variant =
      std::variant<cam_arg::SetExposureTime, cam_arg::SetExposureAuto, cam_arg::SetGain,
                   cam_arg::SetGainAuto, cam_arg::SetIsRecording, cam_arg::CamArgSetIsTracking,
                   cam_arg::SetIsSavingTracking, cam_arg::CamArgSetExpConfig,
                   cam_arg::CamArgSetKalmanTrackingConfig, cam_arg::CamArgSetKalmanLedSecondStage,
                   cam_arg::SetFormatStr, cam_arg::SetRecordingFps, cam_arg::SetTriggerMode,
                   cam_arg::SetTriggerSelector, cam_arg::DoQuit>;

  template <class C>
    requires std::is_constructible_v<Variant, C&&>
  CamArg(C&& command)  // NOLINT: implicit, so that a command is a CamArg
      : command_(std::forward<C>(command)) {}

  // From a parsed JSON value: the bare name "DoQuit", or an object with the
  // command's name as its single key and the payload as its value.
  static errors::Result<CamArg, CamArgError> from_json_value(const nlohmann::json& value);

  // "SetGain(3.5)", "SetExposureAuto(Continuous)", "SetFormatStr(\"x\")", "DoQuit".
  std::string fmt_debug() const;
  std::string_view name() const;

  const Variant& variant() const { return command_; }
  std::size_t index() const { return command_.index(); }
  template <class C>
  const C* get_if() const {
    return std::get_if<C>(&command_);
  }

 private:
  Variant command_;
};

}  // namespace shared_types

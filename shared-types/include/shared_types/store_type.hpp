#pragma once
// The complete state the browser page shows and edits, and its JSON form
// (the data of every "kiv_backend" event).

#include <cstdint>
#include <optional>
#include <string>

#include "shared_types/enums.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"

namespace shared_types {

class JsonWriter;

// One camera control value with its range. Nothing checks that `current`
// lies within [min, max]: the values are what the camera or browser gave.
struct RangedValue {
  std::string name;
  std::string unit;
  double current = 0.0;
  double min = 0.0;
  double max = 0.0;

  // True when the values differ; floats by IEEE rules (a NaN always differs,
  // 0.0 equals -0.0).
  static bool ne(const RangedValue& a, const RangedValue& b);
};

// The state of an LED/trigger device: a marker without content.
struct TrovixDeviceState {};

// Field order is binding: it is the key order of the JSON form and the order
// in which two values are compared.
struct StoreType {
  bool is_recording = false;
  std::string format_str;
  std::string camera_name;
  std::optional<std::string> recording_filename;
  RecordingFrameRate recording_framerate = RecordingFrameRate::Fps20;
  AutoMode gain_auto = AutoMode::Off;
  RangedValue gain;
  AutoMode exposure_auto = AutoMode::Off;
  RangedValue exposure_time;
  TriggerMode trigger_mode = TriggerMode::Off;
  TriggerSelector trigger_selector = TriggerSelector::AcquisitionStart;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  bool is_doing_object_detection = false;
  bool do_quit = false;
  float measured_fps = 0.0f;
  bool is_saving_tracking = false;
  ImPtDetectCfg im_pt_detect_cfg;
  std::optional<TrovixDeviceState> trovix_device_state;
  std::optional<std::string> trovix_device_path;

  // A deep copy (the record owns all its texts).
  StoreType clone() const { return *this; }

  // True when the two values differ: fields compared in declaration order,
  // floats by IEEE rules, so a record holding a NaN differs from itself.
  static bool ne(const StoreType& a, const StoreType& b);

  // Appends the compact JSON form to `out`.
  static void serialize_json(const StoreType& value, std::string& out);
};

void write_json(JsonWriter& w, const RangedValue& v);
void write_json(JsonWriter& w, const StoreType& v);

}  // namespace shared_types

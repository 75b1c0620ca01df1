/*
 * Decides whether two stores differ and writes a store as one JSON object. ne compares field by
 * field, nesting RangedValue::ne for gain and exposure time. write_json emits the fields in a
 * fixed order, with optional strings as null when absent and the trigger and auto settings as the
 * text variant_name returns.
 */
#include "shared_types/store_type.hpp"

#include "shared_types/json_writer.hpp"

namespace shared_types {

// So a NaN in any of the three doubles always counts as a change, and 0.0 against -0.0 never does.
bool RangedValue::ne(const RangedValue& a, const RangedValue& b) {
  // `!=` on doubles is the IEEE comparison the change test wants.
  return a.name != b.name || a.unit != b.unit || a.current != b.current || a.min != b.min ||
         a.max != b.max;
}

bool StoreType::ne(const StoreType& a, const StoreType& b) {
  // trovix_device_state counts only by presence, as its JSON form is null whether present or not;
  // im_pt_detect_cfg uses its own == negated.
  return a.is_recording != b.is_recording || a.format_str != b.format_str ||
         a.camera_name != b.camera_name || a.recording_filename != b.recording_filename ||
         a.recording_framerate != b.recording_framerate || a.gain_auto != b.gain_auto ||
         RangedValue::ne(a.gain, b.gain) || a.exposure_auto != b.exposure_auto ||
         RangedValue::ne(a.exposure_time, b.exposure_time) || a.trigger_mode != b.trigger_mode ||
         a.trigger_selector != b.trigger_selector || a.image_width != b.image_width ||
         a.image_height != b.image_height ||
         a.is_doing_object_detection != b.is_doing_object_detection || a.do_quit != b.do_quit ||
         a.measured_fps != b.measured_fps || a.is_saving_tracking != b.is_saving_tracking ||
         !(a.im_pt_detect_cfg == b.im_pt_detect_cfg) ||
         a.trovix_device_state.has_value() != b.trovix_device_state.has_value() ||
         a.trovix_device_path != b.trovix_device_path;
}

namespace {
void optional_string(JsonWriter& w, const std::optional<std::string>& v) {
  // Absent gives JSON null, never an empty string.
  if (v)
    w.string(*v);
  else
    w.null();
}
}  // namespace

void write_json(JsonWriter& w, const RangedValue& v) {
  w.begin_object();
  w.key("name").string(v.name);
  w.key("unit").string(v.unit);
  // Doubles go through f64, so the writer's float formatting decides how NaN or infinity appear.
  w.key("current").f64(v.current);
  w.key("min").f64(v.min);
  w.key("max").f64(v.max);
  w.end_object();
}

void write_json(JsonWriter& w, const StoreType& v) {
  w.begin_object();
  w.key("is_recording").boolean(v.is_recording);
  w.key("format_str").string(v.format_str);
  w.key("camera_name").string(v.camera_name);
  // key returns the writer, so the value written next lands under that key.
  optional_string(w.key("recording_filename"), v.recording_filename);
  w.key("recording_framerate").string(variant_name(v.recording_framerate));
  w.key("gain_auto").string(variant_name(v.gain_auto));
  write_json(w.key("gain"), v.gain);
  w.key("exposure_auto").string(variant_name(v.exposure_auto));
  write_json(w.key("exposure_time"), v.exposure_time);
  w.key("trigger_mode").string(variant_name(v.trigger_mode));
  w.key("trigger_selector").string(variant_name(v.trigger_selector));
  w.key("image_width").unsigned_integer(v.image_width);
  w.key("image_height").unsigned_integer(v.image_height);
  w.key("is_doing_object_detection").boolean(v.is_doing_object_detection);
  w.key("do_quit").boolean(v.do_quit);
  w.key("measured_fps").f32(v.measured_fps);
  w.key("is_saving_tracking").boolean(v.is_saving_tracking);
  write_json(w.key("im_pt_detect_cfg"), v.im_pt_detect_cfg);
  // The marker has no content to show, present or not.
  w.key("trovix_device_state").null();
  optional_string(w.key("trovix_device_path"), v.trovix_device_path);
  w.end_object();
}

// Writes the whole store through one JsonWriter wrapped around out.
void StoreType::serialize_json(const StoreType& value, std::string& out) {
  JsonWriter w(out);
  write_json(w, value);
}

}  // namespace shared_types

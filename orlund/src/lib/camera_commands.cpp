/*
 * Applies camera commands from browsers to the camera, the shared state store and the
 * frame-processing thread. handle_camera_command visits the command variant with Apply, and its
 * overloads follow a few patterns. One sets a camera feature and records it in the state only if
 * the camera accepted it. Another sets an auto mode and records what the camera reports back. The
 * rest change a state field, some also telling the frame-processing thread. Every state change
 * happens with the store's mutex held. camera_command_task feeds each received command to
 * handle_camera_command until its receiver yields nothing.
 */
#include "orlund/camera_commands.hpp"

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/logger.h>

#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "movie_name.hpp"
#include "shared_types/debug_text.hpp"
#include "shared_types/store_type.hpp"

namespace orlund {

namespace {

namespace cmd = shared_types::cam_arg;
using shared_types::AutoMode;
using shared_types::StoreType;

std::shared_ptr<spdlog::logger> log() { return errors::log::get("orlund"); }

// A failed send to the frame-processing thread is fatal; fatal_text names the message that could
// not be sent.
void send(CommandContext& ctx, Msg message, const char* fatal_text) {
  if (!ctx.to_frame_process.send(std::move(message))) errors::fatal(fatal_text);
}

// A camera setting: the state follows only when the camera took it.
template <class Set, class Change>
void set_on_camera(CommandContext& ctx, std::string_view error_prefix, Set set, Change change) {
  // The camera is called before the mutex is taken, so the lock is not held during the camera
  // call; on failure the state keeps its old value.
  auto done = set(*ctx.camera);
  if (!done) {
    log()->error("{}{}", error_prefix, done.error().debug());
    return;
  }
  std::lock_guard lock(ctx.store->mutex);
  ctx.store->value.modify(change);
}

// An auto mode: the state takes the mode the camera reports afterwards (a
// one-push adjustment may have ended already), or the one asked for when the
// camera cannot say.
void set_auto_mode(CommandContext& ctx, AutoMode requested, std::string_view name,
                   dax::DaxResult<void> (dax::Camera::*set)(AutoMode),
                   dax::DaxResult<AutoMode> (dax::Camera::*get)() const,
                   AutoMode StoreType::*field) {
  auto done = ((*ctx.camera).*set)(requested);
  if (!done) {
    log()->error("setting {}: {}", name, done.error().debug());
    return;
  }
  std::lock_guard lock(ctx.store->mutex);
  ctx.store->value.modify([&](StoreType& state) {
    // The read-back runs inside modify with the mutex held, so the stored mode is the camera's
    // reply at the moment of the change.
    auto read = ((*ctx.camera).*get)();
    if (read) {
      state.*field = *read;
    } else {
      log()->error("after setting {}, error getting: {}", name, read.error().debug());
      // A failed read does not undo the successful set, so the requested mode is stored rather
      // than the old one.
      state.*field = requested;
    }
  });
}

void set_is_recording(CommandContext& ctx, bool on) {
  std::lock_guard lock(ctx.store->mutex);
  auto state = ctx.store->value.modify_scoped();
  // A repeated start or stop sends nothing, so a running recording is never restarted by a second
  // start.
  if (state->is_recording == on) return;
  Msg message = msg::StopZMV{};
  if (on) {
    // The file name comes from the stored template and the current time; the early return assigns
    // nothing, so is_recording keeps its value.
    auto name = movie_name::format(state->format_str, std::time(nullptr));
    if (!name) {
      log()->error("not recording: template {} gives no usable file name",
                   shared_types::debug_quoted(state->format_str));
      return;
    }
    // StartZMV carries the name and the recording framerate as they stand in the state at this
    // moment.
    message = msg::StartZMV{std::move(*name), state->recording_framerate};
  }
  log()->info("changed recording value: do_recording={}", on);
  // The message goes before is_recording changes, so a fatal send leaves the flag as it was.
  send(ctx, std::move(message), on ? "send StartZMV" : "send StopZMV");
  state->is_recording = on;
}

// A state field that the frame-processing thread is told about, in one
// scoped change: the message goes first, so that a fatal send leaves the
// state as it was.
template <class Field>
void set_and_tell(CommandContext& ctx, Field StoreType::*field, Field value, Msg message,
                  const char* fatal_text) {
  std::lock_guard lock(ctx.store->mutex);
  auto state = ctx.store->value.modify_scoped();
  send(ctx, std::move(message), fatal_text);
  (*state).*field = std::move(value);
}

// A state field that only the browsers see.
template <class Field>
void set_field(CommandContext& ctx, Field StoreType::*field, Field value) {
  std::lock_guard lock(ctx.store->mutex);
  ctx.store->value.modify([&](StoreType& state) { state.*field = std::move(value); });
}

// The visitor for the command variant: one overload per command type, each using the context that
// handle_camera_command passes by reference.
struct Apply {
  CommandContext& ctx;

  void operator()(const cmd::SetExposureTime& c) const {
    set_on_camera(
        ctx, "setting exposure_time: ", [&](dax::Camera& cam) { return cam.set_exposure_time(c.value); },
        [&](StoreType& state) { state.exposure_time.current = c.value; });
  }
  void operator()(const cmd::SetExposureAuto& c) const {
    set_auto_mode(ctx, c.value, "exposure_auto", &dax::Camera::set_exposure_auto,
                  &dax::Camera::exposure_auto, &StoreType::exposure_auto);
  }
  void operator()(const cmd::SetGain& c) const {
    set_on_camera(
        ctx, "setting gain: ", [&](dax::Camera& cam) { return cam.set_gain(c.value); },
        [&](StoreType& state) { state.gain.current = c.value; });
  }
  void operator()(const cmd::SetGainAuto& c) const {
    set_auto_mode(ctx, c.value, "gain_auto", &dax::Camera::set_gain_auto, &dax::Camera::gain_auto,
                  &StoreType::gain_auto);
  }
  void operator()(const cmd::SetIsRecording& c) const { set_is_recording(ctx, c.value); }
  void operator()(const cmd::CamArgSetIsTracking& c) const {
    set_and_tell(ctx, &StoreType::is_doing_object_detection, c.value, msg::SetTracking{c.value},
                 "send SetTracking");
  }
  void operator()(const cmd::SetIsSavingTracking& c) const {
    set_and_tell(ctx, &StoreType::is_saving_tracking, c.value, msg::SetIsSavingTracking{c.value},
                 "send SetIsSavingTracking");
  }
  void operator()(const cmd::CamArgSetExpConfig& c) const {
    // The YAML is parsed before anything changes, so a bad config leaves both the state and the
    // frame-processing thread on the previous one.
    auto cfg = shared_types::ImPtDetectCfg::from_yaml_str(c.value);
    if (!cfg) {
      log()->error("ignoring config with parse error: {}", cfg.error().debug());
      return;
    }
    // The same parsed config is stored and sent, so the browsers and the frame-processing thread
    // see identical settings.
    set_and_tell(ctx, &StoreType::im_pt_detect_cfg, *cfg, msg::SetExpConfig{*cfg},
                 "send SetExpConfig");
  }
  void operator()(const cmd::CamArgSetKalmanTrackingConfig&) const {}
  void operator()(const cmd::CamArgSetKalmanLedSecondStage&) const {}
  void operator()(const cmd::SetFormatStr& c) const {
    // The template names files this program writes: from a browser it may
    // only name one in the working directory.
    if (auto problem = movie_name::template_problem(c.value)) {
      log()->error("ignoring SetFormatStr {}: {}", shared_types::debug_quoted(c.value), *problem);
      return;
    }
    set_field(ctx, &StoreType::format_str, c.value);
  }
  void operator()(const cmd::SetRecordingFps& c) const {
    // The framerate is only stored; set_is_recording reads it when the next recording starts.
    set_field(ctx, &StoreType::recording_framerate, c.value);
  }
  void operator()(const cmd::SetTriggerMode& c) const {
    set_on_camera(
        ctx, "setting trigger_mode: ", [&](dax::Camera& cam) { return cam.set_trigger_mode(c.value); },
        [&](StoreType& state) { state.trigger_mode = c.value; });
  }
  void operator()(const cmd::SetTriggerSelector& c) const {
    set_on_camera(
        ctx, "setting trigger_selector: ",
        [&](dax::Camera& cam) { return cam.set_trigger_selector(c.value); },
        [&](StoreType& state) { state.trigger_selector = c.value; });
  }
  void operator()(const cmd::DoQuit&) const {
    // Only the flag is set; no message goes to the frame-processing thread.
    std::lock_guard lock(ctx.store->mutex);
    auto state = ctx.store->value.modify_scoped();
    state->do_quit = true;
  }
};

}  // namespace

// The command is logged before it is applied, including commands that are later rejected.
void handle_camera_command(CommandContext& ctx, const CamArg& command) {
  log()->info("handling camera command {}", command.fmt_debug());
  std::visit(Apply{ctx}, command.variant());
}

// ctx is held by value for the task's lifetime; commands are applied one at a time, in arrival
// order, until recv yields nothing.
runtime::Task<void> camera_command_task(runtime::AsyncReceiver<CamArg> commands,
                                        CommandContext ctx) {
  while (auto command = co_await commands.recv()) handle_camera_command(ctx, *command);
}

}  // namespace orlund

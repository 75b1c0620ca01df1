#pragma once
// Carrying out the browser's camera commands.
//
// The callback dispatcher queues every decoded `CamArg` on `cam_arg_channel`;
// camera_command_task, a task on the event loop, takes them one by one and
// hands each to handle_camera_command, which
//   - calls the camera's setter (gain, exposure, auto modes, trigger) and, only
//     when the camera accepts, changes the shared UI state to match;
//   - changes the state for recording, detection, CSV saving and detection
//     configuration, and tells the frame-processing thread with a `Msg`;
//   - logs every command first ("handling camera command SetGain(3.5)") and
//     every refusal at error level (target "orlund"), and otherwise carries on:
//     no command from a browser can stop the program.
//
// Every state change is made holding the state mutex (`store->mutex`), through
// TrackedValue::modify or modify_scoped, which hand the (old, new) pair to the
// state's listeners (the browsers) when the state differs.
//
// Messages to the frame-processing thread use the blocking send inside the
// scoped change, holding the state mutex, so that the message and the state
// change are one step for every other holder of the mutex. While
// `to_frame_process` is full this holds up the event loop with the mutex
// held; the frame-processing thread only ever tries that mutex (and carries
// on without it), so each message it takes frees room and the send
// completes. A closed queue (that thread has ended) is fatal, with the state
// left as it was: "send StartZMV", "send StopZMV", "send SetTracking",
// "send SetIsSavingTracking", "send SetExpConfig".
//
// Thread: the event-loop thread only, which owns the camera; nothing here
// takes a lock on the camera, and handle_camera_command never yields.

#include <memory>

#include "dax/camera.hpp"
#include "orlund/msg.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/spawn.hpp"
#include "shared_types/cam_arg.hpp"

namespace orlund {

using shared_types::CamArg;

struct CommandContext {
  // The opened camera; used only on the event-loop thread.
  std::shared_ptr<dax::Camera> camera;
  SharedStore store;
  runtime::BlockingSender<Msg> to_frame_process;
};

// Applies one command: camera first, then state and message. Runs to its end
// without giving the loop back.
//
// SetIsRecording(true) names the movie by formatting the local time with the
// state's `format_str` (strftime); a template that gives no usable file name
// (nothing at all, an empty, "." or ".." last component, or one longer than
// 240 bytes) is refused with an error line and recording stays off. The
// movie writer never replaces an existing file: a name already taken (a
// recording restarted within the same second) gets "_2", "_3", ... before
// its extension.
//
// SetFormatStr from a browser is refused, leaving the state as it was, when
// the template is empty, "." or "..", holds "/" or a control character, or
// uses a conversion other than %Y %m %d %H %M %S %y %j %F %T %s %%.
void handle_camera_command(CommandContext& ctx, const CamArg& command);

// Handles each command received, in order, until every sender of `commands`
// is gone.
runtime::Task<void> camera_command_task(runtime::AsyncReceiver<CamArg> commands,
                                        CommandContext ctx);

}  // namespace orlund

#pragma once
// The browser callback dispatcher: turns each JSON callback a browser posts
// into work for the program, by its name (compared exactly, case and all):
//
//   "to_camera"        a CamArg in its JSON form, queued for the camera
//                      command task ("in cb: SetGain(3.5)")
//   "to_trovix"        null only; logged ("in trovix callback: ToTrovixDevice")
//                      and otherwise ignored: no device listens
//   "clear_background" any JSON number, rounded to the nearest float (1e40 is
//                      +inf): Msg::ClearBackground to the frame-processing
//                      thread
//   "take_current_image_as_background"
//                      any argument: Msg::TakeCurrentImageAsBackground
//   "firehose_callback" a frame acknowledgement, handed to frame streaming
//                      with the UTC time it was taken
//
// An argument that does not decode, or an unknown name, is one error line
// (target "orlund") and the callback is dropped; nothing goes back to the
// browser, whose request was answered when the callback was queued.
//
// Camera commands and acknowledgements are queued without waiting, never
// dropped. The two background messages wait for room in `to_frame_process`,
// holding up the loop meanwhile. A queue without its receiver is fatal:
// "to_camera start_send", "send firehose_callback", "fail send
// clear_background", "fail send take_current_image_as_background".

#include "framewire/firehose_callback.hpp"
#include "kiv_backend/types.hpp"
#include "orlund/msg.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/spawn.hpp"
#include "shared_types/cam_arg.hpp"

namespace orlund {

// A task on the event loop: handles each callback, in arrival order, until
// every sender of `callbacks` is gone.
runtime::Task<void> handle_callback(runtime::AsyncReceiver<kiv_backend::SessionCallback> callbacks,
                                    runtime::UnboundedSender<shared_types::CamArg> to_camera,
                                    runtime::UnboundedSender<framewire::FirehoseAck> firehose_acks,
                                    runtime::BlockingSender<Msg> to_frame_process);

}  // namespace orlund

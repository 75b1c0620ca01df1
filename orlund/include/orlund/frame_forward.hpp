#pragma once
// Frame forwarding: every frame of the camera's stream goes to the
// frame-processing thread as Msg::Frame, without ever holding up the event
// loop. A frame that finds `to_frame_process` full is dropped, with one
// error line each ("Channel full sending frame to process thread. Dropping
// frame data.", target "orlund"); host frame numbers keep counting it, so
// the measured rate still shows the camera's.
//
// Thread: a task of the event loop, which owns the stream.

#include <functional>
#include <memory>

#include "dax/dax_error.hpp"
#include "dax/frame_stream.hpp"
#include "dax/loop_waker.hpp"
#include "orlund/msg.hpp"
#include "runtime/spawn.hpp"

namespace orlund {

// Forwards until the stream ends (success) or fails (its error). When the
// frame-processing thread is gone, logs "Frame process thread
// disconnected." and fails with DAXError "Disconnected when sending frame to
// frame process thread". `waker` wakes this task for the stream.
runtime::Task<dax::DaxResult<void>> frame_forward_loop(dax::FrameStream& stream,
                                                       std::shared_ptr<dax::LoopWaker> waker,
                                                       runtime::BlockingSender<Msg> to_frame_process);

// The loop as a task, and what its end means for the program:
//   - the stream ended: nothing;
//   - SingleFrameError: "ignoring SingleFrameError" (warning), forwarding
//     stops for good and the program runs on;
//   - any other error: "daxerr: " + the error's debug text on standard
//     error, then request_exit(1).
runtime::Task<void> frame_forward_task(dax::FrameStreamPtr stream, std::shared_ptr<dax::LoopWaker> waker,
                                       runtime::BlockingSender<Msg> to_frame_process,
                                       std::function<void(int)> request_exit);

}  // namespace orlund

#pragma once
// The messages of the frame-processing thread, and its queue.
//
// Everyone who talks to that thread holds a `runtime::BlockingSender<Msg>`
// of `to_frame_process`: the frame loop offers frames with try_send (a full
// queue drops the frame), every other sender uses the blocking send. The
// command handler sends while it holds the state mutex, so the thread must
// never wait for that mutex (it only tries it).

#include <memory>
#include <string>
#include <variant>

#include "dax/frame.hpp"
#include "runtime/blocking_queue.hpp"
#include "shared_types/enums.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "shared_types/store_type.hpp"
#include "velmora/shared_tracked.hpp"

namespace orlund {

using shared_types::ImPtDetectCfg;
using shared_types::RecordingFrameRate;
// The UI state, shared with the backend and the command handler: the same
// type as kiv_backend::SharedStore.
using SharedStore = std::shared_ptr<velmora::SharedTracked<shared_types::StoreType>>;

namespace msg {
// Start writing a movie to `file_name` (relative to the working directory
// unless absolute).
struct StartZMV {
  std::string file_name;
  RecordingFrameRate rate;
};
struct StopZMV {};
struct SetTracking {
  bool value;
};
struct Frame {
  dax::Frame frame;
};
struct SetIsSavingTracking {
  bool value;
};
struct SetExpConfig {
  ImPtDetectCfg cfg;
};
// The shared UI state, handed over once at start-up.
struct Store {
  SharedStore store;
};
struct TakeCurrentImageAsBackground {};
// Set the background to this uniform value.
struct ClearBackground {
  float value;
};
}  // namespace msg

using Msg = std::variant<msg::StartZMV, msg::StopZMV, msg::SetTracking, msg::Frame,
                         msg::SetIsSavingTracking, msg::SetExpConfig, msg::Store,
                         msg::TakeCurrentImageAsBackground, msg::ClearBackground>;

// The sending end of `to_frame_process`.
using FrameProcessSender = runtime::BlockingSender<Msg>;

}  // namespace orlund

/*
 * Routes named callbacks from browser sessions to the camera command queue, the firehose
 * acknowledgment queue or the frame-processing thread. Each callback's JSON arguments are first
 * decoded into the type its name calls for. A payload that fails to decode, or an unknown name, is
 * logged and dropped. A failed send to any queue ends the program through errors::fatal.
 */
#include "orlund/callback_dispatch.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "shared_types/json_decode.hpp"

namespace orlund {

namespace {

namespace json_decode = shared_types::json_decode;

// The three senders that handle_callback moves in, bundled so that dispatch gets them as one
// reference.
struct Outputs {
  runtime::UnboundedSender<shared_types::CamArg> to_camera;
  runtime::UnboundedSender<framewire::FirehoseAck> firehose_acks;
  runtime::BlockingSender<Msg> to_frame_process;
};

void dispatch(const Outputs& out, const kiv_backend::SessionCallback& callback) {
  auto log = errors::log::get("orlund");
  const auto& name = callback.name;
  const auto& args = callback.args;
  if (name == "to_camera") {
    auto command = shared_types::CamArg::from_json_value(args);
    if (!command) {
      log->error("could not cast json value to CamArg: {}", command.error().display());
      return;
    }
    log->info("in cb: {}", command->fmt_debug());
    if (!out.to_camera.send(std::move(*command))) errors::fatal("to_camera start_send");
  } else if (name == "to_trovix") {
    auto unit = json_decode::decode_unit(args);
    if (!unit) {
      log->error("could not cast json value to ToTrovixDevice: {}", unit.error().display());
      return;
    }
    log->info("in trovix callback: ToTrovixDevice");
  } else if (name == "clear_background") {
    auto value = json_decode::decode<float>(args);
    if (!value) {
      log->error("could not cast json value to u8: {}", value.error().display());
      return;
    }
    if (!out.to_frame_process.send(msg::ClearBackground{*value}))
      errors::fatal("fail send clear_background");
  } else if (name == "take_current_image_as_background") {
    if (!out.to_frame_process.send(msg::TakeCurrentImageAsBackground{}))
      errors::fatal("fail send take_current_image_as_background");
  } else if (name == "firehose_callback") {
    auto ack = framewire::FirehoseCallbackInner::from_json_value(args);
    if (!ack) {
      log->error("could not cast json value to FirehoseCallbackInner: {}", ack.error().display());
      return;
    }
    // The acknowledgment is stamped with the wall-clock time at which it is received here, at
    // nanosecond resolution.
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    if (!out.firehose_acks.send(framewire::FirehoseAck{std::move(*ack), now}))
      errors::fatal("send firehose_callback");
  } else {
    log->error("callback with unknown name: {}", name);
  }
}

}  // namespace

runtime::Task<void> handle_callback(runtime::AsyncReceiver<kiv_backend::SessionCallback> callbacks,
                                    runtime::UnboundedSender<shared_types::CamArg> to_camera,
                                    runtime::UnboundedSender<framewire::FirehoseAck> firehose_acks,
                                    runtime::BlockingSender<Msg> to_frame_process) {
  // The senders move into out for the task's lifetime. Callbacks are then handled one at a time,
  // in arrival order, until recv yields nothing.
  Outputs out{std::move(to_camera), std::move(firehose_acks), std::move(to_frame_process)};
  while (auto callback = co_await callbacks.recv()) dispatch(out, *callback);
}

}  // namespace orlund

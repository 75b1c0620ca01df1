// The callback dispatcher: for each callback name, with a good and a bad
// argument, the exact log lines and what reaches which queue.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "errors/fatal.hpp"
#include "testkit/log_capture.hpp"
#include "msg_text.hpp"
#include "orlund/callback_dispatch.hpp"
#include "runtime/event_loop.hpp"

namespace orlund {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;
using shared_types::CamArg;

using CallbackSender = runtime::AsyncSender<kiv_backend::SessionCallback>;

// Flattens an ack's inner fields into one line that can be compared with table rows, printing an
// absent name as none.
std::string ack_text(const framewire::FirehoseAck& a) {
  return fmt::format("ck={} fno={} ts={} name={}", a.inner.ck, a.inner.fno, a.inner.ts_rfc3339,
                     a.inner.name ? *a.inner.name : "none");
}

// The dispatcher on a fresh loop, with every queue it feeds read by the test.
class Dispatcher {
 public:
  // Both ends of each channel sit in optionals so that run() can move the dispatcher's ends into
  // coroutines once while the test keeps the receiving ends. The callback queue is bounded at 10,
  // so a producer's send can wait on the dispatcher. The camera and ack queues are unbounded, and
  // the message queue is a blocking channel with room for 500.
  Dispatcher() : loop_(runtime::EventLoop::create().value()) {
    auto [cb_tx, cb_rx] = runtime::async_channel<kiv_backend::SessionCallback>(loop_->handle(), 10);
    auto [cam_tx, cam_rx] = runtime::unbounded_channel<CamArg>(loop_->handle());
    auto [ack_tx, ack_rx] = runtime::unbounded_channel<framewire::FirehoseAck>(loop_->handle());
    auto [msg_tx, msg_rx] = runtime::blocking_channel<Msg>(500);
    callbacks_.emplace(std::move(cb_tx));
    callback_rx_.emplace(std::move(cb_rx));
    cam_tx_.emplace(std::move(cam_tx));
    cam_rx_.emplace(std::move(cam_rx));
    ack_tx_.emplace(std::move(ack_tx));
    ack_rx_.emplace(std::move(ack_rx));
    msg_tx_.emplace(std::move(msg_tx));
    msg_rx_.emplace(std::move(msg_rx));
  }

  // Runs the dispatcher over `callbacks`, sent by `producer` (or queued
  // beforehand), until their sender is gone. Returns the fatal message, if
  // the dispatcher met one.
  std::optional<std::string> run(std::function<runtime::Task<void>(CallbackSender)> producer) {
    // Both locals are captured by reference and are written only by the dispatcher coroutine,
    // which runs inside loop_->run() below.
    std::optional<std::string> fatal;
    bool ended = false;
    // handle_callback returns once the callback sender is gone, and only then is the loop stopped.
    // A FatalError is caught here, so its message becomes run()'s result rather than ending the
    // test process.
    runtime::spawn(loop_->handle(), [&, rx = std::move(*callback_rx_)]() mutable -> runtime::Task<void> {
      try {
        co_await handle_callback(std::move(rx), std::move(*cam_tx_), std::move(*ack_tx_),
                                 std::move(*msg_tx_));
      } catch (const errors::FatalError& e) {
        fatal = e.message();
      }
      ended = true;
      loop_->stop();
    });
    // The producer takes the sender by value, so when its coroutine finishes the sender goes away,
    // and that is what lets the dispatcher's loop end.
    runtime::spawn(loop_->handle(), [&, tx = std::move(*callbacks_)]() mutable -> runtime::Task<void> {
      co_await producer(std::move(tx));
    });
    loop_->run();
    // If this is false, the loop stopped without the dispatcher coroutine reaching its end.
    EXPECT_TRUE(ended);
    return fatal;
  }

  // Sends the fixed list in order, and each send must report success, which holds while the
  // dispatcher still holds the receiver.
  std::optional<std::string> run_callbacks(std::vector<kiv_backend::SessionCallback> callbacks) {
    return run([callbacks = std::move(callbacks)](CallbackSender tx) -> runtime::Task<void> {
      for (const auto& c : callbacks) {
        auto sent = co_await tx.send(c);
        EXPECT_TRUE(sent);
      }
    });
  }

  // Drains without waiting, because run() has finished and everything the dispatcher queued is
  // already there. Each command is kept as its debug text, for example SetGain(3.5).
  Lines to_camera() {
    Lines v;
    while (auto c = cam_rx_->try_recv()) v.push_back(c->fmt_debug());
    return v;
  }
  std::vector<framewire::FirehoseAck> acks() {
    std::vector<framewire::FirehoseAck> v;
    while (auto a = ack_rx_->try_recv()) v.push_back(std::move(*a));
    return v;
  }
  Lines msgs() { return testing::take_msgs(*msg_rx_); }

  // Closing a receiver before run() makes the dispatcher's send on that queue fail, and
  // ClosedQueuesAreFatal relies on this.
  void close_to_camera() { cam_rx_->close(); }
  void close_acks() { ack_rx_->close(); }
  void close_msgs() { msg_rx_->close(); }

 private:
  // Declared first so that it is destroyed last, after the channel ends built on its handle.
  std::unique_ptr<runtime::EventLoop> loop_;
  std::optional<runtime::AsyncSender<kiv_backend::SessionCallback>> callbacks_;
  std::optional<runtime::AsyncReceiver<kiv_backend::SessionCallback>> callback_rx_;
  std::optional<runtime::UnboundedSender<CamArg>> cam_tx_;
  std::optional<runtime::AsyncReceiver<CamArg>> cam_rx_;
  std::optional<runtime::UnboundedSender<framewire::FirehoseAck>> ack_tx_;
  std::optional<runtime::AsyncReceiver<framewire::FirehoseAck>> ack_rx_;
  std::optional<runtime::BlockingSender<Msg>> msg_tx_;
  std::optional<runtime::BlockingReceiver<Msg>> msg_rx_;
};

// Every test callback carries a default client key, so dispatch here depends only on the name and
// the JSON arguments.
kiv_backend::SessionCallback callback(std::string name, json args) {
  return {std::move(name), std::move(args), kiv_backend::ClientKey{}};
}

// One table row; an empty list means nothing may reach that log or queue.
struct Case {
  std::string name;
  std::string callback_name;
  json args;
  Lines log;
  Lines to_camera;  // debug texts
  Lines msgs;
  Lines acks;
};

// Lets gtest print a failing row by its name instead of by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A complete ack; ack_text of what the dispatcher sends for it is the expected line in the tables.
const json kAck = {{"ck", 3}, {"fno", 17}, {"ts_rfc3339", "2024-05-06T07:08:09.123+00:00"}, {"name", "cam"}};

// to_camera takes an object with one key for a command with a payload, or a bare string for one
// without, and a bare name of a command that needs a payload fails. to_trovix takes only null.
// clear_background reads the number as f32, so 0.1 prints as 0.100000001 and 1e40 as inf.
// take_current_image_as_background ignores its argument. Names must match exactly, case included.
const Case kCases[] = {
    {"ToCamera", "to_camera", {{"SetGain", 3.5}}, {"info in cb: SetGain(3.5)"}, {"SetGain(3.5)"}, {}, {}},
    {"ToCameraBareName", "to_camera", "DoQuit", {"info in cb: DoQuit"}, {"DoQuit"}, {}, {}},
    {"ToCameraNameWithoutPayload", "to_camera", "SetGain",
     {"error could not cast json value to CamArg: invalid type: unit variant, expected newtype "
      "variant"},
     {}, {}, {}},
    {"ToCameraUnknownCommand", "to_camera", {{"setgain", 1}},
     {"error could not cast json value to CamArg: unknown variant `setgain`, expected one of "
      "`SetExposureTime`, `SetExposureAuto`, `SetGain`, `SetGainAuto`, `SetIsRecording`, "
      "`CamArgSetIsTracking`, `SetIsSavingTracking`, `CamArgSetExpConfig`, "
      "`CamArgSetKalmanTrackingConfig`, `CamArgSetKalmanLedSecondStage`, `SetFormatStr`, "
      "`SetRecordingFps`, `SetTriggerMode`, `SetTriggerSelector`, `DoQuit`"},
     {}, {}, {}},
    {"ToTrovix", "to_trovix", nullptr, {"info in trovix callback: ToTrovixDevice"}, {}, {}, {}},
    {"ToTrovixNotNull", "to_trovix", 1,
     {"error could not cast json value to ToTrovixDevice: invalid type: integer `1`, expected unit"},
     {}, {}, {}},
    {"ToTrovixEmptyMap", "to_trovix", json::object(),
     {"error could not cast json value to ToTrovixDevice: invalid type: map, expected unit"},
     {}, {}, {}},
    {"ClearBackground", "clear_background", 127, {}, {}, {"ClearBackground(127)"}, {}},
    {"ClearBackgroundNegative", "clear_background", -3, {}, {}, {"ClearBackground(-3)"}, {}},
    {"ClearBackgroundRounded", "clear_background", 0.1, {}, {}, {"ClearBackground(0.100000001)"}, {}},
    {"ClearBackgroundHuge", "clear_background", 1e40, {}, {}, {"ClearBackground(inf)"}, {}},
    {"ClearBackgroundText", "clear_background", "x",
     {"error could not cast json value to u8: invalid type: string \"x\", expected f32"}, {}, {}, {}},
    {"ClearBackgroundNull", "clear_background", nullptr,
     {"error could not cast json value to u8: invalid type: unit value, expected f32"}, {}, {}, {}},
    {"TakeBackgroundText", "take_current_image_as_background", "now", {}, {},
     {"TakeCurrentImageAsBackground"}, {}},
    {"TakeBackgroundNumber", "take_current_image_as_background", 5, {}, {},
     {"TakeCurrentImageAsBackground"}, {}},
    {"TakeBackgroundNull", "take_current_image_as_background", nullptr, {}, {},
     {"TakeCurrentImageAsBackground"}, {}},
    {"FirehoseCallback", "firehose_callback", kAck, {}, {}, {},
     {"ck=3 fno=17 ts=2024-05-06T07:08:09.123+00:00 name=cam"}},
    {"FirehoseCallbackMissingField", "firehose_callback", {{"fno", 1}, {"ts_rfc3339", "x"}},
     {"error could not cast json value to FirehoseCallbackInner: missing field `ck`"}, {}, {}, {}},
    {"FirehoseCallbackNegativeKey", "firehose_callback", {{"ck", -1}, {"fno", 1}, {"ts_rfc3339", "x"}},
     {"error could not cast json value to FirehoseCallbackInner: invalid value: integer `-1`, "
      "expected u32"},
     {}, {}, {}},
    {"UnknownName", "no_such_callback", 1, {"error callback with unknown name: no_such_callback"},
     {}, {}, {}},
    {"NameInOtherCase", "To_Camera", {{"SetGain", 3.5}},
     {"error callback with unknown name: To_Camera"}, {}, {}, {}},
    {"NameInCapitals", "CLEAR_BACKGROUND", 1, {"error callback with unknown name: CLEAR_BACKGROUND"},
     {}, {}, {}},
    {"EmptyName", "", nullptr, {"error callback with unknown name: "}, {}, {}, {}},
};

class CallbackTable : public ::testing::TestWithParam<Case> {
 protected:
  // Captures the orlund logger at trace level and keeps only level and message, giving lines such
  // as "info in cb: SetGain(3.5)".
  testkit::LogCapture log_{"orlund", spdlog::level::trace, testkit::kLevelAndMessage};
};

TEST_P(CallbackTable, LogAndQueues) {
  const Case& c = GetParam();
  Dispatcher d;
  // The two clock readings bracket the run, so each ack's received_at must have been stamped
  // during the dispatch.
  auto before = std::chrono::system_clock::now();
  EXPECT_EQ(d.run_callbacks({callback(c.callback_name, c.args)}), std::nullopt);
  auto after = std::chrono::system_clock::now();
  EXPECT_EQ(log_.take(), c.log);
  EXPECT_EQ(d.to_camera(), c.to_camera);
  EXPECT_EQ(d.msgs(), c.msgs);
  Lines acks;
  for (const auto& a : d.acks()) {
    acks.push_back(ack_text(a));
    EXPECT_LE(before, a.received_at);
    EXPECT_LE(a.received_at, after);
  }
  EXPECT_EQ(acks, c.acks);
}

// Test names come from Case::name, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// A dropped callback does not hold up the ones after it, which keep their
// order across the queues.
TEST(CallbackDispatch, MixedCallbacksInOrder) {
  testkit::LogCapture log("orlund", spdlog::level::trace, testkit::kLevelAndMessage);
  Dispatcher d;
  // The bare SetGain in the middle is only logged, and queue writes and log lines after it keep
  // their order. Integer gains print with a decimal point, so 1 becomes SetGain(1.0).
  EXPECT_EQ(d.run_callbacks({callback("to_camera", {{"SetGain", 1}}),
                             callback("clear_background", 1),
                             callback("to_camera", "SetGain"),
                             callback("firehose_callback", kAck),
                             callback("take_current_image_as_background", nullptr),
                             callback("to_camera", {{"SetGain", 2}}),
                             callback("clear_background", 2)}),
            std::nullopt);
  EXPECT_EQ(d.to_camera(), (Lines{"SetGain(1.0)", "SetGain(2.0)"}));
  EXPECT_EQ(d.msgs(),
            (Lines{"ClearBackground(1)", "TakeCurrentImageAsBackground", "ClearBackground(2)"}));
  EXPECT_EQ(d.acks().size(), 1u);
  EXPECT_EQ(log.take(),
            (Lines{"info in cb: SetGain(1.0)",
                   "error could not cast json value to CamArg: invalid type: unit variant, "
                   "expected newtype variant",
                   "info in cb: SetGain(2.0)"}));
}

// The camera command task does not run: every command still waits in its
// queue, none refused or dropped, in the order sent.
TEST(CallbackDispatch, ThousandCommandsAllQueuedInOrder) {
  testkit::LogCapture log("orlund", spdlog::level::trace, testkit::kLevelAndMessage);
  Dispatcher d;
  constexpr int kCount = 1000;
  // 1000 commands far exceed the callback queue's bound of 10, so the producer keeps waiting on
  // the dispatcher, and the unbounded camera queue must still end up holding all of them.
  auto fatal = d.run([](CallbackSender tx) -> runtime::Task<void> {
    for (int i = 0; i < kCount; ++i) {
      json args = json::object();
      args["SetGain"] = i;
      auto sent = co_await tx.send(callback("to_camera", std::move(args)));
      EXPECT_TRUE(sent);
    }
  });
  EXPECT_EQ(fatal, std::nullopt);
  Lines expected;
  for (int i = 0; i < kCount; ++i) expected.push_back(fmt::format("SetGain({}.0)", i));
  EXPECT_EQ(d.to_camera(), expected);
  // Each accepted command logs exactly one info line.
  EXPECT_EQ(log.take().size(), static_cast<std::size_t>(kCount));
}

// A queue without its receiver ends the program with a fixed message.
TEST(CallbackDispatch, ClosedQueuesAreFatal) {
  struct Fatal {
    kiv_backend::SessionCallback callback;
    // Selects which receiving end to close before the run.
    void (Dispatcher::*close)();
    std::string text;
  };
  // Each callback is paired with the queue it writes to, and the text is the exact fatal message
  // expected.
  const Fatal cases[] = {
      {callback("to_camera", "DoQuit"), &Dispatcher::close_to_camera, "to_camera start_send"},
      {callback("clear_background", 1), &Dispatcher::close_msgs, "fail send clear_background"},
      {callback("take_current_image_as_background", nullptr), &Dispatcher::close_msgs,
       "fail send take_current_image_as_background"},
      {callback("firehose_callback", kAck), &Dispatcher::close_acks, "send firehose_callback"},
  };
  testkit::LogCapture log("orlund", spdlog::level::trace, testkit::kLevelAndMessage);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh Dispatcher per case, because a run consumes every channel end.
    Dispatcher d;
    (d.*c.close)();
    EXPECT_EQ(d.run_callbacks({c.callback}), c.text);
  }
}

}  // namespace
}  // namespace orlund

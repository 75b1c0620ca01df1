// Frame forwarding over a scripted frame stream: what reaches the
// frame-processing queue, what is logged, and how each end of the stream
// ends the task.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dax/frame_stream.hpp"
#include "dax/loop_waker.hpp"
#include "orlund/frame_forward.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/loop_test.hpp"

namespace orlund {
namespace {

using Lines = std::vector<std::string>;

dax::Frame frame(std::uint64_t number, std::uint32_t width = 640, std::uint32_t height = 480) {
  dax::Frame f;
  f.host_frame_number = number;
  f.roi = {0, 0, width, height};
  f.stride = width;
  f.image_data.assign(static_cast<std::size_t>(width) * height, static_cast<std::uint8_t>(number));
  return f;
}

// Hands out its script one outcome per poll. A NotReady wakes the task at
// once, from the poll itself (a wake-up between the poll and the wait is
// never lost), so the script also exercises the sleep on the loop. Past the
// end of the script it stays NotReady without waking: a loop that polls
// further then never ends, and the test's deadline says so.
class ScriptedStream final : public dax::FrameStream {
 public:
  explicit ScriptedStream(std::deque<dax::Poll> script, std::function<void(int)> before_poll = {})
      : script_(std::move(script)), before_poll_(std::move(before_poll)) {}

  dax::Poll poll(const dax::WakerPtr& waker) override {
    ++polls;
    if (before_poll_) before_poll_(polls);
    if (script_.empty()) return dax::NotReady{};
    dax::Poll next = std::move(script_.front());
    script_.pop_front();
    if (std::holds_alternative<dax::NotReady>(next)) waker->wake();
    return next;
  }

  std::size_t left() const { return script_.size(); }
  int polls = 0;

 private:
  std::deque<dax::Poll> script_;
  std::function<void(int)> before_poll_;
};

std::string describe(const Msg& m) {
  if (const auto* f = std::get_if<msg::Frame>(&m))
    return "Frame " + std::to_string(f->frame.host_frame_number) + " " + std::to_string(f->frame.roi.width) + "x" +
           std::to_string(f->frame.roi.height) + " bytes=" + std::to_string(f->frame.image_data.size());
  return "other message";
}

std::vector<std::string> drain(runtime::BlockingReceiver<Msg>& rx) {
  std::vector<std::string> got;
  for (;;) {
    auto m = rx.try_recv();
    if (!m) break;
    got.push_back(describe(*m));
  }
  return got;
}

class FrameForward : public testkit::LoopTest {
 protected:
  // Runs the loop over `script` into a queue of `capacity`, whose receiver
  // is dropped first when `receiver_gone`.
  dax::DaxResult<void> forward(std::deque<dax::Poll> script, std::size_t capacity, bool receiver_gone = false) {
    stream_ = std::make_unique<ScriptedStream>(std::move(script), before_poll_);
    auto [tx, rx] = runtime::blocking_channel<Msg>(capacity);
    if (receiver_gone) {
      auto gone = std::move(rx);
    } else {
      rx_.emplace(std::move(rx));
    }
    std::optional<dax::DaxResult<void>> result;
    run_task([&, tx = std::move(tx)]() mutable -> runtime::Task<void> {
      auto waker = std::make_shared<dax::LoopWaker>(handle().remote());
      result.emplace(co_await frame_forward_loop(*stream_, waker, std::move(tx)));
    });
    if (!result) return errors::fail(dax::DaxError::dax_error("the loop never ended"));
    return std::move(*result);
  }

  testkit::LogCapture log_{"orlund", spdlog::level::trace, "%l %v"};
  std::unique_ptr<ScriptedStream> stream_;
  std::optional<runtime::BlockingReceiver<Msg>> rx_;
  // Called with the poll's number (from 1) before each poll.
  std::function<void(int)> before_poll_;
};

TEST_F(FrameForward, EveryFrameGoesToTheQueueInOrderUntilTheStreamEnds) {
  auto result = forward({frame(0), dax::NotReady{}, frame(1, 320, 240), dax::NotReady{}, dax::NotReady{},
                         frame(7), dax::StreamEnd{}},
                        500);
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(drain(*rx_), (Lines{"Frame 0 640x480 bytes=307200", "Frame 1 320x240 bytes=76800",
                                "Frame 7 640x480 bytes=307200"}));
  EXPECT_EQ(log_.lines(), (Lines{"trace   got frame 0: 640x480", "trace   got frame 1: 320x240",
                                 "trace   got frame 7: 640x480"}));
}

TEST_F(FrameForward, AFullQueueDropsTheFrameAndGoesOn) {
  auto result = forward({frame(0), frame(1), frame(2), frame(3), dax::StreamEnd{}}, 2);
  ASSERT_TRUE(result) << result.error().debug();
  // The first two fit; each further frame is one error line and is lost.
  EXPECT_EQ(drain(*rx_), (Lines{"Frame 0 640x480 bytes=307200", "Frame 1 640x480 bytes=307200"}));
  const std::string full = "error Channel full sending frame to process thread. Dropping frame data.";
  EXPECT_EQ(log_.lines(), (Lines{"trace   got frame 0: 640x480", "trace   got frame 1: 640x480",
                                 "trace   got frame 2: 640x480", full, "trace   got frame 3: 640x480", full}));
}

TEST_F(FrameForward, FramesFlowAgainOnceTheThreadTakesMessages) {
  // One place: frame 1 is dropped; the thread then takes frame 0 (before
  // the fourth poll), and frame 2 fits.
  std::vector<std::string> taken;
  before_poll_ = [&](int poll) {
    if (poll == 3) taken = drain(*rx_);
  };
  auto result = forward({frame(0), frame(1), frame(2), dax::StreamEnd{}}, 1);
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(taken, (Lines{"Frame 0 640x480 bytes=307200"}));
  EXPECT_EQ(drain(*rx_), (Lines{"Frame 2 640x480 bytes=307200"}));
  EXPECT_EQ(log_.lines(), (Lines{"trace   got frame 0: 640x480", "trace   got frame 1: 640x480",
                                 "error Channel full sending frame to process thread. Dropping frame data.",
                                 "trace   got frame 2: 640x480"}));
}

TEST_F(FrameForward, AGoneReceiverEndsTheLoopAtTheNextFrame) {
  auto result = forward({frame(4), frame(5), dax::StreamEnd{}}, 500, /*receiver_gone=*/true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "DAXError(\"Disconnected when sending frame to frame process thread\")");
  EXPECT_EQ(log_.lines(), (Lines{"trace   got frame 4: 640x480", "error Frame process thread disconnected."}));
  // Nothing further is taken from the stream.
  EXPECT_EQ(stream_->left(), 2u);
}

TEST_F(FrameForward, StreamErrorsEndTheLoopWithThatError) {
  struct Case {
    dax::DaxError error;
    std::string debug;
  };
  const std::vector<Case> cases{
      {dax::DaxError::single_frame_error(), "SingleFrameError"},
      {dax::DaxError::io_error(5), "IoError(Os { code: 5, message: \"Input/output error\" })"},
      {dax::DaxError::dax_error("capture lost"), "DAXError(\"capture lost\")"},
  };
  for (const Case& c : cases) {
    log_.clear();
    auto result = forward({frame(0), c.error, frame(1), dax::StreamEnd{}}, 500);
    ASSERT_FALSE(result) << c.debug;
    EXPECT_EQ(result.error().debug(), c.debug);
    EXPECT_EQ(drain(*rx_), (Lines{"Frame 0 640x480 bytes=307200"})) << c.debug;
    EXPECT_EQ(stream_->left(), 2u) << c.debug;
    EXPECT_EQ(log_.lines(), (Lines{"trace   got frame 0: 640x480"})) << c.debug;
  }
}

// The task: what each end of the loop means for the program.
class FrameForwardTask : public testkit::LoopTest {
 protected:
  struct Ended {
    std::vector<int> exit_requests;
    std::string err;
    Lines log;
  };

  Ended run_over(std::deque<dax::Poll> script, bool receiver_gone = false) {
    auto [tx, rx] = runtime::blocking_channel<Msg>(500);
    std::optional<runtime::BlockingReceiver<Msg>> kept;
    if (!receiver_gone) kept.emplace(std::move(rx));
    else { auto gone = std::move(rx); }
    testkit::LogCapture log("orlund", spdlog::level::warn, "%l %v");
    Ended ended;
    ::testing::internal::CaptureStderr();
    run_task([&, tx = std::move(tx)]() mutable -> runtime::Task<void> {
      co_await frame_forward_task(std::make_unique<ScriptedStream>(std::move(script)),
                                  std::make_shared<dax::LoopWaker>(handle().remote()), std::move(tx),
                                  [&](int status) { ended.exit_requests.push_back(status); });
    });
    ended.err = ::testing::internal::GetCapturedStderr();
    ended.log = log.lines();
    return ended;
  }
};

TEST_F(FrameForwardTask, EachEndOfTheLoop) {
  struct Case {
    std::string name;
    std::deque<dax::Poll> script;
    bool receiver_gone;
    std::vector<int> exit_requests;
    std::string daxerr;  // the task's own line on standard error
    Lines log;           // warnings and errors
  };
  const std::vector<Case> cases{
      {"stream end", {frame(0), dax::StreamEnd{}}, false, {}, "", {}},
      {"single frame error", {dax::DaxError::single_frame_error()}, false, {}, "",
       {"warning ignoring SingleFrameError"}},
      {"io error", {frame(0), dax::DaxError::io_error(19)}, false, {1},
       "daxerr: IoError(Os { code: 19, message: \"No such device\" })\n", {}},
      {"receiver gone", {frame(0)}, true, {1},
       "daxerr: DAXError(\"Disconnected when sending frame to frame process thread\")\n",
       {"error Frame process thread disconnected."}},
  };
  for (const Case& c : cases) {
    Ended e = run_over(c.script, c.receiver_gone);
    EXPECT_EQ(e.exit_requests, c.exit_requests) << c.name;
    // Log lines may go to standard error too; the task's line ends it.
    if (c.daxerr.empty()) {
      EXPECT_EQ(e.err.find("daxerr"), std::string::npos) << c.name << e.err;
    } else {
      ASSERT_GE(e.err.size(), c.daxerr.size()) << c.name;
      EXPECT_EQ(e.err.substr(e.err.size() - c.daxerr.size()), c.daxerr) << c.name;
    }
    EXPECT_EQ(e.log, c.log) << c.name;
  }
}

}  // namespace
}  // namespace orlund

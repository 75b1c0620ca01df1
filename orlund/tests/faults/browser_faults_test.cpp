// The whole program against browsers that misbehave, on the simulated
// camera: one that stops reading its event stream, one that leaves in the
// middle of a frame, one that sends bytes that are no request, a hundred
// that come and go, and callback bodies at the size limit and one byte over.
// Meanwhile one browser behaves as the page does (it draws each frame and
// acknowledges it no sooner than 100 ms after the previous one) and must
// keep getting new frames; afterwards the page and the state are still
// served, the program's memory has not grown with the connections it saw,
// and an interrupt ends it with status 0.
//
// Every wait is generous: these runs share a loaded machine, and only the
// fact that frames keep coming is checked, never their rate.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.hpp"
#include "program_files.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orlund_test::Connection;
using orlund_test::EventStream;
using orlund_test::port_of;
using testkit::Outcome;
using testkit::Stream;

// One frame of the simulated camera (640x480, 8 bits per pixel): the unit in
// which memory growth is judged.
constexpr long kFrameBytes = 640 * 480;
// The largest callback body the server takes.
constexpr std::size_t kBodyLimit = 1024 * 1024;
// Enough for any single step on a loaded two-core machine.
constexpr auto kDeadline = 60s;

const std::string kFrameEvent = "event: framewire\ndata: ";
const std::string kStateEvent = "event: kiv_backend\ndata: ";

// The program's resident memory in bytes, from /proc.
long resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
  ADD_FAILURE() << "no VmRSS for " << pid;
  return 0;
}

std::string megabytes(long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Growth of resident memory while `what` must stay under 50 frames. Under a
// sanitizer, whose allocator holds freed memory back for a while, the figure
// is only printed.
void expect_little_growth(long grown, const std::string& what) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf("resident memory grew by %s %s (not judged under a sanitizer)\n", megabytes(grown).c_str(),
              what.c_str());
#else
  EXPECT_LT(grown, 50 * kFrameBytes) << "resident memory grew by " << megabytes(grown) << " " << what;
#endif
}

std::string request_head(const Connection& c, const std::string& method, const std::string& path,
                         const std::string& more = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: " + c.host() + "\r\n" + more + "\r\n";
}

std::string events_request(const Connection& c) {
  return request_head(c, "GET", "/orlund-events", "Accept: text/event-stream\r\n");
}

std::string callback_request(const Connection& c, const std::string& cookie, const std::string& body) {
  return request_head(c, "POST", "/callback",
                      "Cookie: " + cookie + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n") +
         body;
}

// `json` followed by spaces up to `size` bytes.
std::string padded(const std::string& json, std::size_t size) { return json + std::string(size - json.size(), ' '); }

std::string set_gain(int gain) {
  return R"({"name":"to_camera","args":{"SetGain":)" + std::to_string(gain) + ".0}}";
}

// The gain in a state event.
std::optional<double> gain_of(const std::string& event) {
  static const std::regex gain(R"re("gain":\{"name":"gain","unit":"dB","current":([-0-9.e]+),)re");
  std::smatch m;
  if (!std::regex_search(event, m, gain)) return std::nullopt;
  return std::stod(m[1]);
}

// One browser that behaves as the page does, on a thread of its own: it
// reads its event stream, draws each frame that comes, no sooner than 100 ms
// after the previous drawing, and acknowledges it with the record it drew.
class GoodBrowser {
 public:
  explicit GoodBrowser(unsigned port) : port_(port), thread_([this](std::stop_token stop) { run(stop); }) {}
  ~GoodBrowser() { thread_.request_stop(); }

  std::size_t frames() const {
    std::lock_guard lock(mutex_);
    return fnos_.size();
  }

  // Whether `n` frames newer than the newest drawn so far come within `limit`.
  bool new_frames(std::size_t n, Clock::duration limit = kDeadline) {
    std::unique_lock lock(mutex_);
    const std::size_t base = fnos_.size();
    return arrived_.wait_for(lock, limit, [&] { return fnos_.size() >= base + n; });
  }

  // What went wrong for it: a frame number that did not advance, a refused
  // acknowledgement, a lost connection.
  std::vector<std::string> problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
  }

 private:
  void run(const std::stop_token& stop) {
    static const std::regex fno(R"("fno":([0-9]+),)");
    try {
      EventStream events(port_);
      std::optional<Clock::time_point> drawn_at;
      while (!stop.stop_requested()) {
        auto event = events.next_event(200ms);
        if (!event || !event->starts_with(kFrameEvent)) continue;
        const std::string record = event->substr(kFrameEvent.size(), event->size() - kFrameEvent.size() - 2);
        std::smatch m;
        if (!std::regex_search(record, m, fno)) {
          problem("a frame without its number: " + record.substr(0, 200));
          continue;
        }
        if (drawn_at) std::this_thread::sleep_until(*drawn_at + 100ms);
        drawn_at = Clock::now();
        {
          std::lock_guard lock(mutex_);
          const std::uint64_t n = std::stoull(m[1]);
          if (!fnos_.empty() && n <= fnos_.back())
            problems_.push_back("frame " + std::to_string(n) + " after " + std::to_string(fnos_.back()));
          fnos_.push_back(n);
        }
        arrived_.notify_all();
        // The page sends back the frame's record without its image.
        const auto rest = record.find(",\"found_points\":");
        const std::string drawn = "{" + record.substr(rest + 1);
        const std::string status = orlund_test::post_callback(
            port_, events.cookie(), R"({"name":"firehose_callback","args":)" + drawn + "}");
        if (status != "HTTP/1.1 200 OK") problem("acknowledgement answered " + status);
      }
    } catch (const std::exception& e) {
      problem(e.what());
    }
  }

  void problem(std::string what) {
    std::lock_guard lock(mutex_);
    problems_.push_back(std::move(what));
  }

  unsigned port_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::uint64_t> fnos_;
  std::vector<std::string> problems_;
  std::jthread thread_;  // last: started once the rest is in place
};

class BrowserFaults : public orlund_test::ProgramTest {
 protected:
  // Starts the program and the good browser, and waits for its first frames.
  void start(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env{"HOME=" + home_, "PATH=/usr/bin:/bin", "DISABLE_VERSION_CHECK=1", "JWT_SECRET=k",
                                 "ORLUND_SIM_FPS=100"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    program_.emplace(testkit::Launch{
        ORLUND_EXE,
        {"--no-browser", "--http-server-addr", "127.0.0.1:0", "--csv-save-dir", data_},
        env,
        work_,
        /*simulated_camera=*/true});
    auto line = program_->wait_for_line(Stream::Out, "listening at ");
    port_ = line ? port_of(*line) : 0;
    ASSERT_NE(port_, 0u);
    // Answered once the event loop runs.
    ASSERT_EQ(orlund_test::get_status(port_), "HTTP/1.1 200 OK");
    good_.emplace(port_);
    ASSERT_TRUE(good_->new_frames(3)) << "no frames for the good browser";
  }

  long resident() { return resident_bytes(program_->pid()); }

  // The good browser keeps getting new frames, its frame numbers rising.
  void expect_frames_flow(const std::string& when) {
    EXPECT_TRUE(good_->new_frames(3)) << "the good browser got no new frames " << when;
  }

  // After the fault: frames still flow, the page and the state are served,
  // and an interrupt ends the program with status 0. Its standard output
  // holds only its first and last lines and "serve error: " lines, each with
  // a reason in `may` or `must`, and every reason in `must` at least once;
  // its standard error only lines holding one of `logged`.
  void finish(const std::set<std::string>& may, const std::set<std::string>& must,
              const std::vector<std::string>& logged = {}) {
    expect_frames_flow("after the fault");
    EXPECT_EQ(orlund_test::get_status(port_, "/"), "HTTP/1.1 200 OK");
    {
      EventStream state(port_);
      auto first = state.next_event(kDeadline);
      ASSERT_TRUE(first) << state.text();
      EXPECT_TRUE(first->starts_with(kStateEvent + "{\"is_recording\":")) << *first;
    }
    std::printf("good browser: %zu frames in all\n", good_->frames());
    const auto problems = good_->problems();
    good_.reset();
    EXPECT_EQ(problems, std::vector<std::string>{});

    program_->signal(SIGINT);
    Outcome o = program_->wait(kDeadline);
    EXPECT_FALSE(o.killed);
    EXPECT_EQ(o.status, 0) << o.err;
    std::stringstream err(o.err);
    for (std::string line; std::getline(err, line);)
      EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const auto& l) { return line.find(l) != std::string::npos; }))
          << line;
    std::set<std::string> seen;
    std::stringstream out(o.out);
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("listening at ") || line == "shutting down") continue;
      const std::string why = line.starts_with("serve error: ") ? line.substr(13) : "";
      EXPECT_TRUE(may.contains(why) || must.contains(why)) << line;
      seen.insert(why);
    }
    for (const auto& why : must) EXPECT_TRUE(seen.contains(why)) << "no serve error: " << why << "\n" << o.out;
    EXPECT_TRUE(o.out.ends_with("shutting down\n")) << o.out;
  }

  std::optional<testkit::Process> program_;
  unsigned port_ = 0;
  std::optional<GoodBrowser> good_;  // after program_: it goes first
};

// Two browsers stop reading their streams: one never reads at all, the other
// reads its first frame, then stops reading but goes on acknowledging, so
// that frames pile up for it as well as state changes. Neither holds back
// the good browser, and neither makes the program hold more than its
// stream's few queued messages: the acknowledging one fills its queue first,
// is dropped from the streams for that, and its connection is closed once a
// write to it has waited too long (30 s). The silent one only takes state
// changes, which the socket buffers hold for a long while.
TEST_F(BrowserFaults, BrowsersThatStopReadingHoldUpNoOneAndAreLetGo) {
  start({"ORLUND_LOG=error,kiv_backend::highlevel=info"});
  // Past the first frames, the program's memory has settled.
  ASSERT_TRUE(good_->new_frames(10));
  const long before = resident();

  // Small receive buffers, so that the server's writes stall soon.
  Connection silent(port_, 4096);
  silent.send_all(events_request(silent));
  EventStream stalled(port_, 4096);
  std::optional<std::string> frame;
  while (!frame || !frame->starts_with(kFrameEvent)) {
    frame = stalled.next_event(kDeadline);
    ASSERT_TRUE(frame) << stalled.text();
  }
  const std::string key = stalled.cookie();
  const std::string record = frame->substr(kFrameEvent.size(), frame->size() - kFrameEvent.size() - 2);
  const std::string ack =
      R"({"name":"firehose_callback","args":{)" + record.substr(record.find("\"found_points\":")) + "}";

  // State changes and acknowledgements, from a thread of their own, until a
  // stream is dropped for its full queue.
  const std::size_t frames_before = good_->frames();
  std::atomic<std::size_t> changes = 0;
  {
    std::jthread pushing([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        orlund_test::post_callback(port_, key, set_gain(10 + static_cast<int>(changes % 2)));
        orlund_test::post_callback(port_, key, ack);
        ++changes;
      }
    });
    ASSERT_TRUE(program_->wait_for_line(
        Stream::Err, "Failed to send data to event stream, client probably disconnected. SendError { kind: Full }",
        kDeadline));
  }
  expect_frames_flow("while two browsers do not read");
  const long stalled_at = resident();

  // The dropped stream's connection is closed by the server (and not ended
  // as a stream with its last chunk): reading now brings what was queued,
  // then the end.
  EXPECT_TRUE(program_->wait_for_line(Stream::Out, "serve error: The socket was closed due to a timeout", 90s));
  EXPECT_TRUE(stalled.connection().closed_by_peer(kDeadline));
  EXPECT_FALSE(stalled.text().ends_with("\r\n0\r\n\r\n"));
  expect_frames_flow("after the stalled browser was let go");
  const long after = resident();

  std::printf("resident memory: %s before, %s with two browsers not reading (%zu state changes), %s after\n",
              megabytes(before).c_str(), megabytes(stalled_at).c_str(), changes.load(), megabytes(after).c_str());
  std::printf("good browser: %zu frames while they did not read\n", good_->frames() - frames_before);
  expect_little_growth(stalled_at - before, "while two browsers did not read");
  expect_little_growth(after - before, "until the stalled browser was let go");
  finish({}, {"The socket was closed due to a timeout"}, {"client probably disconnected. SendError { kind: "});
}

// Browsers that leave in the middle of a frame: each reads the head of its
// first frame and closes with the rest unread, so that the server's write
// of that frame fails. Nothing else notices.
TEST_F(BrowserFaults, BrowsersThatLeaveMidFrameAreForgotten) {
  start();
  const std::size_t frames_before = good_->frames();
  for (int i = 1; i <= 20; ++i) {
    {
      EventStream leaving(port_, 4096);
      EXPECT_TRUE(leaving.read_until([](const std::string& t) {
        return t.find(kFrameEvent + "{\"firehose_frame_data_url\":") != std::string::npos;
      })) << leaving.text().substr(0, 2000);
    }
    if (i % 5 == 0) expect_frames_flow("while browsers leave mid-frame");
  }
  std::printf("good browser: %zu frames while 20 browsers left mid-frame\n", good_->frames() - frames_before);
  expect_frames_flow("after browsers left mid-frame");
  // A write that fails as the browser resets its connection may report so.
  finish({"Connection reset by peer", "Broken pipe"}, {});
}

// Bytes that are no request, or too much of one: the connection is closed
// without an answer and the reason printed; nothing else changes.
TEST_F(BrowserFaults, GarbageClosesOnlyItsOwnConnection) {
  start();
  struct Case {
    std::string what;
    std::function<std::string(const Connection&)> bytes;
    std::string why;
  };
  const std::vector<Case> cases{
      {"not HTTP (a TLS greeting)",
       [](const Connection&) { return std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15); },
       "bad method"},
      {"binary noise",
       [](const Connection&) {
         std::string noise;
         for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919) % 256);
         return noise;
       },
       "bad method"},
      {"malformed request line",
       [](const Connection& c) { return "GET /index.html HTTX/1.1\r\nHost: " + c.host() + "\r\n\r\n"; },
       "bad version"},
      {"request line without a target",
       [](const Connection& c) { return "GET HTTP/1.1\r\nHost: " + c.host() + "\r\n\r\n"; },
       "bad target"},
      {"oversized header",
       [](const Connection& c) { return request_head(c, "GET", "/", "X-Filler: " + std::string(20000, 'x') + "\r\n"); },
       "header limit exceeded"},
      {"many header lines",
       [](const Connection& c) {
         std::string lines;
         for (int i = 0; i < 2000; ++i) lines += "X-" + std::to_string(i) + ": y\r\n";
         return request_head(c, "GET", "/", lines);
       },
       "header limit exceeded"},
  };
  std::set<std::string> whys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection conn(port_);
    conn.try_send_all(c.bytes(conn));
    EXPECT_TRUE(conn.closed_by_peer(kDeadline));
    EXPECT_EQ(conn.received, "");
    whys.insert(c.why);
    expect_frames_flow("after " + c.what);
  }
  // Garbage sent on an open event stream ends that stream.
  {
    Connection stream(port_);
    stream.send_all(events_request(stream));
    EXPECT_TRUE(stream.read_until([](const std::string& t) { return t.find(kStateEvent) != std::string::npos; },
                                  kDeadline));
    stream.try_send_all(std::string(20000, '\x07'));
    EXPECT_TRUE(stream.closed_by_peer(kDeadline));
    whys.insert("request sent during an event stream is too large");
  }
  expect_frames_flow("after garbage on an event stream");
  finish({}, whys);
}

// A hundred browsers, one after the other, open the event stream, read until
// their first frame begins and leave; then a hundred more. The second hundred
// must not add to the program's memory what a frame buffer kept per
// connection would (100 frames); the bound, 50 frames, leaves room for the
// allocator.
TEST_F(BrowserFaults, AHundredBrowsersComingAndGoingLeaveMemoryFlat) {
  start();
  ASSERT_TRUE(good_->new_frames(10));
  auto hundred = [&] {
    int served = 0;
    for (int i = 0; i < 100; ++i) {
      EventStream passing(port_);
      if (passing.read_until([](const std::string& t) { return t.find(kFrameEvent) != std::string::npos; }, kDeadline))
        ++served;
    }
    return served;
  };
  const long start = resident();
  std::size_t frames = good_->frames();
  const int first = hundred();
  const std::size_t during_first = good_->frames() - frames;
  const long after_first = resident();
  frames = good_->frames();
  const int second = hundred();
  const std::size_t during_second = good_->frames() - frames;
  expect_frames_flow("after two hundred browsers came and went");
  const long after_second = resident();
  std::printf("resident memory: %s at the start, %s after 100 browsers, %s after 200\n", megabytes(start).c_str(),
              megabytes(after_first).c_str(), megabytes(after_second).c_str());
  std::printf("good browser: %zu frames during the first hundred, %zu during the second\n", during_first,
              during_second);
  EXPECT_EQ(first, 100);
  EXPECT_EQ(second, 100);
  EXPECT_GT(during_first, 0u);
  EXPECT_GT(during_second, 0u);
  expect_little_growth(after_second - after_first, "over the second hundred browsers");
  finish({"Connection reset by peer", "Broken pipe"}, {});
}

// A callback body of exactly the largest size is taken; one byte more closes
// the connection unanswered, with the reason printed, and the command in it
// is not carried out.
TEST_F(BrowserFaults, ACallbackBodyOfTheLimitIsTakenAndOneByteMoreIsRefused) {
  start();
  EventStream watcher(port_);
  const std::string key = watcher.cookie();
  ASSERT_FALSE(key.empty());

  EXPECT_EQ(orlund_test::post_callback(port_, key, padded(set_gain(30), kBodyLimit)), "HTTP/1.1 200 OK");
  {
    Connection over(port_);
    over.try_send_all(callback_request(over, key, padded(set_gain(70), kBodyLimit + 1)));
    EXPECT_TRUE(over.closed_by_peer(kDeadline));
    EXPECT_EQ(over.received, "");
  }
  EXPECT_EQ(orlund_test::post_callback(port_, key, set_gain(90)), "HTTP/1.1 200 OK");

  // The state's gain goes from its start to 30 and then to 90, never to 70.
  std::vector<double> gains;
  while (gains.empty() || gains.back() != 90.0) {
    auto event = watcher.next_event(kDeadline);
    ASSERT_TRUE(event) << "gains so far: " << ::testing::PrintToString(gains);
    if (auto gain = gain_of(*event); gain && (gains.empty() || *gain != gains.back())) gains.push_back(*gain);
  }
  EXPECT_EQ(gains, (std::vector<double>{100.0, 30.0, 90.0}));
  expect_frames_flow("after the oversized callback");
  finish({}, {"body limit exceeded"});
}

}  // namespace

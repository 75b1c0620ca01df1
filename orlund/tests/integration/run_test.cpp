// The running program on the simulated camera: start-up failures, the
// start-up log, the page's event stream and commands, the browser opener,
// and how an interrupt ends it with every file whole.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.hpp"
#include "program_files.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using orlund_test::files_with;
using orlund_test::Movie;
using orlund_test::port_of;
using orlund_test::read_file;
using orlund_test::read_movie;
using testkit::Outcome;
using testkit::split_lines;
using testkit::Stream;

// The messages of one log target, in order, without time stamp and level.
Lines log_messages(const std::string& err, const std::string& target) {
  Lines out;
  const std::string mark = " " + target + ": ";
  for (const auto& line : split_lines(err)) {
    auto at = line.find(mark);
    if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
  }
  return out;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The rows of a tracking CSV file after its header line; none without a
// header line. Every line before it is a comment.
std::optional<Lines> csv_data_rows(const std::string& csv) {
  Lines rows;
  bool header_done = false;
  for (const auto& line : split_lines(csv)) {
    if (!header_done) {
      if (line == "timestamp,frame,x_px,y_px,slope,led_1,led_2,led_3") header_done = true;
      else EXPECT_TRUE(line.starts_with("#")) << line;
      continue;
    }
    rows.push_back(line);
  }
  if (!header_done) return std::nullopt;
  return rows;
}

// The complete rows written so far to the one CSV file below `dir`.
std::size_t csv_rows(const std::string& dir) {
  auto csvs = files_with(dir, ".csv");
  if (csvs.size() != 1) return 0;
  std::string csv = read_file(csvs[0]);
  csv.erase(csv.rfind('\n') + 1);  // a row being written is not counted
  auto rows = csv_data_rows(csv);
  return rows ? rows->size() : 0;
}

constexpr std::size_t kEnoughRows = 50;

// The report's first line with its source line replaced by "L".
std::string first_report_line(const std::string& err) {
  auto at = err.find("Error (");
  if (at == std::string::npos) return "(no report in: " + err + ")";
  std::string line = err.substr(at, err.find('\n', at) - at);
  return std::regex_replace(line, std::regex(R"(:[0-9]+\): )"), ":L): ");
}

class Running : public orlund_test::ProgramTest {
 protected:
  std::vector<std::string> env(const std::vector<std::string>& extra) const {
    std::vector<std::string> e{"HOME=" + home_, "PATH=/usr/bin:/bin", "DISABLE_VERSION_CHECK=1", "JWT_SECRET=k"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  testkit::Launch launch(std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> all{"--csv-save-dir", data_};
    all.insert(all.end(), args.begin(), args.end());
    return testkit::Launch{ORLUND_EXE, all, env(extra_env), work_, /*simulated_camera=*/true};
  }

  // Waits until a program started with --no-browser serves its page: its
  // interrupt handler is then in place (a SIGINT that comes earlier keeps
  // its default action). The port, or 0.
  unsigned start(testkit::Process& p) {
    auto line = p.wait_for_line(Stream::Out, "listening at ");
    const unsigned port = line ? port_of(*line) : 0;
    if (port != 0) {
      EXPECT_EQ(orlund_test::get_status(port), "HTTP/1.1 200 OK");
    }
    return port;
  }
};

const std::vector<std::string> kFreePort{"--no-browser", "--http-server-addr", "127.0.0.1:0"};

TEST_F(Running, FailedStartUpsReportOnceAndEndWithStatusOne) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string first_line;
  };
  const std::vector<Case> cases{
      {"no camera", {}, {"ORLUND_SIM_CAMERAS=0"}, "Error (orlund/src/bin/orlund/main.cpp:L): No cameras found."},
      {"wrong name",
       {"--camera-name", "Orlund Sim-1"},
       {},
       "Error (orlund/src/bin/orlund/main.cpp:L): BackendError(CameraNewFailed)"},
      {"tracker cannot be made",
       {},
       {"TOLVARN_BIN_PIXELS=256"},
       "Error (orlund/src/lib/run.cpp:L): other error: could not parse to bins: number too large to fit in 8 bits"},
      {"real-time priority refused",
       {"--sched-policy", "1", "--sched-priority", "0"},
       {},
       "Error (orlund/src/bin/orlund/main.cpp:L): Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = kFreePort;
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = testkit::run(launch(args, c.env));
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_FALSE(o.killed) << c.name;
    EXPECT_EQ(first_report_line(o.err), c.first_line) << c.name;
    EXPECT_EQ(count_of(o.err, "Error ("), 1u) << c.name << "\n" << o.err;
    EXPECT_EQ(o.out, "") << c.name;
  }
}

TEST_F(Running, TheCamerasFoundAreListedBeforeAWrongNameIsReported) {
  Outcome o = testkit::run(launch({"--no-browser", "--camera-name", "absent"},
                                  {"ORLUND_SIM_CAMERAS=2", "ORLUND_LOG=orlund=info"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(log_messages(o.err, "orlund"),
            (Lines{"camera module: dc1394", "  camera Orlund Sim-582164335728525313 detected",
                   "  camera Orlund Sim-582164335728525314 detected"}));
}

TEST_F(Running, ASecondInstanceOnTheSameAddressEndsWithTheBindError) {
  testkit::Process first(launch(kFreePort));
  const unsigned port = start(first);
  ASSERT_NE(port, 0u);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  Outcome second = testkit::run(launch({"--no-browser", "--http-server-addr", address}));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(count_of(second.err, "Error ("), 1u) << second.err;
  EXPECT_EQ(first_report_line(second.err),
            "Error (orlund/src/bin/orlund/main.cpp:L): calling create_kiv_app_inner with address " + address);
  EXPECT_NE(second.err.find("\nCaused by: error creating server listener: Address already in use (os error 98)\n"),
            std::string::npos)
      << second.err;
  first.signal(SIGINT);
  EXPECT_EQ(first.wait().status, 0);
}

TEST_F(Running, StartUpLogComesInOrderAndTheFirstCameraIsOpened) {
  testkit::Process p(launch(kFreePort, {"ORLUND_SIM_CAMERAS=2", "ORLUND_LOG=orlund=info"}));
  const unsigned port = start(p);
  ASSERT_NE(port, 0u);
  p.signal(SIGINT);
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "listening at http://127.0.0.1:" + std::to_string(port) + "/\nshutting down\n");
  Lines log = log_messages(o.err, "orlund");
  ASSERT_GE(log.size(), 11u) << o.err;
  log.resize(11);
  EXPECT_EQ(log, (Lines{"camera module: dc1394", "  camera Orlund Sim-582164335728525313 detected",
                        "  camera Orlund Sim-582164335728525314 detected",
                        "  got camera Orlund Sim-582164335728525313",
                        "  started acquisition, waiting for first frame",
                        "  acquired first frame: FrameROI { xmin: 0, ymin: 0, width: 640, height: 480 }",
                        "Using default posix scheduler settings.", "  got camera values",
                        "  frame_process_thread spawned", "  installing frame stream handler",
                        "  running forever"}));
}

TEST_F(Running, ANonLoopbackAddressIsWarnedAbout) {
  testkit::Process p(launch({"--no-browser", "--http-server-addr", "0.0.0.0:0"}, {"ORLUND_LOG=orlund=warn"}));
  auto line = p.wait_for_line(Stream::Out, "listening at ");
  ASSERT_TRUE(line);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(listening at http://0\.0\.0\.0:([1-9][0-9]*)/)"))) << *line;
  EXPECT_EQ(orlund_test::get_status(static_cast<unsigned>(std::stoul(m[1]))), "HTTP/1.1 200 OK");
  p.signal(SIGINT);
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(log_messages(o.err, "orlund"),
            (Lines{"listening on 0.0.0.0:0, which is not a loopback address: anyone who can reach it is given a "
                   "token"}));
}

TEST_F(Running, TheEventStreamShowsTheMeasuredFrameRate) {
  testkit::Process p(launch(kFreePort, {"ORLUND_SIM_FPS=200"}));
  const unsigned port = start(p);
  ASSERT_NE(port, 0u);
  orlund_test::EventStream events(port);
  EXPECT_EQ(events.text().substr(0, 15), "HTTP/1.1 200 OK");
  // The state carries the rate measured over each hundred frames (0.0
  // before the first hundred), and frames come as their own events.
  const std::regex measured(R"("measured_fps":(1[0-9][0-9]|2[0-9][0-9])(\.[0-9]+)?[,}])");
  EXPECT_TRUE(events.read_until([&](const std::string& t) {
    return std::regex_search(t, measured) && t.find("event: framewire\ndata: {") != std::string::npos;
  })) << events.text().substr(0, 4000);
  p.signal(SIGINT);
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
}

// Ctrl-C while a movie is being recorded and tracking data saved: both files
// are closed whole, the camera stops transmitting and is freed, status 0.
TEST_F(Running, InterruptWhileRecordingAndSavingClosesEverythingWhole) {
  const std::string calls = (tmp_.path() / "calls.log").string();
  testkit::Process p(launch(kFreePort, {"ORLUND_SIM_FPS=100", "ORLUND_SIM_CALL_LOG=" + calls}));
  const unsigned port = start(p);
  ASSERT_NE(port, 0u);
  orlund_test::EventStream events(port);
  ASSERT_FALSE(events.cookie().empty()) << events.text();
  for (const char* body : {R"({"name":"to_camera","args":{"SetIsRecording":true}})",
                           R"({"name":"to_camera","args":{"CamArgSetIsTracking":true}})",
                           R"({"name":"to_camera","args":{"SetIsSavingTracking":true}})"}) {
    EXPECT_EQ(orlund_test::post_callback(port, events.cookie(), body), "HTTP/1.1 200 OK") << body;
  }
  // Saving shows in the state once the command is handled, and the CSV file
  // opens at the next frame with detection on.
  EXPECT_TRUE(events.read_until(
      [](const std::string& t) { return t.find("\"is_saving_tracking\":true") != std::string::npos; }));
  ASSERT_TRUE(p.wait_for_line(Stream::Out, "saving data to "));
  // Both files grow a while first, however slow the build: the CSV file by a
  // row per frame with spots.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (csv_rows(data_) <= kEnoughRows && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.signal(SIGINT);
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(o.out.ends_with("shutting down\n")) << o.out;

  auto movies = files_with(work_, ".zmv");
  ASSERT_EQ(movies.size(), 1u);
  Movie m = read_movie(movies[0]);
  EXPECT_TRUE(m.whole);
  EXPECT_GT(m.header_count, 50u);
  EXPECT_EQ(m.header_count, m.frames_by_size);

  auto csvs = files_with(data_, ".csv");
  ASSERT_EQ(csvs.size(), 1u);
  EXPECT_EQ(files_with(data_, ".jpg").size(), 1u);
  const std::string csv = read_file(csvs[0]);
  ASSERT_TRUE(csv.ends_with("\n"));
  std::optional<Lines> rows = csv_data_rows(csv);
  ASSERT_TRUE(rows);
  EXPECT_GT(rows->size(), kEnoughRows);
  for (const auto& row : *rows) EXPECT_EQ(std::count(row.begin(), row.end(), ','), 7) << row;

  // The camera's last calls: transmission off, then the camera freed.
  Lines call_lines = split_lines(read_file(calls));
  std::size_t off = call_lines.size(), freed = call_lines.size();
  for (std::size_t i = 0; i < call_lines.size(); ++i) {
    if (call_lines[i].starts_with("dc1394_video_set_transmission cam0 on=0")) off = i;
    if (call_lines[i] == "dc1394_camera_free cam0") freed = i;
  }
  EXPECT_LT(off, call_lines.size());
  EXPECT_LT(freed, call_lines.size());
  EXPECT_LT(off, freed);
}

// An interrupt before the event loop runs keeps its default action.
TEST_F(Running, InterruptBeforeTheFirstFrameKillsWithoutShuttingDown) {
  testkit::Process p(launch(kFreePort, {"ORLUND_SIM_STALL_AFTER=0", "ORLUND_LOG=orlund=info"}));
  ASSERT_TRUE(p.wait_for_line(Stream::Err, "  started acquisition, waiting for first frame"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  p.signal(SIGINT);
  Outcome o = p.wait();
  EXPECT_EQ(o.signal, SIGINT);
  EXPECT_EQ(o.out.find("shutting down"), std::string::npos);
}

// The browser opener: xdg-open is found through PATH and gets the URL alone,
// no secret and only the standard streams, on /dev/null.
TEST_F(Running, TheBrowserOpenerGivesXdgOpenOnlyTheUrl) {
  const std::string bin = tmp_.mkdir("bin");
  const std::string seen = (tmp_.path() / "seen.txt").string();
  tmp_.write("bin/xdg-open",
             "#!/usr/bin/python3\n"
             "import os, sys\n"
             "fds = []\n"
             "for fd in range(0, 1024):\n"
             "    try:\n"
             "        os.fstat(fd)\n"
             "        fds.append(str(fd))\n"
             "    except OSError:\n"
             "        pass\n"
             "std = [os.readlink('/proc/self/fd/%d' % fd) for fd in (0, 1, 2)]\n"
             "with open(os.environ['SEEN'] + '.tmp', 'w') as f:\n"
             "    f.write('args=' + repr(sys.argv[1:]) + '\\n')\n"
             "    f.write('fds=' + ','.join(fds) + '\\n')\n"
             "    f.write('std=' + ','.join(std) + '\\n')\n"
             "    f.write('secret=' + str('JWT_SECRET' in os.environ) + '\\n')\n"
             "os.rename(os.environ['SEEN'] + '.tmp', os.environ['SEEN'])\n"
             "sys.exit(3)\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);

  testkit::Launch l = launch({"--http-server-addr", "127.0.0.1:0"},
                             {"SEEN=" + seen, "ORLUND_LOG=orlund=error"});
  for (auto& e : l.env)
    if (e.starts_with("PATH=")) e = "PATH=" + bin + ":/usr/bin:/bin";
  testkit::Process p(l);
  auto line = p.wait_for_line(Stream::Out, "Opening browser at ");
  ASSERT_TRUE(line);
  const std::string url = line->substr(std::string("Opening browser at ").size());
  ASSERT_NE(port_of(url), 0u) << url;
  // xdg-open's failure is logged, and the program runs on.
  ASSERT_TRUE(p.wait_for_line(Stream::Err, "Error opening brower: xdg-open exited with status 3"));
  EXPECT_EQ(orlund_test::get_status(port_of(url)), "HTTP/1.1 200 OK");
  p.signal(SIGINT);
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(read_file(seen), "args=['" + url + "']\nfds=0,1,2\nstd=/dev/null,/dev/null,/dev/null\nsecret=False\n");
}

}  // namespace

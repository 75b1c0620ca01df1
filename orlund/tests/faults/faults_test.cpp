// The whole program against a failing camera and a failing disk, on the
// simulated camera. Whatever fails, the program says so, ends (or keeps
// serving) as it must, nothing hangs, and the movie and CSV files already
// written stay whole: the movie's frame count matches its size, and every CSV
// line is complete.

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
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orlund_test::files_with;
using orlund_test::Movie;
using orlund_test::port_of;
using orlund_test::read_file;
using orlund_test::read_movie;
using testkit::Outcome;
using testkit::Stream;

const std::string kRecord = R"({"name":"to_camera","args":{"SetIsRecording":true}})";
const std::string kTrack = R"({"name":"to_camera","args":{"CamArgSetIsTracking":true}})";
const std::string kSave = R"({"name":"to_camera","args":{"SetIsSavingTracking":true}})";

// Every movie is whole and its header counts exactly the frames it holds;
// the total of frames.
std::uint64_t expect_movies_whole(const std::string& dir) {
  std::uint64_t frames = 0;
  for (const auto& path : files_with(dir, ".zmv")) {
    const Movie m = read_movie(path);
    EXPECT_TRUE(m.whole) << path;
    EXPECT_EQ(m.header_count, m.frames_by_size) << path;
    frames += m.header_count;
  }
  return frames;
}

// Every CSV file ends with a complete line, and all its lines have the same
// number of fields as its header line.
void expect_csv_whole(const std::string& dir) {
  for (const auto& path : files_with(dir, ".csv")) {
    const std::string text = read_file(path);
    if (text.empty()) continue;
    EXPECT_EQ(text.back(), '\n') << path;
    std::stringstream s(text);
    std::optional<long> fields;
    for (std::string line; std::getline(s, line);) {
      if (line.starts_with("#")) continue;
      const long n = std::count(line.begin(), line.end(), ',');
      if (!fields) fields = n;
      EXPECT_EQ(n, *fields) << path << ": " << line;
    }
  }
}

class Faults : public orlund_test::ProgramTest {
 protected:
  struct Run {
    std::vector<std::string> args;  // after the common ones
    std::vector<std::string> env;   // after the common ones
    std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes
    std::optional<std::string> save_dir;           // else data_
  };

  testkit::Launch launch(const Run& r) const {
    std::vector<std::string> env{"HOME=" + home_, "PATH=/usr/bin:/bin", "DISABLE_VERSION_CHECK=1",
                                 "JWT_SECRET=k", "ORLUND_SIM_FPS=100"};
    env.insert(env.end(), r.env.begin(), r.env.end());
    std::vector<std::string> args{"--no-browser", "--http-server-addr", "127.0.0.1:0", "--csv-save-dir",
                                  r.save_dir.value_or(data_)};
    args.insert(args.end(), r.args.begin(), r.args.end());
    if (!r.file_size_limit) return testkit::Launch{ORLUND_EXE, args, env, work_, /*simulated_camera=*/true};
    args.insert(args.begin(), {"--fsize=" + std::to_string(*r.file_size_limit), ORLUND_EXE});
    return testkit::Launch{"/usr/bin/prlimit", args, env, work_, /*simulated_camera=*/true};
  }

  // Starts the program and opens the page's event stream; the port, or 0.
  unsigned start(testkit::Process& p) {
    auto line = p.wait_for_line(Stream::Out, "listening at ");
    const unsigned port = line ? port_of(*line) : 0;
    if (port != 0) {
      EXPECT_EQ(orlund_test::get_status(port), "HTTP/1.1 200 OK");
    }
    return port;
  }

  // Posts commands as the page does, each answered 200.
  void command(unsigned port, const std::vector<std::string>& bodies) {
    orlund_test::EventStream events(port);
    ASSERT_FALSE(events.cookie().empty()) << events.text();
    for (const auto& body : bodies)
      EXPECT_EQ(orlund_test::post_callback(port, events.cookie(), body), "HTTP/1.1 200 OK") << body;
  }
};

// Faults the program cannot go on after: it says what failed, ends with
// status 1 by its one exit path, and closes the files it had open. After the
// frame-processing thread has ended, either the frame-forwarding task or the
// frame-streaming thread is first to find its queue closed; both end the
// program with status 1, so only the thread's own error is awaited.
TEST_F(Faults, FatalFaultsEndWithStatusOneAndLeaveEveryFileWhole) {
  struct Case {
    std::string name;
    Run run;
    std::vector<std::string> commands;
    std::vector<std::string> lines;  // in standard error, in this order
    bool movie;                      // a movie was being written
    bool csv = false;                // a CSV file grew to the size limit
  };
  const std::string missing = (tmp_.path() / "missing/movie%Y%m%d_%H%M%S.zmv").string();
  tmp_.write("a-file", "");
  const std::string not_a_dir = (tmp_.path() / "a-file/data").string();
  const std::vector<Case> cases{
      {"dequeue fails while recording",
       {{}, {"ORLUND_SIM_FAIL=dc1394_capture_dequeue=-1@2000"}, {}, {}},
       {kRecord},
       {"daxerr: BackendError("},
       true},
      {"enqueue refused while recording",
       {{}, {"ORLUND_SIM_FAIL=dc1394_capture_enqueue=-1@2000"}, {}, {}},
       {kRecord},
       {"daxerr: BackendError("},
       true},
      {"frames turn short while recording",
       {{}, {"ORLUND_SIM_SHORT_BY=5", "ORLUND_SIM_SHORT_FROM=2000"}, {}, {}},
       {kRecord},
       {"daxerr: DAXError(\"frame of 307195 bytes is shorter than its 480 rows of 640 bytes\")\n"},
       true},
      {"movie template names a missing folder",
       {{"--zmv_filename_template", missing}, {}, {}, {}},
       {kRecord},
       {"): No such file or directory (os error 2)\n"},
       false},
      {"save folder cannot be made",
       {{}, {}, {}, not_a_dir},
       {kTrack, kSave},
       {"): Not a directory (os error 20)\n"},
       false},
      {"file size limit reached while recording",
       {{}, {}, std::uint64_t{3'000'000}, {}},
       {kRecord},
       {"): File too large (os error 27)\n"},
       true},
      // Small frames keep the snapshot well below the limit, so that the
      // CSV file meets it after a few seconds of rows.
      {"file size limit reached while saving CSV",
       {{}, {"ORLUND_SIM_WIDTH=160", "ORLUND_SIM_HEIGHT=120"}, std::uint64_t{65'536}, {}},
       {kTrack, kSave},
       {"): File too large (os error 27)\n"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
    testkit::Process p(launch(c.run));
    const unsigned port = start(p);
    ASSERT_NE(port, 0u);
    command(port, c.commands);
    // Only a guard against a hang: a slow build (ThreadSanitizer on two
    // cores) reads the 2000 frames before a camera fault in over a minute.
    Outcome o = p.wait(std::chrono::minutes(5));
    EXPECT_FALSE(o.killed);
    EXPECT_EQ(o.status, 1) << o.err;
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      at = o.err.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << o.err;
      if (at == std::string::npos) break;
    }
    const std::uint64_t frames = expect_movies_whole(work_);
    if (c.movie) {
      EXPECT_GT(frames, 0u);
    }
    expect_csv_whole(data_);
    if (c.csv) {
      const auto csv = files_with(data_, ".csv");
      ASSERT_EQ(csv.size(), 1u);
      // Rows were written up to the limit, and what did not fit whole was
      // taken back: less than one row short of it.
      const std::uint64_t size = fs::file_size(csv[0]);
      EXPECT_LE(size, *c.run.file_size_limit);
      EXPECT_GT(size + 100, *c.run.file_size_limit);
    }
  }
}

// A camera that stops sending in the middle of a recording: the page stays
// served, and an interrupt still ends the program with status 0 and the
// movie whole.
TEST_F(Faults, ACameraThatStallsMidRecordingLeavesThePageServedAndTheMovieWhole) {
  testkit::Process p(launch({{}, {"ORLUND_SIM_STALL_AFTER=1000"}, {}, {}}));
  const unsigned port = start(p);
  ASSERT_NE(port, 0u);
  command(port, {kRecord});
  // Past the stall (10 s at 100 frames per second; the faults above come as
  // late, so that slow builds have recording on before them), the event loop
  // answers.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_EQ(orlund_test::get_status(port), "HTTP/1.1 200 OK");
  p.signal(SIGINT);
  Outcome o = p.wait(std::chrono::seconds(60));
  EXPECT_FALSE(o.killed);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::uint64_t frames = expect_movies_whole(work_);
  EXPECT_GT(frames, 0u);
  EXPECT_LE(frames, 1000u);
}

}  // namespace

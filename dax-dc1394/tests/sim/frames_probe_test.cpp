// The probe program, run as a subprocess on the stand-in library.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "sim/sim_fixture.hpp"

namespace dax_dc1394::testing {
namespace {

// Outcome of one probe run. status is the exit code, or -SIGTERM when the test stopped the probe,
// or -1 when the pipe or the spawn failed or the probe ended any other way; out holds its
// standard-output lines without their newlines.
struct ProbeRun {
  int status = -1;
  Lines out;
};

// Runs the probe with `args`, reading its lines until it ends, or until
// `enough` says so, when it is stopped with SIGTERM.
ProbeRun run_probe(const std::vector<std::string>& args,
                   const std::function<bool(const Lines&)>& enough = [](const Lines&) { return false; }) {
  ProbeRun r;
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on standard output
  // survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  std::vector<std::string> argv_text{FRAMES_PROBE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Standard error goes to /dev/null, so the module's log lines never mix into the captured
  // output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return r;
  }
  FILE* in = ::fdopen(out[0], "r");
  std::array<char, 512> buf{};
  bool stopped = false;
  // A line longer than 511 characters arrives in pieces, and each piece is stored as an entry of
  // its own.
  while (std::fgets(buf.data(), buf.size(), in)) {
    std::string line = buf.data();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    r.out.push_back(line);
    // enough is asked after every line, but SIGTERM is sent only once; reading goes on until the
    // pipe closes, so lines written before the child dies are still kept.
    if (!stopped && enough(r.out)) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
  }
  std::fclose(in);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // A child killed by a signal reports -SIGTERM only when this function sent it; any other ending
  // without an exit code gives -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : (stopped ? -SIGTERM : -1);
  return r;
}

TEST(FramesProbe, PrintsTheFirstCamerasFramesAsTheyArrive) {
  dc1394_sim::SimEnv env({{"ORLUND_SIM_CAMERAS", "2"},
                          {"ORLUND_SIM_CAM0_GUID", "11"},
                          {"ORLUND_SIM_CAM1_GUID", "22"},
                          {"ORLUND_SIM_FPS", "100"}});
  // With two cameras the probe uses the first one (GUID 11): it prints a "camera" line, one line
  // per frame, then "end", and the check below shows the second camera never had capture set up.
  ProbeRun r = run_probe({"--count", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (Lines{"camera Orlund Sim-11", "frame 0 640x480 MONO8 stride=640 bytes=307200",
                          "frame 1 640x480 MONO8 stride=640 bytes=307200",
                          "frame 2 640x480 MONO8 stride=640 bytes=307200", "end"}));
  EXPECT_TRUE(starting_with(env.calls(), {"dc1394_capture_setup cam1"}).empty());
}

TEST(FramesProbe, TicksGoOnWhileTheCameraStallsAndErrorsEndWithStatus1) {
  {
    dc1394_sim::SimEnv env({{"ORLUND_SIM_FPS", "100"}, {"ORLUND_SIM_STALL_AFTER", "1"}});
    // Stopped while waiting for its second frame, once the loop has ticked
    // ten times since the first.
    ProbeRun r = run_probe({"--count", "2", "--tick-ms", "5"}, [](const Lines& out) {
      if (out.size() > 4000) return true;  // about 20 s of ticks without a frame: give up
      auto first = std::find(out.begin(), out.end(), "frame 0 640x480 MONO8 stride=640 bytes=307200");
      return first != out.end() && std::count_if(first, out.end(), [](const std::string& l) {
                                     return l.rfind("tick", 0) == 0;
                                   }) >= 10;
    });
    // The probe never ended by itself, so its status is the signal value, not an exit code.
    EXPECT_EQ(r.status, -SIGTERM);
    ASSERT_GE(r.out.size(), 12u);
    EXPECT_EQ(r.out[0], "camera Orlund Sim-582164335728525313");
    EXPECT_EQ(starting_with(r.out, {"frame"}), Lines{"frame 0 640x480 MONO8 stride=640 bytes=307200"});
    EXPECT_GE(starting_with(r.out, {"tick"}).size(), 10u);
  }
  struct Case {
    Vars vars;
    std::vector<std::string> args;
    std::string last;
  };
  // Each case must exit with status 1 and put its error on the last line: no camera on the bus, a
  // name that matches none, and a coding with no conversion.
  const std::vector<Case> cases = {
      {{{"ORLUND_SIM_CAMERAS", "0"}}, {}, "error: no camera found"},
      {{}, {"--camera", "nope"}, "error: BackendError(CameraNewFailed)"},
      {{{"ORLUND_SIM_CODING", "400"}, {"ORLUND_SIM_FPS", "100"}}, {"--count", "2"},
       "error: DAXError(\"unimplemented conversion for coding 400\")"},
  };
  for (const auto& c : cases) {
    dc1394_sim::SimEnv env(c.vars);
    ProbeRun r = run_probe(c.args);
    EXPECT_EQ(r.status, 1) << c.last;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), c.last);
  }
}

}  // namespace
}  // namespace dax_dc1394::testing

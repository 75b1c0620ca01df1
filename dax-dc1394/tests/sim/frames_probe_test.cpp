// The probe program, run as a subprocess on the stand-in library.

#include <stdio.h>
#include <sys/wait.h>

#include <array>

#include "sim/sim_fixture.hpp"

namespace dax_dc1394::testing {
namespace {

struct ProbeRun {
  int status = -1;
  Lines out;
};

ProbeRun run_probe(const std::string& args) {
  ProbeRun r;
  std::string command = std::string(FRAMES_PROBE) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 512> buf{};
  std::string text;
  while (std::fgets(buf.data(), buf.size(), p)) text += buf.data();
  int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) r.out.push_back(line);
  return r;
}

TEST(FramesProbe, PrintsTheFirstCamerasFramesAsTheyArrive) {
  dc1394_sim::SimEnv env({{"ORLUND_SIM_CAMERAS", "2"},
                          {"ORLUND_SIM_CAM0_GUID", "11"},
                          {"ORLUND_SIM_CAM1_GUID", "22"},
                          {"ORLUND_SIM_FPS", "100"}});
  ProbeRun r = run_probe("--count 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (Lines{"camera Orlund Sim-11", "frame 0 640x480 MONO8 stride=640 bytes=307200",
                          "frame 1 640x480 MONO8 stride=640 bytes=307200",
                          "frame 2 640x480 MONO8 stride=640 bytes=307200", "end"}));
  EXPECT_TRUE(starting_with(env.calls(), {"dc1394_capture_setup cam1"}).empty());
}

TEST(FramesProbe, TicksGoOnWhileTheCameraStallsAndErrorsEndWithStatus1) {
  {
    dc1394_sim::SimEnv env({{"ORLUND_SIM_FPS", "100"}, {"ORLUND_SIM_STALL_AFTER", "1"}});
    ProbeRun r = run_probe("--count 2 --tick-ms 5 & sleep 1; kill $! ");
    // Killed while waiting for its second frame; the loop kept ticking.
    ASSERT_GE(r.out.size(), 12u);
    EXPECT_EQ(r.out[0], "camera Orlund Sim-582164335728525313");
    EXPECT_EQ(starting_with(r.out, {"frame"}), Lines{"frame 0 640x480 MONO8 stride=640 bytes=307200"});
    EXPECT_GE(starting_with(r.out, {"tick"}).size(), 10u);
  }
  struct Case {
    Vars vars;
    std::string args, last;
  };
  const std::vector<Case> cases = {
      {{{"ORLUND_SIM_CAMERAS", "0"}}, "", "error: no camera found"},
      {{}, "--camera nope", "error: BackendError(CameraNewFailed)"},
      {{{"ORLUND_SIM_CODING", "400"}, {"ORLUND_SIM_FPS", "100"}}, "--count 2",
       "error: DAXError(\"unimplemented conversion for coding 400\")"},
  };
  for (const auto& c : cases) {
    dc1394_sim::SimEnv env(c.vars);
    ProbeRun r = run_probe(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), c.last);
  }
}

}  // namespace
}  // namespace dax_dc1394::testing

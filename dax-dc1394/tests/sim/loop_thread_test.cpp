// The module, the camera and its frame streams belong to the event-loop
// thread: while the loop runs, a call from another thread is a fatal error of
// that thread, naming the entry point, and the camera is not touched.

#include <functional>

#include "dax/frame_stream.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/spawn.hpp"
#include "runtime/thread.hpp"
#include "sim/sim_fixture.hpp"

namespace dax_dc1394::testing {
namespace {

struct NoWaker final : dax::Waker {
  void wake() override {}
};

// `text` with every ":<line>: " made ":L: ", so that a fatal line can be
// compared whole.
std::string without_line_numbers(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != ':') continue;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > i + 1 && j + 1 < text.size() && text[j] == ':' && text[j + 1] == ' ') {
      out += 'L';
      i = j - 1;
    }
  }
  return out;
}

// The fatal lines a thread named "intruder" wrote while running `call`, with
// line numbers replaced by "L".
std::string from_intruder(std::function<void()> call) {
  ::testing::internal::CaptureStderr();
  auto thread = runtime::spawn_thread("intruder", std::move(call));
  EXPECT_TRUE(thread);
  if (thread) thread->join();
  std::string fatal;
  std::istringstream err(::testing::internal::GetCapturedStderr());
  // The module's own log lines go to standard error too.
  for (std::string line; std::getline(err, line);)
    if (line.starts_with("thread ")) fatal += without_line_numbers(line) + "\n";
  return fatal;
}

class LoopOnly : public SimTest {};

TEST_F(LoopOnly, CallsFromAnotherThreadWhileTheLoopRunsAreFatal) {
  if (!runtime::thread_checks) GTEST_SKIP() << "built without thread checks";
  open({{"ORLUND_SIM_FPS", "200"}});
  auto cam = start_first();
  ASSERT_TRUE(cam);
  auto stream = cam->frames();
  ASSERT_TRUE(stream);
  auto waker = std::make_shared<NoWaker>();
  // Before the loop runs, the thread that sets up may be any.
  EXPECT_EQ(from_intruder([&] { EXPECT_TRUE(cam->gain()); }), "");

  struct Case {
    std::string function, file;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"Dc1394Module::camera_infos", "module.cpp", [&] { (void)module_->camera_infos(); }},
      {"Dc1394Module::camera", "module.cpp", [&] { (void)module_->camera("Orlund Sim-582164335728525313"); }},
      {"Dc1394Camera::gain", "camera.cpp", [&] { (void)cam->gain(); }},
      {"Dc1394Camera::set_exposure_time", "camera.cpp", [&] { (void)cam->set_exposure_time(10); }},
      {"Dc1394Camera::acquisition_stop", "camera.cpp", [&] { (void)cam->acquisition_stop(); }},
      {"Dc1394Camera::next_frame", "frame_stream.cpp", [&] { (void)cam->next_frame(0); }},
      {"Dc1394Camera::frames", "frame_stream.cpp", [&] { (void)cam->frames(); }},
      {"FrameStream::poll", "frame_stream.cpp", [&] { (void)(*stream)->poll(waker); }},
  };
  auto loop = runtime::EventLoop::create().value();
  std::vector<std::string> got, want;
  runtime::spawn(loop->handle(), [&]() -> runtime::Task<void> {
    env().clear_calls();
    for (const Case& c : cases) {
      want.push_back("thread 'intruder' fatal error at dax-dc1394/src/lib/" + c.file + ":L: " + c.function +
                     " called off the event-loop thread\n");
      got.push_back(from_intruder(c.call));
    }
    // None of them reached the library.
    EXPECT_EQ(env().calls(), Lines{});
    // On the loop's own thread the same calls work.
    EXPECT_TRUE(cam->gain());
    EXPECT_FALSE(std::holds_alternative<dax::DaxError>((*stream)->poll(waker)));
    loop->stop();
    co_return;
  });
  loop->run();
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace dax_dc1394::testing

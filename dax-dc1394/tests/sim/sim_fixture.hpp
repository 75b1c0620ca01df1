#pragma once
// Shared by the tests against the stand-in library: its settings and call
// log, the module's log lines, and a loop on which tasks poll streams.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dax_dc1394/camera.hpp"
#include "dax_dc1394/module.hpp"
#include "dc1394_sim/sim_env.hpp"
#include "errors/log.hpp"

namespace dax_dc1394::testing {

using Vars = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// The info lines of the "dax_dc1394" target, message text only.
class LogLines {
 public:
  LogLines() : logger_(errors::log::get("dax_dc1394")) {
    EXPECT_TRUE(errors::log::init("dax_dc1394=info"));
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogLines() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  Lines lines() const {
    Lines v;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }
  void clear() { out_.str(""); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Lines of `all` that start with one of `prefixes`, in order.
inline Lines starting_with(const Lines& all, const std::vector<std::string>& prefixes) {
  Lines v;
  for (const auto& line : all)
    for (const auto& p : prefixes)
      if (line.rfind(p, 0) == 0) {
        v.push_back(line);
        break;
      }
  return v;
}

template <class T>
std::string error_text(const dax::DaxResult<T>& r) {
  return r ? "ok" : r.error().display();
}

// A module over the stand-in, with the settings of one test.
class SimTest : public ::testing::Test {
 protected:
  void open(const Vars& vars) {
    // One stand-in configuration at a time: the old one goes first.
    module_.reset();
    env_.reset();
    env_ = std::make_unique<dc1394_sim::SimEnv>(vars);
    auto m = Dc1394Module::create();
    ASSERT_TRUE(m) << m.error().debug();
    module_ = *m;
  }
  // The first camera, opened by its name and capturing.
  std::unique_ptr<Dc1394Camera> start_first() {
    auto infos = module_->camera_infos();
    EXPECT_TRUE(infos);
    if (!infos || infos->empty()) return nullptr;
    auto cam = module_->camera(infos->front().name());
    EXPECT_TRUE(cam);
    if (!cam) return nullptr;
    auto started = (*cam)->acquisition_start();
    EXPECT_TRUE(started) << started.error().debug();
    return std::move(*cam);
  }
  const dc1394_sim::SimEnv& env() const { return *env_; }

  void TearDown() override {
    module_.reset();
    env_.reset();
  }

  LogLines log_;
  std::unique_ptr<dc1394_sim::SimEnv> env_;
  std::shared_ptr<Dc1394Module> module_;
};

}  // namespace dax_dc1394::testing

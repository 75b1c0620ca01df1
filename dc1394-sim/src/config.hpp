#pragma once
// The stand-in's configuration, read from ORLUND_SIM_* variables when a
// context is created.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dc1394_sim {

struct FeatureConfig {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::uint32_t value = 0;
  std::uint32_t mode = 736;  // may be any number, to test refusal of odd ones
};

struct CameraConfig {
  std::string vendor;
  std::string model;
  std::uint64_t guid = 0;
  std::uint32_t unit = 0;
  std::uint32_t width = 640;
  std::uint32_t height = 480;
  std::uint32_t coding = 352;
  std::vector<std::uint32_t> codings;
  std::uint32_t filter = 512;
  std::uint32_t little_endian = 1;
  std::uint32_t padding = 0;
  std::uint32_t tail_bytes = 0;
  std::uint32_t short_by = 0;
  std::uint64_t short_from = 0;  // the first frame that short_by applies to
  std::uint32_t packet_size = 4096;
  std::uint32_t mode = 88;
  double fps = 30.0;
  std::optional<std::uint64_t> stall_after;
  FeatureConfig gain{0, 1023, 100, 736};
  FeatureConfig shutter{1, 4095, 500, 736};
  std::uint32_t trigger_power = 0;
  std::optional<std::int32_t> refuse_format7_0;
  std::uint64_t seed = 1;
  unsigned spots = 3;
};

struct Fault {
  std::string function;
  std::int32_t code = 0;
  std::uint64_t nth = 0;  // 0: every call
};

struct NullFault {
  std::string function;
  std::uint64_t nth = 0;  // 0: every call
};

struct Config {
  std::vector<CameraConfig> cameras;
  std::vector<Fault> failures;
  std::vector<NullFault> nulls;
  std::string call_log;
};

// Reads the configuration from the environment; an error text when a
// variable cannot be understood.
std::optional<Config> read_config(std::string& error);

// Whether ORLUND_SIM_NULL names `function` for its `nth` call.
bool null_requested(const std::vector<NullFault>& nulls, const std::string& function, std::uint64_t nth);

}  // namespace dc1394_sim

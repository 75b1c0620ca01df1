#pragma once
// The settings the program runs with, taken from the command line, the
// environment and the .env file.

#include <cstdint>
#include <optional>
#include <string>

#include "shared_types/im_pt_detect_cfg.hpp"

namespace orlund {

struct SchedParams {
  std::int32_t policy;
  std::int32_t priority;
  bool operator==(const SchedParams&) const = default;
};

struct CliArgs {
  // Signs the browsers' tokens. Never logged or shown: see debug().
  std::string jwt_secret;
  // Absent: the first camera found.
  std::optional<std::string> camera_name;
  // An IP address and port, checked, kept as given.
  std::string http_server_addr;
  std::string zmv_filename_template;
  // After "~" expansion.
  std::string csv_save_dir;
  // No option fills it.
  std::optional<std::string> trovix_device_path;
  // The initial object-detection configuration.
  shared_types::ImPtDetectCfg tracker_cfg;
  // Absent: the default scheduler.
  std::optional<SchedParams> sched_params;
  bool no_browser = false;

  // Every field, the secret masked, so that the settings can be logged.
  std::string debug() const;
};

}  // namespace orlund

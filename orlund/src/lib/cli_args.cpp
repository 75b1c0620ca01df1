/*
 * Formats CliArgs as debug text for logging, with a placeholder in place of the JWT secret so the
 * text never contains it.
 */
#include "orlund/cli_args.hpp"

#include <fmt/format.h>

#include "errors/error.hpp"

namespace orlund {

namespace {

// An optional string becomes Some with its value quoted, or None when empty.
std::string optional_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", errors::quoted(*v)) : "None";
}

}  // namespace

std::string CliArgs::debug() const {
  // Scheduler settings print as a policy and priority pair, e.g. Some((1, 99)), or None.
  std::string sched = sched_params
                          ? fmt::format("Some(({}, {}))", sched_params->policy, sched_params->priority)
                          : "None";
  return fmt::format(
      "CliArgs {{ jwt_secret: <hidden>, camera_name: {}, http_server_addr: {}, "
      "zmv_filename_template: {}, csv_save_dir: {}, trovix_device_path: {}, tracker_cfg: {}, "
      "sched_params: {}, no_browser: {} }}",
      optional_text(camera_name), errors::quoted(http_server_addr), errors::quoted(zmv_filename_template),
      errors::quoted(csv_save_dir), optional_text(trovix_device_path), shared_types::to_json(tracker_cfg), sched,
      no_browser);
}

}  // namespace orlund

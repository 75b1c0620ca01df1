/*
 * Reads the tracker configuration named by the tracker-config option: the whole file is read
 * through POSIX calls, checked as UTF-8 and parsed as YAML, with the default configuration when
 * the option is absent.
 */
#include "tessory/tracker_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shared_types/utf8_text.hpp"

namespace tessory {

namespace {

constexpr const char* kParserName = "tracker_config";

errors::Result<std::string, ImTrackerError> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::fail(ImTrackerError::io(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      // errno is saved before close, which may change it.
      const int code = errno;
      ::close(fd);
      return errors::fail(ImTrackerError::io(code));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<OptionDefinition> tracker_config_arg() {
  return {{"tracker-config", kParserName, "Filename of .yaml file with tracker configuration."}};
}

errors::Result<shared_types::ImPtDetectCfg, ImTrackerError> get_tracker_config(const ParsedOptions& parsed) {
  const auto it = parsed.find(kParserName);
  // No option given: the default configuration, not an error.
  if (it == parsed.end()) return shared_types::ImPtDetectCfg{};
  const std::string text = ORLUND_TRY(read_file(it->second));
  if (!shared_types::is_valid_utf8(text)) {
    // File content that is not UTF-8 is reported as an I/O error with EILSEQ.
    return errors::fail(ImTrackerError::io(EILSEQ));
  }
  auto cfg = shared_types::ImPtDetectCfg::from_yaml_str(text);
  if (!cfg) return errors::fail(ImTrackerError::parse_yaml(cfg.error().message()));
  return *cfg;
}

}  // namespace tessory

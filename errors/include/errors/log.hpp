#pragma once
// One leveled logger per target ("orlund", "dax_dc1394", "tessory", ...),
// writing compact lines to standard error, coloured on a terminal.
//
// The filter comes from ORLUND_LOG: comma-separated items, each a level
// ("info") that applies to every target, or "target=level", which applies to
// that target and to its "target::sub" children; the most specific item wins.
// Levels: off, error, warn, info, debug, trace. Without the variable only
// errors are shown.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "errors/error.hpp"

namespace errors::log {

// Reads ORLUND_LOG (or the given text) and applies it to every logger, those
// made before as well as those made later. A malformed filter is an error.
Result<void, Error> init_from_env();
Result<void, Error> init(std::string_view filter);

// The logger of `target`, made on first use with the filter's level for it.
// Any thread. Each call takes the registry's lock and searches it: code that
// logs per frame uses cached() instead.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// A target name as a template argument: cached<"tessory">().
template <std::size_t N>
struct TargetName {
  constexpr TargetName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N];
};

// The logger of `Target`, looked up once in the process and then kept: after
// the first call it costs one initialisation check. It is the very logger
// get() returns (loggers are never dropped), so the filter applies to it as
// to any other: its level follows every later init(), "target::sub" names
// follow their parent's rule. Any thread.
template <TargetName Target>
const std::shared_ptr<spdlog::logger>& cached() {
  static const std::shared_ptr<spdlog::logger> logger = get(Target.view());
  return logger;
}

}  // namespace errors::log

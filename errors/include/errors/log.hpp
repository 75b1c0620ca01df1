#pragma once
// One leveled logger per target ("orlund", "dax_dc1394", "tessory", ...),
// writing compact lines to standard error, coloured on a terminal.
//
// The filter comes from ORLUND_LOG: comma-separated items, each a level
// ("info") that applies to every target, or "target=level", which applies to
// that target and to its "target::sub" children; the most specific item wins.
// Levels: off, error, warn, info, debug, trace. Without the variable only
// errors are shown.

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
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace errors::log

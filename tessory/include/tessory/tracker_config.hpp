#pragma once
// The tracker's contribution to the command line: the option naming a YAML
// file with the initial detection configuration, and its loader.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "tessory/error.hpp"

namespace tessory {

// One long option that takes a text value, as a parser should define it.
struct OptionDefinition {
  std::string long_name;    // given as "--" + long_name; there is no short form
  std::string parser_name;  // the parser's name for it, also the value placeholder in help
  std::string help;
};

// The values of the options that were given, by parser name.
using ParsedOptions = std::map<std::string, std::string, std::less<>>;

// Exactly one definition: "tracker-config".
std::vector<OptionDefinition> tracker_config_arg();

// Without "tracker_config" among the parsed options: the default
// configuration, nothing read. With it: the file at that path, as written
// (relative to the working directory, no "~" expansion), read whole as UTF-8
// and parsed as YAML. A file that cannot be opened or read, or is not UTF-8,
// gives IoError; a text the YAML reader refuses gives ParseYAMLError.
errors::Result<shared_types::ImPtDetectCfg, ImTrackerError> get_tracker_config(const ParsedOptions& parsed);

}  // namespace tessory

#pragma once
// The command line: its options, help and version texts, and its parsing.

#include <string>
#include <variant>
#include <vector>

#include "orlund/settings.hpp"

namespace orlund {

// "0.1.16+<revision> (with dc1394)"
std::string version_text();

// What the parser says when it ends the process by itself: help and version
// (status 0, on standard output) or a usage error (status 1, on standard
// error).
struct ParserExit {
  int status;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<CommandLine, ParserExit>;

// Parses the process arguments (without the program name).
ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace orlund

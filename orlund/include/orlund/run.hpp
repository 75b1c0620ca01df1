#pragma once

#include "errors/result.hpp"
#include "errors/error.hpp"
#include "orlund/cli_args.hpp"

namespace orlund {

// Opens the camera and runs the program until it is interrupted.
errors::Result<void> run(CliArgs args);

}  // namespace orlund

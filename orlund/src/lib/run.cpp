#include "orlund/run.hpp"

namespace orlund {

errors::Result<void> run(CliArgs /*args*/) {
  // The camera, the event loop and the browser backend are not wired in yet:
  // say so plainly rather than pretend to run.
  return errors::fail(errors::Error::msg("The camera start-up is not built yet."));
}

}  // namespace orlund

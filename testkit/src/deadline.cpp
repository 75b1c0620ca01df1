/*
 * Formats durations for failure messages: whole seconds when exact, otherwise milliseconds, so
 * 1500 ms stays "1500 ms".
 */
#include "testkit/deadline.hpp"

namespace testkit {

std::string duration_text(Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace testkit

/*
 * Reads the system clock in nanoseconds and the local UTC offset that localtime_r reports for that
 * same second.
 */
#include "dax/frame.hpp"

#include <ctime>

namespace dax {

HostTimestamp HostTimestamp::now() {
  HostTimestamp t;
  t.utc = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t.utc));
  std::tm local{};
  // When localtime_r fails, the offset stays 0, so the time reads as UTC.
  if (localtime_r(&secs, &local) != nullptr) t.utc_offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  return t;
}

}  // namespace dax

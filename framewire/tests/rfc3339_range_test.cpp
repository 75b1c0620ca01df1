// Found by fuzzing: formatting a clock reading near either end of the 64-bit
// nanosecond count converted a whole day back to nanoseconds and overflowed.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framewire/rfc3339.hpp"

namespace framewire {
namespace {

using std::chrono::nanoseconds;

TEST(FormatRfc3339, NanosecondCountAtEitherEndOfItsRange) {
  struct Case {
    std::int64_t count;
    std::string text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  const std::vector<Case> cases = {
      {std::numeric_limits<std::int64_t>::min(), "1677-09-21T00:12:43.145224192+00:00", -9'223'372'037,
       145'224'192},
      {std::numeric_limits<std::int64_t>::min() + 854'775'808, "1677-09-21T00:12:44+00:00", -9'223'372'036, 0},
      {std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775807+00:00", 9'223'372'036,
       854'775'807},
  };
  for (const Case& c : cases) {
    const std::string text = format_rfc3339(UtcTime(nanoseconds(c.count)));
    EXPECT_EQ(text, c.text) << c.count;
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed.value(), (Rfc3339Time{std::chrono::sys_seconds(std::chrono::seconds(c.seconds)), c.nanos}));
  }
}

}  // namespace
}  // namespace framewire

/*
 * Checks format_rfc3339 and parse_rfc3339 against tables of cases. Formatting writes a numeric
 * +00:00 offset and the fewest exact fraction digits, in groups of three. Parsing accepts the
 * standard's spellings and yields a whole second plus nanoseconds. Anything written reads back as
 * the floored second and the nanoseconds past it. Each malformed input is reported as one
 * ParseErrorKind whose debug and display texts are fixed.
 */
#include "framewire/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace framewire {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// One fixed date for every case; 2024 is a leap year, so the February 29 cases on both the format
// and parse sides are valid days.
constexpr sys_days kDay = sys_days(2024y / May / 6);

// The fraction is written in the smallest group of 3, 6 or 9 digits that holds it exactly, so
// 100ms gives .100, not .1. By the same rule 1us gives .000001 and 1ns gives .000000001; a whole
// second gives no point at all.
TEST(FormatRfc3339, FewestExactFractionDigitsAndNumericOffset) {
  struct Case {
    UtcTime time;
    std::string text;
  };
  const std::vector<Case> cases = {
      {UtcTime(kDay + 7h + 8min + 9s), "2024-05-06T07:08:09+00:00"},
      {UtcTime(kDay + 7h + 8min + 9s + 123ms), "2024-05-06T07:08:09.123+00:00"},
      {UtcTime(kDay + 7h + 8min + 9s + 100ms), "2024-05-06T07:08:09.100+00:00"},
      {UtcTime(kDay + 7h + 8min + 9s + 1ms), "2024-05-06T07:08:09.001+00:00"},
      {UtcTime(kDay + 7h + 8min + 9s + 123456us), "2024-05-06T07:08:09.123456+00:00"},
      {UtcTime(kDay + 7h + 8min + 9s + 1us), "2024-05-06T07:08:09.000001+00:00"},
      {UtcTime(kDay + 7h + 8min + 9s + 123456789ns), "2024-05-06T07:08:09.123456789+00:00"},
      {UtcTime(kDay + 7h + 8min + 9s + 1ns), "2024-05-06T07:08:09.000000001+00:00"},
      {UtcTime(kDay + 23h + 59min + 59s + 999999999ns), "2024-05-06T23:59:59.999999999+00:00"},
      {UtcTime(sys_days(2024y / February / 29)), "2024-02-29T00:00:00+00:00"},
      {UtcTime(0ns), "1970-01-01T00:00:00+00:00"},
      // Before the epoch the day and the second still count forward.
      {UtcTime(-1ns), "1969-12-31T23:59:59.999999999+00:00"},
      {UtcTime(-1500ms), "1969-12-31T23:59:58.500+00:00"},
  };
  // For -1500ms the second is floored to -2 s, so the clock shows 23:59:58 and the remaining +500
  // ms is written as .500.
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339(c.time), c.text);
}

// The expected value is a whole second plus a nanosecond count, and nanos defaults to zero for
// whole-second cases.
Rfc3339Time at(sys_seconds s, std::uint32_t nanos = 0) { return Rfc3339Time{s, nanos}; }

TEST(ParseRfc3339, EveryFormTheStandardAllows) {
  // The offset is subtracted to reach UTC: 09:38:09+02:30 minus 2h30 gives 07:08:09, and
  // 2024-05-05T23:08:09-08:00 plus 8h gives 07:08:09 on kDay.
  const sys_seconds t = kDay + 7h + 8min + 9s;
  struct Case {
    std::string text;
    Rfc3339Time time;
  };
  // A fraction of 1 to 9 digits is scaled to nanoseconds, so ".1" gives 100'000'000. In the year
  // 9999 case, 23:59:59+23:59 minus 23h59m leaves 00:00:59 on that day.
  const std::vector<Case> cases = {
      {"2024-05-06T07:08:09+00:00", at(t)},
      {"2024-05-06T07:08:09Z", at(t)},
      {"2024-05-06t07:08:09z", at(t)},
      {"2024-05-06 07:08:09Z", at(t)},
      {"2024-05-06T07:08:09-00:00", at(t)},
      {"2024-05-06T09:38:09+02:30", at(t)},
      {"2024-05-05T23:08:09-08:00", at(t)},
      {"2024-05-06T07:08:09.1Z", at(t, 100'000'000)},
      {"2024-05-06T07:08:09.123Z", at(t, 123'000'000)},
      {"2024-05-06T07:08:09.000001Z", at(t, 1'000)},
      {"2024-05-06T07:08:09.123456789+00:00", at(t, 123'456'789)},
      {"2024-05-06T07:08:09.000000001Z", at(t, 1)},
      // A leap second is the first instant of the next minute.
      {"2016-12-31T23:59:60Z", at(sys_days(2017y / January / 1))},
      {"2024-02-29T00:00:00Z", at(sys_days(2024y / February / 29))},
      // Years far outside the range of a nanosecond count.
      {"0000-01-01T00:00:00Z", at(sys_days(year(0) / January / 1))},
      {"9999-12-31T23:59:59.999999999+23:59",
       at(sys_days(9999y / December / 31) + 59s, 999'999'999)},
      {"1969-12-31T23:59:59.5Z", at(sys_seconds(-1s), 500'000'000)},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // The streamed message is built only when the assertion fails, so error() is read only on a
    // failed parse.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().debug();
    EXPECT_EQ(parsed.value(), c.time) << c.text;
  }
}

// Each time is formatted and parsed again; -3ns checks the wrap to the previous second, and 86399s
// + 999999999ns checks the last nanosecond of the day.
TEST(ParseRfc3339, ReadsBackWhatIsWritten) {
  for (const UtcTime t : {UtcTime(kDay + 1ns), UtcTime(kDay + 5ms), UtcTime(kDay + 77us),
                          UtcTime(kDay + 86399s + 999999999ns), UtcTime(-3ns)}) {
    auto parsed = parse_rfc3339(format_rfc3339(t));
    ASSERT_TRUE(parsed) << format_rfc3339(t);
    // floor rounds toward negative infinity, so for -3ns s is -1 s and the remainder is
    // 999'999'997, which always fits the unsigned count.
    const auto s = floor<seconds>(t);
    EXPECT_EQ(parsed.value(), at(s, static_cast<std::uint32_t>((t - s).count())));
  }
}

// TooShort means the text ends before a required part, Invalid a wrong character, TooLong text
// after a complete time, and OutOfRange a field beyond its bounds. A month of 13 is rejected as
// soon as it is read, ahead of the missing offset. February 29 of 2023 loses to a trailing "!", so
// trailing text is reported first.
TEST(ParseRfc3339, EachFaultHasItsKind) {
  using K = ParseErrorKind;
  struct Case {
    std::string text;
    ParseErrorKind kind;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"", K::TooShort, "ParseError(TooShort)"},
      {"2024", K::TooShort, "ParseError(TooShort)"},
      {"2024-05-06", K::TooShort, "ParseError(TooShort)"},
      {"2024-05-06T07:08", K::TooShort, "ParseError(TooShort)"},
      {"2024-05-06T07:08:09", K::TooShort, "ParseError(TooShort)"},
      {"2024-05-06T07:08:09.", K::TooShort, "ParseError(TooShort)"},
      {"2024-05-06T07:08:09+01", K::TooShort, "ParseError(TooShort)"},
      {"2024-05-06T07:08:09+01:0", K::TooShort, "ParseError(TooShort)"},
      {"x2024-05-06T07:08:09Z", K::Invalid, "ParseError(Invalid)"},
      {"Mon, 06 May 2024 07:08:09 GMT", K::Invalid, "ParseError(Invalid)"},
      {"24-05-06T07:08:09Z", K::Invalid, "ParseError(Invalid)"},
      {"2024/05/06T07:08:09Z", K::Invalid, "ParseError(Invalid)"},
      {"2024-5-06T07:08:09Z", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06X07:08:09Z", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06T07-08-09Z", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06T07:08:09.Z", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06T07:08:09,5Z", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06T07:08:09.1234567890Z", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06T07:08:09UTC", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06T07:08:09+0100", K::Invalid, "ParseError(Invalid)"},
      {"2024-05-06T07:08:09+01:00 ", K::TooLong, "ParseError(TooLong)"},
      {"2024-05-06T07:08:09ZZ", K::TooLong, "ParseError(TooLong)"},
      {"2024-05-06T07:08:09.5Z and more", K::TooLong, "ParseError(TooLong)"},
      {"2024-13-06T07:08:09Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-00-06T07:08:09Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-05-32T07:08:09Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-05-00T07:08:09Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-05-06T24:00:00Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-05-06T07:60:09Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-05-06T07:08:61Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-05-06T07:08:09+24:00", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-05-06T07:08:09+01:60", K::OutOfRange, "ParseError(OutOfRange)"},
      // Days the month lacks.
      {"2023-02-29T00:00:00Z", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2024-04-31T00:00:00Z", K::OutOfRange, "ParseError(OutOfRange)"},
      // The first fault read decides.
      {"2024-13-06T07:08:09", K::OutOfRange, "ParseError(OutOfRange)"},
      {"2023-02-29T00:00:00Z!", K::TooLong, "ParseError(TooLong)"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind(), c.kind) << c.text;
    // The debug text is the kind's name wrapped in ParseError( and ).
    EXPECT_EQ(parsed.error().debug(), c.debug) << c.text;
  }
}

TEST(ParseRfc3339, ErrorTexts) {
  using K = ParseErrorKind;
  // The display texts depend only on the kind, never on the input.
  EXPECT_EQ(ParseError(K::OutOfRange).display(), "input is out of range");
  EXPECT_EQ(ParseError(K::Invalid).display(), "input contains invalid characters");
  EXPECT_EQ(ParseError(K::TooShort).display(), "premature end of input");
  EXPECT_EQ(ParseError(K::TooLong).display(), "trailing input");
}

}  // namespace
}  // namespace framewire

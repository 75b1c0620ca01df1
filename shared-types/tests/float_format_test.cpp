/*
 * Pins the float formatting in shared_types: the JSON layout of doubles and floats, the YAML
 * variants that widen floats and spell non-finite values, and the bare digits and exponent from
 * grisu2_digits. Fixed tables check exact texts. Random bit patterns check that every finite JSON
 * text reads back to the same bits and that the digits are as short as the standard library's
 * shortest to_chars form. Values around the layout thresholds check where the notation switches.
 */
#include "shared_types/float_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>

namespace st = shared_types;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct DoubleCase {
  double value;
  const char* json;
};

TEST(FloatFormat, DoubleJsonLayout) {
  // Finite values from 1e-6 up to just below 1e21 are written in plain decimal, with .0 added when
  // integral and zeros padding past the shortest digits (123456789012345680.0). Outside that range
  // the shortest digits take an exponent with no plus sign and no .0. NaN and both infinities
  // become null.
  const DoubleCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {20.0, "20.0"},
      {1500.0, "1500.0"},
      {1023.0, "1023.0"},
      {29.97, "29.97"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.5, "0.5"},
      {0.01, "0.01"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1e20, "100000000000000000000.0"},
      {9.99999999999999e20, "999999999999999000000.0"},
      {1e21, "1e21"},
      {-1e21, "-1e21"},
      {1.5e21, "1.5e21"},
      {123456.789e20, "1.23456789e25"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {9.999e-7, "9.999e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1.2345e300, "1.2345e300"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {123456789012345680.0, "123456789012345680.0"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(st::format_double_json(c.value), c.json) << "value " << c.json;
  }
}

struct FloatCase {
  float value;
  const char* json;
};

TEST(FloatFormat, FloatJsonUsesItsOwnWidth) {
  // Float digits are the shortest that read back at float width: 29.97 cast to float prints 29.97,
  // and 1.17549435e-38f needs only eight digits, 1.1754944e-38.
  const FloatCase cases[] = {
      {static_cast<float>(29.97), "29.97"},
      {0.01f, "0.01"},
      {0.3f, "0.3"},
      {0.1f, "0.1"},
      {0.5f, "0.5"},
      {7.0f, "7.0"},
      {100.0f, "100.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e21f, "1e21"},
      {1e22f, "1e22"},
      {1e20f, "100000000000000000000.0"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},  // smallest subnormal
      {1.17549435e-38f, "1.1754944e-38"},
      {-2.5f, "-2.5"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(st::format_float_json(c.value), c.json) << "value " << c.json;
  }
}

TEST(FloatFormat, YamlWidensFloatsAndSpellsSpecialValues) {
  struct Case {
    std::string text;
    const char* yaml;
  };
  // format_float_yaml widens to double first, so 0.01f shows the seventeen digits of its exact
  // value; integral and exactly representable floats still come out short.
  const Case cases[] = {
      {st::format_float_yaml(0.01f), "0.009999999776482582"},
      // The second digit loop stops weeding after eight digits, so the last
      // digit is not moved to the closer ...96.
      {st::format_float_yaml(0.3f), "0.30000001192092898"},
      {st::format_float_yaml(7.0f), "7.0"},
      {st::format_float_yaml(0.5f), "0.5"},
      {st::format_float_yaml(std::numeric_limits<float>::quiet_NaN()), ".nan"},
      {st::format_float_yaml(std::numeric_limits<float>::infinity()), ".inf"},
      {st::format_float_yaml(-std::numeric_limits<float>::infinity()), "-.inf"},
      {st::format_double_yaml(kNaN), ".nan"},
      {st::format_double_yaml(kInf), ".inf"},
      {st::format_double_yaml(-kInf), "-.inf"},
      {st::format_double_yaml(-0.0), "-0.0"},
      {st::format_double_yaml(1e21), "1e21"},
      {st::format_double_yaml(1e-7), "1e-7"},
      {st::format_double_yaml(0.01), "0.01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.yaml);
}

TEST(FloatFormat, BareDigitsAndExponent) {
  struct Case {
    st::DecimalDigits digits;
    const char* expected;
    int exponent;
  };
  // The value equals the digits times ten to the exponent, with the sign dropped: -1500.0 gives 15
  // and 2, and 29.97f gives 2997 and -2. The widened 0.3f keeps all seventeen double digits, hence
  // exponent -17.
  const Case cases[] = {
      {st::grisu2_digits(static_cast<float>(29.97)), "2997", -2},
      {st::grisu2_digits(1e21), "1", 21},
      {st::grisu2_digits(-1500.0), "15", 2},
      {st::grisu2_digits(5e-324), "5", -324},
      {st::grisu2_digits(0.3f), "3", -1},
      {st::grisu2_digits(static_cast<double>(0.3f)), "30000001192092898", -17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.digits.view(), c.expected);
    EXPECT_EQ(c.digits.exponent, c.exponent) << c.expected;
  }
}

// The standard library's shortest form, which reads back as the same value:
// its digit count and its value (in a wider type, exact enough to compare
// with the gaps between neighbours).
template <class T>
std::pair<int, long double> shortest_form(T value) {
  char buf[64];
  // Scientific to_chars without a precision gives the shortest text that reads back as the value.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  *r.ptr = '\0';
  // Only digit characters before the e are counted, so 1.5e-07 counts 2.
  int n = 0;
  for (const char* p = buf; p != r.ptr && *p != 'e'; ++p) n += (*p >= '0' && *p <= '9') ? 1 : 0;
  return {n, std::strtold(buf, nullptr)};
}

// Grisu2 finds the shortest digits inside the rounding interval narrowed by
// its own rounding error. It may miss a shorter string that lies at the very
// edge of the interval, so shortness is only asserted when the shortest form
// lies well inside.
template <class T>
bool well_inside_interval(T value, long double shortest) {
  const long double v = value;
  const long double below = std::nextafter(value, T{0});
  const long double above = std::nextafter(value, std::numeric_limits<T>::infinity());
  // The gap is taken on the side where the shortest form lies, because at a power of two the gap
  // below is half the gap above.
  const long double half_gap = shortest < v ? (v - below) / 2 : (above - v) / 2;
  // The 0.9 factor keeps a margin from the interval's edge, where Grisu2's narrowed interval may
  // exclude the shortest string.
  return std::fabs(shortest - v) < 0.9L * half_gap;
}

template <class T, class Bits, class Parse>
void check_random_round_trips(std::uint64_t seed, int max_digits, Parse parse) {
  std::mt19937_64 rng(seed);
  int checked = 0;
  int not_shortest = 0;
  int shortness_checked = 0;
  // Non-finite patterns are redrawn without being counted, so exactly 200000 finite values are
  // checked.
  while (checked < 200000) {
    const Bits bits = static_cast<Bits>(rng());
    const T value = std::bit_cast<T>(bits);
    if (!std::isfinite(value)) continue;
    ++checked;
    // Both branches compile for each T, hence the casts; sizeof picks the one that runs.
    const std::string text = sizeof(T) == 4 ? st::format_float_json(static_cast<float>(value))
                                            : st::format_double_json(static_cast<double>(value));
    const T back = parse(text.c_str());
    // Bits are compared, not values, so -0.0 must come back negative.
    ASSERT_EQ(std::bit_cast<Bits>(back), bits) << text;
    if (value == 0) continue;
    const st::DecimalDigits d = st::grisu2_digits(value);
    ASSERT_LE(d.length, max_digits) << text;
    // The digits never end in a zero; trailing zeros go into the exponent, as 1500 gives 15 and 2.
    ASSERT_NE(d.digits[static_cast<std::size_t>(d.length - 1)], '0') << text;
    const auto [shortest_length, shortest] = shortest_form(std::fabs(value));
    if (well_inside_interval(std::fabs(value), shortest)) {
      ASSERT_LE(d.length, shortest_length) << text;
      ++shortness_checked;
    } else if (d.length > shortest_length) {
      ++not_shortest;
    }
  }
  // Misses at the interval's edge are rare.
  EXPECT_GT(shortness_checked, checked * 3 / 4);
  // Fewer than one in a hundred checked values may come out longer than the shortest form.
  EXPECT_LT(not_shortest, checked / 100);
}

TEST(FloatFormat, RandomFloatBitPatternsRoundTrip) {
  // Nine significant digits are enough for any float to read back exactly, and seventeen for any
  // double, so these are the length limits.
  check_random_round_trips<float, std::uint32_t>(0x5eed32, 9, [](const char* s) { return std::strtof(s, nullptr); });
}

TEST(FloatFormat, RandomDoubleBitPatternsRoundTrip) {
  check_random_round_trips<double, std::uint64_t>(0x5eed64, 17, [](const char* s) { return std::strtod(s, nullptr); });
}

TEST(FloatFormat, NeighboursOfLayoutThresholdsRoundTrip) {
  // Values just around the switches between plain and exponent notation.
  for (double edge : {1e-6, 1e21, 1e-7, 1e20}) {
    // Starting 50 representable values below each edge and walking 100 upward covers both sides;
    // the exponent form must appear exactly below 1e-6 or from 1e21 up.
    double v = edge;
    for (int i = 0; i < 50; ++i) v = std::nextafter(v, 0.0);
    for (int i = 0; i < 100; ++i, v = std::nextafter(v, kInf)) {
      const std::string text = st::format_double_json(v);
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
      const bool exponent_form = text.find('e') != std::string::npos;
      EXPECT_EQ(exponent_form, v < 1e-6 || v >= 1e21) << text;
    }
  }
}

}  // namespace

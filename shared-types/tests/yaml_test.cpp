/*
 * Checks that ImPtDetectCfg writes and reads YAML as the cases in a JSON data file prescribe, that
 * random configurations survive a write and read bit for bit, and that inputs built to be huge or
 * deep end in a fixed error. Each case either gives fields over the default configuration
 * (config_from) with the exact text to_yaml_string must produce, or gives YAML with either the
 * configuration it must read as or its exact error message. read_result folds every read into one
 * string, so a mismatch prints the error or the configuration read. same compares floats by bits
 * and all other fields through the type's own equality.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "shared_types/im_pt_detect_cfg.hpp"

namespace st = shared_types;
using nlohmann::json;

namespace {

// Parsed once on first use and shared by every test; ORLUND_TEST_DATA_DIR must be defined by the
// build. A missing file records a failure here, and the parse that follows fails too.
const json& cases() {
  static const json doc = [] {
    std::ifstream in(std::string(ORLUND_TEST_DATA_DIR) + "/data/yaml_cases.json");
    EXPECT_TRUE(in.good()) << "yaml_cases.json not found";
    return json::parse(in);
  }();
  return doc;
}

// JSON has no NaN or infinity, so cases spell them as the strings "NaN", "inf" and "-inf". Numbers
// are read as double and then narrowed, so 0.1 becomes the nearest float.
float f32_from(const json& v) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
    // Any other string falls through to get<double>, which throws on a string.
    ADD_FAILURE() << "bad float " << s;
  }
  return static_cast<float>(v.get<double>());
}

st::ContrastPolarity polarity_from(const std::string& s) {
  if (s == "DetectLight") return st::ContrastPolarity::DetectLight;
  if (s == "DetectDark") return st::ContrastPolarity::DetectDark;
  // An unknown name fails here but still yields DetectAbsDiff, so the case runs on.
  EXPECT_EQ(s, "DetectAbsDiff");
  return st::ContrastPolarity::DetectAbsDiff;
}

// The default with the fields that the case gives.
st::ImPtDetectCfg config_from(const json& fields) {
  // Starting from the default lets a case list only the fields it changes, in any order.
  st::ImPtDetectCfg c;
  for (const auto& [k, v] : fields.items()) {
    if (k == "do_update_background_model") c.do_update_background_model = v.get<bool>();
    else if (k == "polarity") c.polarity = polarity_from(v.get<std::string>());
    else if (k == "alpha") c.alpha = f32_from(v);
    else if (k == "n_sigma") c.n_sigma = f32_from(v);
    else if (k == "bright_non_gaussian_cutoff") c.bright_non_gaussian_cutoff = v.get<std::uint8_t>();
    else if (k == "bright_non_gaussian_replacement") c.bright_non_gaussian_replacement = v.get<std::uint8_t>();
    else if (k == "bg_update_interval") c.bg_update_interval = v.get<std::uint16_t>();
    else if (k == "diff_threshold") c.diff_threshold = v.get<std::uint8_t>();
    else if (k == "threshold_fraction") c.threshold_fraction = f32_from(v);
    else if (k == "use_cmp") c.use_cmp = v.get<bool>();
    else if (k == "max_num_points") c.max_num_points = v.get<std::uint16_t>();
    else if (k == "feature_window_size") c.feature_window_size = v.get<std::uint16_t>();
    else if (k == "clear_fraction") c.clear_fraction = f32_from(v);
    else if (k == "despeckle_threshold") c.despeckle_threshold = v.get<std::uint8_t>();
    else if (k == "valid_region" && v.is_string()) c.valid_region = st::Shape::everything();
    else if (k == "valid_region") {
      // Any string selects Shape::everything(); otherwise the object must hold "Circle" with all
      // three members, and at() throws when one is missing.
      const json& p = v.at("Circle");
      c.valid_region = st::Shape::circle(
          {p.at("center_x").get<std::int16_t>(), p.at("center_y").get<std::int16_t>(), p.at("radius").get<std::uint16_t>()});
    } else ADD_FAILURE() << "unknown field " << k;
  }
  return c;
}

// Floats bit for bit, except that any NaN matches any NaN.
bool same_float(float a, float b) {
  // NaNs match whatever their sign or payload, while 0.0f and -0.0f differ, unlike with ==.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

::testing::AssertionResult same(const st::ImPtDetectCfg& a, const st::ImPtDetectCfg& b) {
  const bool floats = same_float(a.alpha, b.alpha) && same_float(a.n_sigma, b.n_sigma) &&
                      same_float(a.threshold_fraction, b.threshold_fraction) &&
                      same_float(a.clear_fraction, b.clear_fraction);
  // Everything but the floats, through the type's own equality.
  st::ImPtDetectCfg x = a, y = b;
  // The copies get identical floats, so the type's equality decides only on the other fields.
  x.alpha = y.alpha = x.n_sigma = y.n_sigma = x.threshold_fraction = y.threshold_fraction = x.clear_fraction =
      y.clear_fraction = 0;
  if (floats && x == y) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n" << a.to_yaml_string() << "\n  differs from\n" << b.to_yaml_string();
}

// A null expected configuration only asks whether the text parses. Any successful read then gives
// "ok", so error cases compare the whole message, position included.
std::string read_result(const st::ImPtDetectCfg* expected, const std::string& yaml) {
  auto r = st::ImPtDetectCfg::from_yaml_str(yaml);
  if (!r) return "error: " + r.error().message();
  if (expected != nullptr && !same(*r, *expected)) return "wrong configuration:\n" + r->to_yaml_string();
  return "ok";
}

TEST(ImPtDetectCfgYaml, WrittenCases) {
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(cases().at("written").empty());
  for (const json& c : cases().at("written")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const st::ImPtDetectCfg cfg = config_from(c.at("config"));
    const std::string yaml = c.at("yaml").get<std::string>();
    EXPECT_EQ(cfg.to_yaml_string(), yaml);
    // The text written must also read back as the configuration it came from.
    EXPECT_EQ(read_result(&cfg, yaml), "ok");
  }
}

TEST(ImPtDetectCfgYaml, ReadCases) {
  ASSERT_FALSE(cases().at("read").empty());
  for (const json& c : cases().at("read")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::string yaml = c.at("yaml").get<std::string>();
    // A case with "error" must fail with exactly that message. Any other case must read as its
    // configuration.
    if (c.contains("error")) {
      EXPECT_EQ(read_result(nullptr, yaml), "error: " + c.at("error").get<std::string>()) << yaml;
    } else {
      const st::ImPtDetectCfg cfg = config_from(c.at("config"));
      EXPECT_EQ(read_result(&cfg, yaml), "ok") << yaml;
    }
  }
}

TEST(ImPtDetectCfgYaml, RandomConfigurationsReadBackBitForBit) {
  // A fixed seed makes a failing configuration reproducible.
  std::mt19937_64 rng(20261214);
  auto bits = [&] { return static_cast<std::uint32_t>(rng()); };
  // Raw bit patterns cover NaNs, infinities, subnormals and both zeros.
  auto any_float = [&] {
    // Infinity, zero or subnormal, and short decimals each come up one time in eight. Raw bits
    // come up five times in eight and include NaNs.
    switch (rng() % 8) {
      case 0: return std::numeric_limits<float>::infinity() * ((rng() & 1) ? 1.0f : -1.0f);
      // Clearing the eight exponent bits keeps the sign and mantissa, so the result is a signed
      // zero or a subnormal.
      case 1: return std::bit_cast<float>(bits() & 0x807fffffu);  // zero or subnormal
      // Gives decimals from 0 to 1.999 in steps of 0.001, whose shortest text form must still read
      // back to the same float.
      case 2: return static_cast<float>(static_cast<double>(rng() % 2000) / 1000.0);
      default: return std::bit_cast<float>(bits());
    }
  };
  for (int n = 0; n < 20000; ++n) {
    st::ImPtDetectCfg c;
    c.do_update_background_model = rng() & 1;
    c.polarity = static_cast<st::ContrastPolarity>(rng() % 3);
    c.alpha = any_float();
    c.n_sigma = any_float();
    c.bright_non_gaussian_cutoff = static_cast<std::uint8_t>(rng());
    c.bright_non_gaussian_replacement = static_cast<std::uint8_t>(rng());
    c.bg_update_interval = static_cast<std::uint16_t>(rng());
    c.diff_threshold = static_cast<std::uint8_t>(rng());
    c.threshold_fraction = any_float();
    c.use_cmp = rng() & 1;
    c.max_num_points = static_cast<std::uint16_t>(rng());
    c.feature_window_size = static_cast<std::uint16_t>(rng());
    c.clear_fraction = any_float();
    c.despeckle_threshold = static_cast<std::uint8_t>(rng());
    // Half the configurations keep the default valid_region.
    if (rng() & 1) {
      c.valid_region = st::Shape::circle({static_cast<std::int16_t>(rng()), static_cast<std::int16_t>(rng()),
                                          static_cast<std::uint16_t>(rng())});
    }
    const std::string yaml = c.to_yaml_string();
    // ASSERT stops at the first configuration that fails and prints its YAML.
    ASSERT_EQ(read_result(&c, yaml), "ok") << yaml;
  }
}

// Nesting is refused at a fixed depth, whether in the configuration or in a
// value that would be skipped, and a much deeper text ends the same way.
TEST(ImPtDetectCfgYaml, DeepNestingEndsWithAnError) {
  // Writes d '[' then d ']' under a key the configuration lacks. With the top-level mapping as
  // level one, 255 brackets reach level 256 and parsing goes on to the missing-field error. With
  // 256 brackets, "skip: " takes six columns, so the 256th '[' sits at column 262.
  auto nested = [](std::size_t depth) { return "skip: " + std::string(depth, '[') + std::string(depth, ']'); };
  // The top-level mapping is the first level.
  EXPECT_EQ(read_result(nullptr, nested(255)), "error: missing field `do_update_background_model` at line 1 column 1");
  EXPECT_EQ(read_result(nullptr, nested(256)), "error: nesting deeper than 256 levels at line 1 column 262");
  // A million brackets fail at the same column, so reading stops at the limit.
  EXPECT_EQ(read_result(nullptr, nested(1'000'000)), "error: nesting deeper than 256 levels at line 1 column 262");

  std::string block;
  for (int i = 0; i < 300; ++i) block += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
  EXPECT_EQ(read_result(nullptr, block), "error: nesting deeper than 256 levels at line 257 column 513");
}

// The input that took 20 seconds: 80,000 %TAG directives, each of which libyaml
// compares with all before it. More than 256 are refused at the first one too
// many; "%TAG" inside a scalar is no directive.
TEST(ImPtDetectCfgYaml, ManyTagDirectives) {
  auto tags = [](std::size_t n, const std::string& rest) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "%TAG !t" + std::to_string(i) + "! tag:x,2000:" + std::to_string(i) + "/\n";
    return text + rest;
  };
  const st::ImPtDetectCfg defaults;
  EXPECT_EQ(read_result(&defaults, tags(256, defaults.to_yaml_string())), "ok");
  EXPECT_EQ(read_result(nullptr, tags(257, defaults.to_yaml_string())),
            "error: more than 256 %TAG directives at line 257 column 1");
  // 80,000 directives fail at the same place, so the count is checked as each directive is read.
  EXPECT_EQ(read_result(nullptr, tags(80'000, defaults.to_yaml_string())),
            "error: more than 256 %TAG directives at line 257 column 1");

  std::string quoted = "skip: \"";
  for (int i = 0; i < 300; ++i) quoted += "%TAG ";
  // Dropping the first four characters makes the default fields continue the mapping that "skip"
  // opened.
  quoted += "\"\n" + defaults.to_yaml_string().substr(4);  // without its "---"
  EXPECT_EQ(read_result(&defaults, quoted), "ok");
}

// Aliases share their node: a text whose expansion would be enormous reads
// in linear time and fails on its own merits.
TEST(ImPtDetectCfgYaml, AliasesAreNotExpanded) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 40; ++i) {
    const std::string name = std::to_string(i);
    std::string prev = "*a";
    prev += std::to_string(i - 1);
    text.append("a").append(name).append(": &a").append(name).append(" [");
    for (int k = 0; k < 10; ++k) text.append(k != 0 ? ", " : "").append(prev);
    text += "]\n";
  }
  text += "n_sigma: *a39\n";
  EXPECT_EQ(read_result(nullptr, text), "error: n_sigma: invalid type: sequence, expected f32 at line 40 column 6");
}

TEST(ImPtDetectCfgYaml, InvalidUtf8IsASyntaxError) {
  // "polarity: Dark" fills 14 columns, so the 0xff byte is at column 15. It is reported before the
  // value is checked as a polarity.
  EXPECT_EQ(read_result(nullptr, "alpha: 1\npolarity: Dark\xff"),
            "error: invalid leading UTF-8 octet (#xff) at line 2 column 15");
  // The length of 8 keeps the NUL, which is the eighth byte.
  EXPECT_EQ(read_result(nullptr, std::string("alpha: \0", 8)),
            "error: control characters are not allowed (#x0) at line 1 column 8");
}

TEST(ImPtDetectCfgYaml, EmptyViewWithoutBuffer) {
  // A default string_view has a null data pointer and size zero. It must end in the empty-input
  // error without dereferencing anything.
  auto r = st::ImPtDetectCfg::from_yaml_str(std::string_view{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "EOF while parsing a value");
}

}  // namespace

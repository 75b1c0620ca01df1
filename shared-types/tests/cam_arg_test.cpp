/*
 * Checks CamArg::from_json_value on whole JSON values: each accepted command form must give the
 * expected variant index and fmt_debug text, and each malformed one must fail with an exact
 * display() text. Every kind in the shared found-value table must also be described the same way.
 * The file also pins debug_float and debug_quoted, whose formats match those fmt_debug texts, e.g.
 * SetGain(4.0) and the escaped SetFormatStr payload.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared_types/cam_arg.hpp"
#include "shared_types/debug_text.hpp"
#include "shared_types/testing/json_vocabulary.hpp"

namespace shared_types {
namespace {

// Every unknown-variant error for a whole command ends with this list. Its order is the variant
// index order asserted below, from SetExposureTime at 0 to DoQuit at 14, so reordering or adding a
// command changes both.
const std::string all_commands =
    "one of `SetExposureTime`, `SetExposureAuto`, `SetGain`, `SetGainAuto`, `SetIsRecording`, "
    "`CamArgSetIsTracking`, `SetIsSavingTracking`, `CamArgSetExpConfig`, "
    "`CamArgSetKalmanTrackingConfig`, `CamArgSetKalmanLedSecondStage`, `SetFormatStr`, "
    "`SetRecordingFps`, `SetTriggerMode`, `SetTriggerSelector`, `DoQuit`";

// One accepted input: the JSON text, the variant index it must decode to, and its expected
// fmt_debug text.
struct DecodeCase {
  std::string json;
  std::size_t index;
  std::string debug;
};

TEST(CamArg, DecodesEveryAcceptedForm) {
  // A unit command decodes from a bare string or from a single-key map with a null value; other
  // commands need the map. Integer payloads for f64 fields widen, so 4 prints as SetGain(4.0), and
  // 18446744073709551615 becomes the nearest double, printed in full as 18446744073709552000.0.
  // Nested enum payloads accept the same two shapes as the command itself.
  const std::vector<DecodeCase> cases{
      {R"("DoQuit")", 14, "DoQuit"},
      {R"({"DoQuit": null})", 14, "DoQuit"},
      {R"({"SetGain": 3.5})", 2, "SetGain(3.5)"},
      {R"({"SetGain": 4})", 2, "SetGain(4.0)"},
      {R"({"SetGain": 7})", 2, "SetGain(7.0)"},
      {R"({"SetGain": -2})", 2, "SetGain(-2.0)"},
      {R"({"SetExposureTime": 20000})", 0, "SetExposureTime(20000.0)"},
      {R"({"SetExposureTime": 0.001})", 0, "SetExposureTime(0.001)"},
      {R"({"SetExposureTime": 1e6})", 0, "SetExposureTime(1000000.0)"},
      {R"({"SetExposureTime": 18446744073709551615})", 0,
       "SetExposureTime(18446744073709552000.0)"},
      {R"({"SetExposureAuto": "Continuous"})", 1, "SetExposureAuto(Continuous)"},
      {R"({"SetExposureAuto": {"Once": null}})", 1, "SetExposureAuto(Once)"},
      {R"({"SetGainAuto": "Off"})", 3, "SetGainAuto(Off)"},
      {R"({"SetIsRecording": false})", 4, "SetIsRecording(false)"},
      {R"({"CamArgSetIsTracking": true})", 5, "CamArgSetIsTracking(true)"},
      {R"({"SetIsSavingTracking": true})", 6, "SetIsSavingTracking(true)"},
      {R"({"CamArgSetExpConfig": "alpha: 0.01\n"})", 7, R"(CamArgSetExpConfig("alpha: 0.01\n"))"},
      {R"({"CamArgSetKalmanTrackingConfig": ""})", 8, R"(CamArgSetKalmanTrackingConfig(""))"},
      {R"({"CamArgSetKalmanLedSecondStage": "UsingSecondStageRadius"})", 9,
       "CamArgSetKalmanLedSecondStage(UsingSecondStageRadius)"},
      {R"({"SetFormatStr": "movie%Y%m%d_%H%M%S.zmv"})", 10,
       R"(SetFormatStr("movie%Y%m%d_%H%M%S.zmv"))"},
      {R"({"SetFormatStr": "a\"b'c\\d\te\u0001f/μ"})", 10,
       R"(SetFormatStr("a\"b\'c\\d\te\u{1}f/μ"))"},
      {R"({"SetRecordingFps": "Maximum"})", 11, "SetRecordingFps(Maximum)"},
      {R"({"SetRecordingFps": {"Fps5": null}})", 11, "SetRecordingFps(Fps5)"},
      {R"({"SetTriggerMode": "On"})", 12, "SetTriggerMode(On)"},
      {R"({"SetTriggerSelector": {"FrameBurstStart": null}})", 13,
       "SetTriggerSelector(FrameBurstStart)"},
  };
  for (const auto& c : cases) {
    auto got = CamArg::from_json_value(nlohmann::json::parse(c.json));
    // ASSERT rather than EXPECT: on failure the loop stops before index() and fmt_debug() are
    // called on a result holding no value.
    ASSERT_TRUE(got) << c.json << ": " << got.error().display();
    EXPECT_EQ(got->index(), c.index) << c.json;
    EXPECT_EQ(got->fmt_debug(), c.debug) << c.json;
  }
}

// Fps5 is fourth in the order Maximum, Fps1, Fps2, Fps5 given by the unknown-variant message
// below, so its underlying value is 3 and Maximum's is 0.
TEST(CamArg, PayloadValuesArriveIntact) {
  auto fps = CamArg::from_json_value(nlohmann::json::parse(R"({"SetRecordingFps": {"Fps5": null}})"));
  ASSERT_TRUE(fps);
  EXPECT_EQ(static_cast<int>(fps->get_if<cam_arg::SetRecordingFps>()->value), 3);
  auto maximum = CamArg::from_json_value(nlohmann::json::parse(R"({"SetRecordingFps": "Maximum"})"));
  EXPECT_EQ(static_cast<int>(maximum->get_if<cam_arg::SetRecordingFps>()->value), 0);
  auto gain = CamArg::from_json_value(nlohmann::json::parse(R"({"SetGain": 7})"));
  EXPECT_EQ(gain->get_if<cam_arg::SetGain>()->value, 7.0);
  // get_if yields nullptr when the held alternative is a different command.
  EXPECT_EQ(gain->get_if<cam_arg::SetExposureTime>(), nullptr);
}

// A refused input and its exact display() text.
struct ErrorCase {
  std::string json;
  std::string error;
};

TEST(CamArg, RefusesMalformedValuesWithExactTexts) {
  // The texts follow one scheme: "invalid type" names what was found and what was expected, and
  // "invalid value" is for a map with zero or several keys. Names are matched case-sensitively;
  // two choices are listed as `A` or `B`, more as "one of". An integral float loses its .0 in an
  // error (floating point `5`), while fmt_debug keeps it.
  const std::vector<ErrorCase> cases{
      {R"({"DoQuit": 0})", "invalid type: integer `0`, expected unit"},
      {R"({"DoQuit": {}})", "invalid type: map, expected unit"},
      {R"("SetGain")", "invalid type: unit variant, expected newtype variant"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"SetGain": 1, "SetExposureTime": 2})",
       "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"-5", "invalid type: integer `-5`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: unit value, expected string or map"},
      {"[1]", "invalid type: sequence, expected string or map"},
      {"2.5", "invalid type: floating point `2.5`, expected string or map"},
      {R"({"setgain": 1})", "unknown variant `setgain`, expected " + all_commands},
      {R"("Quit")", "unknown variant `Quit`, expected " + all_commands},
      {R"({"SetGain": "7"})", R"(invalid type: string "7", expected f64)"},
      {R"({"SetGain": null})", "invalid type: unit value, expected f64"},
      {R"({"SetIsRecording": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"CamArgSetIsTracking": "true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"SetFormatStr": 12})", "invalid type: integer `12`, expected a string"},
      {R"({"CamArgSetExpConfig": {"a": 1}})", "invalid type: map, expected a string"},
      {R"({"SetTriggerMode": "Of"})", "unknown variant `Of`, expected `Off` or `On`"},
      {R"({"SetGainAuto": "off"})",
       "unknown variant `off`, expected one of `Off`, `Once`, `Continuous`"},
      {R"({"SetRecordingFps": {"Fps5": 5}})", "invalid type: integer `5`, expected unit"},
      {R"({"SetRecordingFps": {"Fps3": null}})",
       "unknown variant `Fps3`, expected one of `Maximum`, `Fps1`, `Fps2`, `Fps5`, `Fps10`, "
       "`Fps20`, `Fps100`"},
      {R"({"SetExposureAuto": {}})", "invalid value: map, expected map with a single key"},
      {R"({"SetExposureAuto": 1.5})", "invalid type: floating point `1.5`, expected string or map"},
      {R"({"SetExposureAuto": 5.0})", "invalid type: floating point `5`, expected string or map"},
      {R"({"SetFormatStr": 1.0})", "invalid type: floating point `1`, expected a string"},
      {R"({"SetGain": "it's"})", R"(invalid type: string "it's", expected f64)"},
      {R"({"SetTriggerSelector": ["FrameStart"]})",
       "invalid type: sequence, expected string or map"},
      {R"({"CamArgSetKalmanLedSecondStage": "UsingOnshape"})",
       "unknown variant `UsingOnshape`, expected `UsingOnShape` or `UsingSecondStageRadius`"},
  };
  for (const auto& c : cases) {
    auto got = CamArg::from_json_value(nlohmann::json::parse(c.json));
    // The streamed got->fmt_debug() is evaluated only when the assertion fails, which is when got
    // holds a command.
    ASSERT_FALSE(got) << c.json << " decoded as " << got->fmt_debug();
    EXPECT_EQ(got.error().display(), c.error) << c.json;
  }
}

// What was found, in the shared vocabulary: as a whole command (every kind
// but the two command forms) and as the payload of DoQuit (every kind but
// null).
TEST(CamArg, DescribesWhatWasFoundInTheSharedVocabulary) {
  using Kind = testing::FoundValue::Kind;
  for (const auto& found : testing::found_values()) {
    // Strings and maps are the two shapes a command can take, so they reach name lookup instead of
    // the type error tested here.
    if (found.kind != Kind::String && found.kind != Kind::Map) {
      auto got = CamArg::from_json_value(found.value);
      ASSERT_FALSE(got) << found.value.dump() << " decoded as " << got->fmt_debug();
      EXPECT_EQ(got.error().display(), "invalid type: " + found.description + ", expected string or map");
    }
    if (found.kind != Kind::Unit) {
      // The braced form builds a one-entry object, so decoding gets past the command shape and
      // fails on the payload.
      auto got = CamArg::from_json_value(nlohmann::json{{"DoQuit", found.value}});
      ASSERT_FALSE(got) << found.value.dump() << " decoded as " << got->fmt_debug();
      EXPECT_EQ(got.error().display(), "invalid type: " + found.description + ", expected unit");
    }
  }
}

// debug_float never uses an exponent and keeps a .0 on integral values: 1e21 is written with all
// 22 digits plus .0, and 1.5e-7 as 0.00000015. 0.1 + 0.2 shows the shortest digits that read back
// as that double.
TEST(DebugText, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases{
      {4.0, "4.0"},         {0.001, "0.001"},   {1000000.0, "1000000.0"},
      {-0.0, "-0.0"},       {0.0, "0.0"},       {3.5, "3.5"},
      {1e21, "1000000000000000000000.0"},       {1.5e-7, "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},       {inf, "inf"},
      {-inf, "-inf"},       {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(debug_float(v), want);
  // The largest double has 309 integer digits; the two extra characters are the .0.
  EXPECT_EQ(debug_float(std::numeric_limits<double>::max()).size(), 309u + 2u);
  // Even the smallest subnormal stays in plain decimal, so its text opens with zeros.
  EXPECT_EQ(debug_float(std::numeric_limits<double>::denorm_min()).substr(0, 6), "0.0000");
}

TEST(DebugText, QuotedTexts) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", R"("")"},
      {"plain text/μsec", R"("plain text/μsec")"},
      {"q\"a'b\\", R"("q\"a\'b\\")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("\0\x1f\x7f", 3), R"("\u{0}\u{1f}\u{7f}")"},
      {"\u0085\u200b\u2028", R"("\u{85}\u{200b}\u{2028}")"},
      {"bad \xff byte", R"("bad \x{ff} byte")"},
      {"cut \xe2\x82", R"("cut \x{e2}\x{82}")"},
      {"\xed\xa0\x80", R"("\x{ed}\x{a0}\x{80}")"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(debug_quoted(text), want);
}

}  // namespace
}  // namespace shared_types

/*
 * Exercises the version check: the environment switch, the banner, user-agent and notice texts,
 * strict Semver parsing and its precedence rules, parsing of the update server's reply, and how
 * LatestVersion decides when to announce. Most tests are tables of cases run in a loop, each
 * failure printed with the offending input. The Semver tests check that text() gives back exactly
 * the parsed text. The LatestVersion test feeds several replies in order to one object and checks
 * both the notice and the user agent after each reply.
 */
#include "version_check/version_check.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "runtime/event_loop.hpp"

namespace {

using version_check::Semver;

const std::string revision = "0123456789abcdef0123456789abcdef01234567";
const std::string running_text = "0.1.16+" + revision;

// Parses with a non-fatal check, so a bad literal is reported but the test goes on with a default
// Semver instead of aborting.
Semver version(std::string_view text) {
  auto v = Semver::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Semver{});
}

TEST(VersionCheckSwitch, OnlyUnsetOrZeroKeepsItOn) {
  struct Case {
    const char* value;
    bool enabled;
  };
  // Only an unset variable (nullptr) or exactly "0" keeps the check on; empty text, "00", and "0"
  // with surrounding blanks all turn it off, so there is no trimming or numeric parsing.
  const Case cases[] = {{nullptr, true}, {"0", true},   {"1", false}, {"true", false},
                        {"00", false},   {" 0", false}, {"", false},  {"0 ", false}};
  for (const auto& c : cases)
    EXPECT_EQ(version_check::version_check_enabled(c.value), c.enabled)
        << (c.value ? c.value : "(unset)");
}

TEST(VersionCheckSwitch, DisabledSetupDoesNothing) {
  // The last argument makes setenv overwrite any value already present in the process environment.
  ASSERT_EQ(setenv("DISABLE_VERSION_CHECK", "1", 1), 0);
  auto loop = runtime::EventLoop::create();
  ASSERT_TRUE(loop.has_value());
  testing::internal::CaptureStdout();
  // With the switch off, neither the banner nor any scheduled work may appear, which the two
  // checks below confirm.
  version_check::setup_version_check((*loop)->handle(), "orlund-dc1394", running_text);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ((*loop)->context().poll(), 0u);  // no task was started
  // Restores the environment so later tests in the same process see the check enabled.
  unsetenv("DISABLE_VERSION_CHECK");
}

TEST(VersionCheckTexts, BannerUserAgentAndNotice) {
  const Semver running = version(running_text);
  struct Case {
    std::string got, want;
  };
  // The notice with an empty message keeps the trailing ". ", and pre-release and build parts
  // appear verbatim in every text.
  const Case cases[] = {
      {version_check::version_check_banner("orlund-dc1394", running),
       "Welcome to orlund-dc1394 0.1.16+" + revision +
           ". This program will check for new versions automatically. To disable printing this "
           "message and checking for new versions, set the environment variable "
           "DISABLE_VERSION_CHECK=1."},
      {version_check::version_user_agent("orlund-dc1394", running), "orlund-dc1394/0.1.16+" + revision},
      {version_check::version_user_agent("orlund-dc1394", version("0.2.0-beta.1")),
       "orlund-dc1394/0.2.0-beta.1"},
      {version_check::new_version_notice("orlund-dc1394", {version("0.1.17"), "Get it now."}),
       "New version of orlund-dc1394 is available: 0.1.17. Get it now."},
      {version_check::new_version_notice("orlund-dc1394", {version("1.0.0-rc.1+b5"), ""}),
       "New version of orlund-dc1394 is available: 1.0.0-rc.1+b5. "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Semver, ParsesTheWholeTextForm) {
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // Build identifiers may have leading zeros ("001") and identifiers may consist of hyphens only
  // ("--"); a numeric pre-release identifier larger than 64 bits is still accepted, while the core
  // numbers must fit in std::uint64_t.
  const Case cases[] = {
      {"0.1.16", 0, 1, 16, {}, {}},
      {"0.1.16+" + revision, 0, 1, 16, {}, {revision}},
      {"1.2.3-alpha.1", 1, 2, 3, {"alpha", "1"}, {}},
      {"1.2.3-0.a-b.--+001.x-y", 1, 2, 3, {"0", "a-b", "--"}, {"001", "x-y"}},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
      {"1.0.0-99999999999999999999999", 1, 0, 0, {"99999999999999999999999"}, {}},
  };
  for (const auto& c : cases) {
    auto v = Semver::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, (Semver{c.major, c.minor, c.patch, c.pre, c.build})) << c.text;
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(Semver, RefusesEverythingElse) {
  // Refused forms include missing or extra core parts, leading zeros in core numbers or numeric
  // pre-release identifiers, a "v" prefix, surrounding blanks, empty identifiers, characters
  // outside [0-9A-Za-z-], a second "+", and 2^64 as a core number.
  const char* cases[] = {
      "",        "1",          "1.2",        "1.2.3.4",     "01.2.3",     "1.02.3",
      "1.2.03",  "v1.2.3",     " 1.2.3",     "1.2.3 ",      "1.2.3-",     "1.2.3+",
      "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "1.2.3+a+b",   "1.2.3-é",    "-1.2.3",
      "1.2.-3",  "18446744073709551616.0.0", "1.2.3+.a",   "a.b.c",      "1..3",
  };
  for (const char* text : cases) EXPECT_FALSE(Semver::parse(text).has_value()) << text;
}

TEST(Semver, PrecedenceFollowsSemver2) {
  // Each version ranks strictly below the next one.
  const char* ascending[] = {
      "0.1.16-rc.1",     "0.1.16",       "0.1.17",      "0.2.0-beta.1",   "1.0.0-0",
      "1.0.0-1",         "1.0.0-2",      "1.0.0-10",    "1.0.0-99999999999999999999",
      "1.0.0-A",         "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",          "1.0.1",
      "1.1.0",           "2.0.0",        "10.0.0",
  };
  // Comparing every pair against i <=> j also checks equality with itself and the reverse order.
  // The list pins these rules: numeric identifiers compare by value (2 < 10, even past 64 bits),
  // numeric ranks below alphanumeric, text compares in ASCII order ("A" < "alpha"), fewer
  // identifiers rank lower, and a pre-release ranks below its release.
  for (std::size_t i = 0; i < std::size(ascending); ++i)
    for (std::size_t j = 0; j < std::size(ascending); ++j)
      EXPECT_EQ(version_check::compare_precedence(version(ascending[i]), version(ascending[j])), i <=> j)
          << ascending[i] << " vs " << ascending[j];
}

TEST(Semver, BuildMetadataTakesNoPart) {
  // Build metadata is ignored entirely, so even differing build texts compare equal.
  EXPECT_EQ(version_check::compare_precedence(version(running_text), version("0.1.16")),
            std::strong_ordering::equal);
  EXPECT_EQ(version_check::compare_precedence(version("1.0.0-rc.1+b"), version("1.0.0-rc.1+a.zz")),
            std::strong_ordering::equal);
}

TEST(VersionResponse, AcceptsObjectOrPairArray) {
  struct Case {
    std::string body, available, message;
  };
  const Case cases[] = {
      {R"({"available":"0.1.17","message":"hello"})", "0.1.17", "hello"},
      {R"({"message":"m","available":"0.2.0-beta.1"})", "0.2.0-beta.1", "m"},
      {" \n{\"x\":[1,{\"available\":2}],\"available\":\"1.0.0+b\",\"message\":\"\",\"y\":null}\t\r\n",
       "1.0.0+b", ""},
      {R"({"x":1,"x":2,"available":"0.1.17","message":"dup of ignored"})", "0.1.17",
       "dup of ignored"},
      {R"(["0.1.17","from array"])", "0.1.17", "from array"},
      {R"({"available":"0.1.17","message":"\u00e9\n"})", "0.1.17", "\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    auto r = version_check::parse_version_response(c.body);
    ASSERT_TRUE(r.has_value()) << c.body;
    EXPECT_EQ(r->available.text(), c.available);
    EXPECT_EQ(r->message, c.message);
  }
}

TEST(VersionResponse, RefusesUnusableBodies) {
  // Each body is refused: a required key missing or repeated, trailing content, a non-string or
  // invalid version, an array of the wrong length or element types, a bare string or null,
  // unterminated JSON, or a message that is not valid UTF-8.
  const char* cases[] = {
      "",
      "   ",
      "<html><body>Not Found</body></html>",
      R"({"available":"0.1.17","x":"no message"})",
      R"({"message":"no version"})",
      R"({"available":"0.1.17","available":"0.1.18","message":"m"})",
      R"({"available":"0.1.17","message":"m","message":"n"})",
      R"({"available":"0.1.17","message":"m"} x)",
      R"({"available":"0.1.17","message":"m"}{})",
      R"({"available":"0.1.17","message":3})",
      R"({"available":0.1,"message":"m"})",
      R"({"available":null,"message":"m"})",
      R"({"available":["0.1.17"],"message":"m"})",
      R"({"available":"v0.1.17","message":"m"})",
      R"({"available":"0.1","message":"m"})",
      R"(["0.1.17"])",
      R"(["0.1.17","m","extra"])",
      R"([])",
      R"(["0.1.17",1])",
      R"([["0.1.17"],"m"])",
      R"("0.1.17")",
      "null",
      R"({"available":"0.1.17","message":"m")",
      "{\"available\":\"0.1.17\",\"message\":\"\xff\"}",
  };
  for (const char* body : cases)
    EXPECT_FALSE(version_check::parse_version_response(body).has_value()) << body;
}

TEST(LatestVersion, AnnouncesEachNewerVersionOnce) {
  struct Step {
    std::string offered;
    bool announced;
    std::string user_agent_after;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::string old_agent = "orlund-dc1394/" + running_text;
  // A notice appears only for a version strictly newer by precedence than the newest seen so far,
  // starting from the running one; the user agent then follows that version. Equal precedence with
  // another build and anything lower, even after a rise, stay silent.
  const Case cases[] = {
      {"same version, other build", {{"0.1.16+ffff", false, old_agent}, {"0.1.16", false, old_agent}}},
      {"newer patch, then again",
       {{"0.1.17", true, "orlund-dc1394/0.1.17"}, {"0.1.17", false, "orlund-dc1394/0.1.17"},
        {"0.1.17+other", false, "orlund-dc1394/0.1.17"}}},
      {"pre-release of a newer minor", {{"0.2.0-beta.1", true, "orlund-dc1394/0.2.0-beta.1"}}},
      {"pre-release of the same version", {{"0.1.16-rc.1", false, old_agent}}},
      {"older", {{"0.1.15", false, old_agent}}},
      {"rising, then lower",
       {{"0.2.0-beta.1", true, "orlund-dc1394/0.2.0-beta.1"},
        {"0.2.0", true, "orlund-dc1394/0.2.0"},
        {"0.1.99", false, "orlund-dc1394/0.2.0"}}},
  };
  for (const auto& c : cases) {
    // A fresh LatestVersion per case keeps the steps of one case from affecting another.
    version_check::LatestVersion latest(version(running_text));
    for (const auto& step : c.steps) {
      version_check::VersionResponse reply{version(step.offered), "msg"};
      auto notice = latest.offer("orlund-dc1394", reply);
      if (step.announced)
        EXPECT_EQ(notice, "New version of orlund-dc1394 is available: " + step.offered + ". msg")
            << c.name;
      else
        EXPECT_EQ(notice, std::nullopt) << c.name << ": " << step.offered;
      EXPECT_EQ(latest.user_agent("orlund-dc1394"), step.user_agent_after) << c.name;
    }
  }
}

}  // namespace

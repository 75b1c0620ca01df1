/*
 * Exercises parse_command_line, which returns either a CommandLine or a ParserExit carrying a
 * status and the text meant for standard output and standard error. The helpers parsed and exited
 * record a failure when the other alternative comes back, then return a default value so the test
 * keeps going. The tests cover defaults, both the spaced and the equals form, values that start
 * with dashes, repeated flags, help and version output, and usage errors that share one tail.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "orlund/command_line.hpp"
#include "orlund_build_revision.hpp"

namespace {

using orlund::CommandLine;
using orlund::ParserExit;

// A ParserExit here means the arguments were rejected, so the failure reports the parser's error
// text.
CommandLine parsed(const std::vector<std::string>& args) {
  auto r = orlund::parse_command_line(args);
  if (const auto* e = std::get_if<ParserExit>(&r)) {
    ADD_FAILURE() << ::testing::PrintToString(args) << " ended the parse: " << e->err;
    return {};
  }
  return std::get<CommandLine>(r);
}

ParserExit exited(const std::vector<std::string>& args) {
  auto r = orlund::parse_command_line(args);
  if (const auto* e = std::get_if<ParserExit>(&r)) return *e;
  ADD_FAILURE() << ::testing::PrintToString(args) << " did not end the parse";
  return {};
}

TEST(CommandLine, DefaultsWhenNothingIsGiven) {
  CommandLine cl = parsed({});
  EXPECT_EQ(cl.jwt_secret, std::nullopt);
  EXPECT_FALSE(cl.no_browser);
  EXPECT_FALSE(cl.browser);
  EXPECT_EQ(cl.zmv_filename_template, "movie%Y%m%d_%H%M%S.zmv");
  EXPECT_EQ(cl.http_server_addr, "127.0.0.1:3440");
  EXPECT_EQ(cl.csv_save_dir, "~/DATA");
  EXPECT_EQ(cl.camera_name, std::nullopt);
  EXPECT_EQ(cl.sched_policy, std::nullopt);
  EXPECT_EQ(cl.sched_priority, std::nullopt);
}

TEST(CommandLine, ValuesInBothFormsAndEmptyValues) {
  // A spaced option takes the next argument as its value even when it starts with a dash, as -cam
  // and -1 show. The equals form splits at the first equals sign, keeping a=b.zmv whole, and an
  // empty value after the equals sign stays an empty string rather than absent.
  CommandLine cl = parsed({"--jwt-secret=", "--camera-name", "-cam", "--zmv_filename_template=a=b.zmv",
                           "--http-server-addr", "[::1]:1", "--csv-save-dir=--d", "--sched-policy", "-1",
                           "--sched-priority=", "--no-browser"});
  EXPECT_EQ(cl.jwt_secret, "");
  EXPECT_EQ(cl.camera_name, "-cam");
  EXPECT_EQ(cl.zmv_filename_template, "a=b.zmv");
  EXPECT_EQ(cl.http_server_addr, "[::1]:1");
  EXPECT_EQ(cl.csv_save_dir, "--d");
  EXPECT_EQ(cl.sched_policy, "-1");
  EXPECT_EQ(cl.sched_priority, "");
  EXPECT_TRUE(cl.no_browser);
  EXPECT_FALSE(cl.browser);
  // Repeating a flag is accepted.
  EXPECT_TRUE(parsed({"--browser", "--browser"}).browser);
}

TEST(CommandLine, ParserEndsTheProcessForHelpVersionAndUsageErrors) {
  ParserExit v = exited({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("orlund-dc1394 0.1.16+") + ORLUND_BUILD_REVISION + " (with dc1394)\n");
  EXPECT_EQ(v.err, "");
  // --help ends the parse even with other valid options present, and its output starts with the
  // usage line.
  ParserExit h = exited({"--help", "--no-browser"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("Usage: orlund-dc1394 [OPTIONS]\n", 0), 0u) << h.out;
  EXPECT_EQ(h.err, "");

  // Every usage error exits with status 1, writes nothing to standard output, and puts its own
  // message before this shared tail.
  const std::string tail = "\n\nUsage: orlund-dc1394 [OPTIONS]\n\nRun with --help for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A double dash or another option name does not count as a value, so those options report it
  // missing. A flag given with an equals sign is refused. Leftover arguments are listed in a
  // different order than they were given. Invalid UTF-8 is rejected in values as well as in the
  // option argument itself.
  const std::vector<Case> cases{
      {{"--jwt-secret", "--"}, "--jwt-secret: 1 required JWT_SECRET missing"},
      {{"--sched-policy", "--sched-priority", "1"}, "--sched-policy: 1 required sched_policy missing"},
      {{"--no-browser=true"}, "--no-browser: a flag takes no value"},
      {{"--help=1"}, "--help: a flag takes no value"},
      {{"--version=no"}, "--version: a flag takes no value"},
      {{"--", "--no-browser"}, "The following arguments were not expected: --no-browser --"},
      {{"-j", "x"}, "The following arguments were not expected: x -j"},
      {{"--jwt-secret", "\xc0\x80"}, "--jwt-secret: the value is not valid UTF-8 text"},
      {{"--jwt-secret=\xed\xa0\x80"}, "--jwt-secret: the value is not valid UTF-8 text"},
      {{"--\xff"}, "argument 1 is not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    ParserExit e = exited(c.args);
    EXPECT_EQ(e.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, c.err + tail) << ::testing::PrintToString(c.args);
  }
}

}  // namespace

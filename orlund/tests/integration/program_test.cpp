// The whole program as a subprocess: start-up checks, their reports and exit
// statuses. The simulated bus has no camera here, so a command line that
// passes every check ends with the first step that needs one.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orlund_build_revision.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using testkit::Outcome;

// With ORLUND_SIM_CAMERAS=0 the simulated bus has no camera, so this is the report that ends every
// run whose start-up checks all pass.
const std::string kNotBuilt = "No cameras found.";
// The first line of the report when neither --jwt-secret nor JWT_SECRET supplies a secret.
const std::string kMissingSecret =
    "other error: The --jwt-secret argument must be passed or the JWT_SECRET environment variable must be set.";
// Matched as a substring; tests that look for it set ORLUND_LOG=warn.
const std::string kEmptySecretWarning = "The JWT secret is empty";

// The whole report of a single error, with the reporting line replaced by "L".
std::string report(const std::string& first_line) {
  // For example, report("x") gives "Error (orlund/src/bin/orlund/main.cpp:L): x\nbacktrace:\n\n",
  // which is compared with the output of without_line_number so both sides carry "L".
  return "Error (orlund/src/bin/orlund/main.cpp:L): " + first_line + "\nbacktrace:\n\n";
}

// For example, "Error (orlund/src/bin/orlund/main.cpp:123): x" becomes "Error
// (orlund/src/bin/orlund/main.cpp:L): x"; any text that does not have this shape is returned as it
// is.
std::string without_line_number(const std::string& err) {
  const std::string head = "Error (orlund/src/bin/orlund/main.cpp:";
  if (!err.starts_with(head)) return err;
  std::size_t end = head.size();
  while (end < err.size() && err[end] >= '0' && err[end] <= '9') ++end;
  // Left unchanged when no digit follows the colon, when the digits run to the end, or when they
  // are not closed by ')'.
  if (end == head.size() || end == err.size() || err[end] != ')') return err;
  return head + "L" + err.substr(end);
}

// The report at the end of standard error, after any log lines.
std::string last_report(const std::string& err) {
  // rfind takes the last report, so log lines and warnings printed before it are dropped; with no
  // report at all, the whole text is compared as it is.
  auto at = err.rfind("Error (");
  return at == std::string::npos ? err : without_line_number(err.substr(at));
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.mkdir("home");
    work_ = tmp_.mkdir("top/work");
    // Stops the search for .env here, whatever lies above the test's folder.
    tmp_.write(".env", "");
  }

  // The extra entries are appended after the fixed ones; no secret is included, so each caller
  // chooses whether one is present.
  Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env{"HOME=" + home_, "PATH=/usr/bin:/bin", "ORLUND_SIM_CAMERAS=0",
                                 "DISABLE_VERSION_CHECK=1"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testkit::run(testkit::Launch{ORLUND_EXE, args, env, work_, /*simulated_camera=*/true});
  }

  // Runs with a valid secret and expects the end of the checks.
  void expect_checks_pass(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // A valid secret is placed first, and the caller's entries are added after it.
    std::vector<std::string> e{"JWT_SECRET=k"};
    e.insert(e.end(), env.begin(), env.end());
    Outcome o = run(args, e);
    // Passing the checks still ends with status 1, because the next step finds no camera.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(without_line_number(o.err), report(kNotBuilt)) << ::testing::PrintToString(args);
    EXPECT_EQ(o.out, "");
  }

  void expect_report(const std::vector<std::string>& args, const std::string& first_line,
                     const std::vector<std::string>& env = {"JWT_SECRET=k"}) {
    Outcome o = run(args, env);
    EXPECT_EQ(o.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(without_line_number(o.err), report(first_line)) << ::testing::PrintToString(args);
    EXPECT_EQ(o.out, "");
  }

  // The debug line of the settings (ORLUND_LOG=orlund=debug).
  std::string settings_line(const std::vector<std::string>& args) {
    // The debug level on the orlund target is what makes the program print its parsed settings.
    Outcome o = run(args, {"JWT_SECRET=k", "ORLUND_LOG=orlund=debug"});
    auto at = o.err.find("settings: CliArgs {");
    // Returns a marker holding the whole of standard error instead of failing, so the caller's
    // find fails and its message shows what was printed.
    if (at == std::string::npos) return "(no settings line in: " + o.err + ")";
    return o.err.substr(at, o.err.find('\n', at) - at);
  }

  testkit::TempDir tmp_;
  std::string home_;
  std::string work_;
};

TEST_F(Program, MissingSecretIsReportedBeforeAnyOtherCheck) {
  // The empty environment means no secret comes from anywhere.
  expect_report({}, kMissingSecret, {});
  // The secret comes first: a bad address is not reached.
  expect_report({"--http-server-addr", "localhost:1"}, kMissingSecret, {});
  // An environment value that is not UTF-8 text counts as unset.
  expect_report({}, kMissingSecret, {"JWT_SECRET=\xff"});
}

TEST_F(Program, ValidCommandLinesGoOnToTheCamera) {
  expect_checks_pass({});
  expect_checks_pass({"--browser"});
  expect_checks_pass({"--no-browser", "--camera-name", "cam 1", "--zmv_filename_template=m.zmv"});
  // The checks accept a negative priority and a policy written with a plus sign.
  expect_checks_pass({"--sched-policy", "1", "--sched-priority", "-99"});
  // 2147483647 is the largest signed 32-bit value; one more is rejected in
  // SchedulingOptionsComeInPairs.
  expect_checks_pass({"--sched-policy=+0", "--sched-priority=2147483647"});
}

TEST_F(Program, SecretSourcesInOrderOfPrecedence) {
  // Which source won is seen through the warning about an empty secret.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string dotenv;
    bool empty_secret_used;
  };
  // The precedence is command line, then environment, then .env, and an empty value at a higher
  // level still wins. In the first case "--jwt-secret=" beats both "env" and "file", so the empty
  // secret is used and the warning appears.
  const std::vector<Case> cases{
      {{"--jwt-secret="}, {"JWT_SECRET=env"}, "JWT_SECRET=file\n", true},
      {{"--jwt-secret", "opt"}, {"JWT_SECRET="}, "JWT_SECRET=\n", false},
      {{}, {"JWT_SECRET="}, "JWT_SECRET=file\n", true},
      {{}, {"JWT_SECRET=env"}, "JWT_SECRET=\n", false},
      {{}, {}, "JWT_SECRET=\n", true},
      {{}, {}, "JWT_SECRET=file\n", false},
  };
  for (const auto& c : cases) {
    // Each case overwrites the working folder's .env, so nothing carries over from the previous
    // case.
    tmp_.write("top/work/.env", c.dotenv);
    std::vector<std::string> env = c.env;
    env.push_back("ORLUND_LOG=warn");
    Outcome o = run(c.args, env);
    std::string where = ::testing::PrintToString(c.args) + ::testing::PrintToString(c.env) + c.dotenv;
    EXPECT_EQ(o.status, 1) << where;
    // last_report is used because the warning comes before the report in standard error.
    EXPECT_EQ(last_report(o.err), report(kNotBuilt)) << where;
    EXPECT_EQ(o.err.find(kEmptySecretWarning) != std::string::npos, c.empty_secret_used) << where << o.err;
  }
}

// At trace level the settings are logged; the secret must show only as <hidden>, whether it came
// from the environment or from the command line.
TEST_F(Program, SecretIsNeverShown) {
  const std::string secret = "s3cr3t-f0r-th3-t3st";
  for (const auto& env : std::vector<std::vector<std::string>>{
           {"ORLUND_LOG=trace", "JWT_SECRET=" + secret}, {"ORLUND_LOG=trace"}}) {
    std::vector<std::string> args;
    // The second environment has no JWT_SECRET, so there the secret is passed as an option.
    if (env.size() == 1) args = {"--jwt-secret", secret};
    Outcome o = run(args, env);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("jwt_secret: <hidden>"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
  }
}

TEST_F(Program, DotenvFromTheNearestFolderUpwards) {
  // The top folder's file is used when the working folder has none.
  tmp_.write("top/.env", "# settings\n\nexport JWT_SECRET='from top'\n");
  // No secret is given in the environment, so passing the checks shows the value from top/.env was
  // read.
  Outcome o = run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(without_line_number(o.err), report(kNotBuilt));

  // A file in the working folder hides the one above it.
  tmp_.write("top/work/.env", "JWT_SECRET=\n");
  o = run({}, {"ORLUND_LOG=warn"});
  EXPECT_NE(o.err.find(kEmptySecretWarning), std::string::npos) << o.err;
}

TEST_F(Program, DotenvStopsAtTheFirstBadLine) {
  // Applied in full, the last line would make the log filter fail.
  tmp_.write("top/.env", "JWT_SECRET=abc\nORLUND_LOG=nonsense!\n");
  expect_report({}, "invalid log level \"nonsense!\" in ORLUND_LOG", {});

  tmp_.write("top/.env", "JWT_SECRET=abc\nthis line is not an assignment\nORLUND_LOG=nonsense!\n");
  // The bad second line stops the reading, so ORLUND_LOG is never set and the checks pass.
  expect_report({}, kNotBuilt, {});

  // A bad first line applies nothing.
  tmp_.write("top/.env", "=abc\nJWT_SECRET=abc\n");
  // A line with an empty name counts as bad, so not even the following secret is applied.
  expect_report({}, kMissingSecret, {});
}

TEST_F(Program, BadLogFilterEndsStartUp) {
  expect_report({}, "invalid log level \"loud\" in ORLUND_LOG", {"JWT_SECRET=k", "ORLUND_LOG=loud"});
  // Logging starts before the command line is read.
  expect_report({"--help"}, "invalid log level \"loud\" in ORLUND_LOG", {"ORLUND_LOG=loud"});
}

TEST_F(Program, HttpServerAddressForms) {
  // Both IPv4 and bracketed IPv6 forms are accepted, including port 0 and port 65535.
  for (const char* ok : {"0.0.0.0:8080", "[::1]:3440", "127.0.0.1:3440", "[fe80::1:2]:0", "10.1.2.3:65535"})
    expect_checks_pass({"--http-server-addr", ok});
  const std::string reason =
      ": not an IP address with a port, such as 127.0.0.1:3440 or [::1]:3440 (host names are not accepted)";
  // Rejected: host names, a missing port, bare IPv6, port 65536, a leading zero in an octet, three
  // octets, leading space, a signed port and the empty string.
  for (const char* bad : {"localhost:3440", "127.0.0.1", "[::1]", "::1:3440", "127.0.0.1:65536",
                          "127.0.0.01:80", "1.2.3:80", " 127.0.0.1:80", "127.0.0.1:+80", ""}) {
    expect_report({"--http-server-addr=" + std::string(bad)},
                  "invalid value \"" + std::string(bad) + "\" for --http-server-addr" + reason);
  }
}

TEST_F(Program, SchedulingOptionsComeInPairs) {
  const std::string rule =
      "setting scheduler priority error: Set --sched-policy if and only if --sched-priority also set.";
  expect_report({"--sched-policy", "1"}, rule);
  expect_report({"--sched-priority", "99"}, rule);
  // The pair rule is checked before the values are read.
  expect_report({"--sched-priority", "high"}, rule);
  expect_report({"--sched-policy", "fifo", "--sched-priority", "99"},
                "invalid value \"fifo\" for --sched-policy: not a decimal integer");
  expect_report({"--sched-policy", "1", "--sched-priority", "2147483648"},
                "invalid value \"2147483648\" for --sched-priority: out of the range of a signed 32-bit integer");
}

TEST_F(Program, CsvSaveDirTilde) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Only a lone "~" or a leading "~/" is replaced by HOME; "~other" and a tilde inside the path
  // are kept as written, and the default ~/DATA expands to home_/DATA.
  const std::vector<Case> cases{
      {{}, home_ + "/DATA"},
      {{"--csv-save-dir", "~"}, home_},
      {{"--csv-save-dir", "~/runs"}, home_ + "/runs"},
      {{"--csv-save-dir", "~other/runs"}, "~other/runs"},
      {{"--csv-save-dir", "data/~/runs"}, "data/~/runs"},
      {{"--csv-save-dir", "/abs"}, "/abs"},
  };
  for (const auto& c : cases) {
    std::string line = settings_line(c.args);
    // The trailing comma in the match keeps a longer path that merely starts with the expected one
    // from passing.
    EXPECT_NE(line.find("csv_save_dir: \"" + c.want + "\","), std::string::npos)
        << ::testing::PrintToString(c.args) << "\n" << line;
  }
}

TEST_F(Program, VersionAndHelpOnStandardOutput) {
  // Runs without any secret, so --version and --help finish before the secret is checked.
  Outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  // The version line carries the build revision the test was compiled with.
  EXPECT_EQ(v.out, std::string("orlund-dc1394 0.1.16+") + ORLUND_BUILD_REVISION + " (with dc1394)\n");
  EXPECT_EQ(v.err, "");

  Outcome h = run({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.out,
            "Usage: orlund-dc1394 [OPTIONS]\n"
            "\n"
            "Options:\n"
            "  --help                      Prints help information\n"
            "  --version                   Prints version information\n"
            "  --jwt-secret JWT_SECRET     Specifies the JWT secret. Falls back to the JWT_SECRET "
            "environment variable if unspecified.\n"
            "  --no-browser Excludes: --browser\n"
            "                              Prevent auto-opening of browser\n"
            "  --browser Excludes: --no-browser\n"
            "                              Force auto-opening of browser\n"
            "  --zmv_filename_template zmv_filename_template=movie%Y%m%d_%H%M%S.zmv\n"
            "                              Set the initial filename template of the destination to be "
            "saved to.\n"
            "  --http-server-addr http_server_addr=127.0.0.1:3440\n"
            "                              The port to open the HTTP server.\n"
            "  --csv-save-dir csv_save_dir=~/DATA\n"
            "                              The directory in which to save CSV data files.\n"
            "  --camera-name camera_name   The name of the desired camera.\n"
            "  --tracker-config tracker_config\n"
            "                              Filename of .yaml file with tracker configuration.\n"
            "  --sched-policy sched_policy The scheduler policy (integer, e.g. SCHED_FIFO is 1). "
            "Requires also sched-priority.\n"
            "  --sched-priority sched_priority\n"
            "                              The scheduler priority (integer, e.g. 99). Requires also "
            "sched-policy.\n"
            "\n");
}

TEST_F(Program, UsageErrorsEndWithStatusOne) {
  // These errors print the message, a blank line and usage hints, and do not use the "Error ("
  // report form.
  const std::string tail = "\n\nUsage: orlund-dc1394 [OPTIONS]\n\nRun with --help for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A value-taking option followed by another option or by "--" counts as missing its value; flags
  // refuse any "=value"; a repeated option is counted; and bytes that are not valid UTF-8 are
  // rejected, whether in an option's value or as a bare argument.
  const std::vector<Case> cases{
      {{"--no-browser", "--browser"}, "--no-browser excludes --browser"},
      {{"--browser", "--no-browser"}, "--no-browser excludes --browser"},
      {{"--bogus"}, "The following argument was not expected: --bogus"},
      {{"extra"}, "The following argument was not expected: extra"},
      {{"--jwt-secret"}, "--jwt-secret: 1 required JWT_SECRET missing"},
      {{"--jwt-secret", "--no-browser"}, "--jwt-secret: 1 required JWT_SECRET missing"},
      {{"--camera-name", "--", "x"}, "--camera-name: 1 required camera_name missing"},
      {{"--no-browser=false"}, "--no-browser: a flag takes no value"},
      {{"--browser="}, "--browser: a flag takes no value"},
      {{"--camera-name", "a", "--camera-name", "b"}, "--camera-name: At Most 1 required but received 2"},
      {{"--camera-name", "caf\xe9"}, "--camera-name: the value is not valid UTF-8 text"},
      {{"--csv-save-dir=\xc3\x28"}, "--csv-save-dir: the value is not valid UTF-8 text"},
      {{"--no-browser", "\xff"}, "argument 2 is not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args, {"JWT_SECRET=k"});
    EXPECT_EQ(o.status, 1) << ::testing::PrintToString(c.args);
    // Standard error is compared whole, with no line-number stripping, since these messages carry
    // no source location.
    EXPECT_EQ(o.err, c.err + tail) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Program, EmptyValuesAndValuesLookingLikeOptions) {
  // An empty secret is accepted, with a warning.
  Outcome o = run({"--jwt-secret="}, {"ORLUND_LOG=warn"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(kEmptySecretWarning), std::string::npos) << o.err;
  EXPECT_EQ(last_report(o.err), report(kNotBuilt));
  // With "=", a value may start with "--".
  expect_checks_pass({"--jwt-secret=--no-browser", "--camera-name=--x"});
  EXPECT_NE(settings_line({"--camera-name=--x"}).find("camera_name: Some(\"--x\")"), std::string::npos);
  // An empty value after "=" is kept as an empty name, not treated as absent.
  EXPECT_NE(settings_line({"--camera-name="}).find("camera_name: Some(\"\")"), std::string::npos);
}

// The tracker configuration file: read from the path as given, relative to
// the working directory; every failure ends start-up with its report.
TEST_F(Program, TrackerConfigFile) {
  // A complete configuration whose polarity and region differ from the defaults checked below, so
  // the settings line shows which one was loaded.
  const std::string circle =
      "valid_region:\n  Circle:\n    center_x: 320\n    center_y: 240\n    radius: 200\n"
      "polarity: DetectDark\ndo_update_background_model: true\nalpha: 0.01\nn_sigma: 7\n"
      "bright_non_gaussian_cutoff: 255\nbright_non_gaussian_replacement: 5\nbg_update_interval: 100\n"
      "diff_threshold: 30\nthreshold_fraction: 0.5\nuse_cmp: true\nmax_num_points: 1\n"
      "feature_window_size: 30\nclear_fraction: 0.3\ndespeckle_threshold: 5\n";
  tmp_.mkdir("top/work/cfg");
  tmp_.write("top/work/cfg/circle.yaml", circle);
  tmp_.write("home/cfg.yaml", circle);
  // The same text plus a comment holding a byte that is not valid UTF-8.
  tmp_.write("top/work/latin1.yaml", circle + "# caf\xe9\n");
  // The misspelt key leaves required fields unset, and the first one reported is
  // do_update_background_model.
  tmp_.write("top/work/misspelt.yaml", "---\nalpah: 0.5\n");
  // An unclosed flow sequence, so the YAML parser itself fails.
  tmp_.write("top/work/broken.yaml", "valid_region: {Circle: [1, 2\n");
  tmp_.mkdir("top/work/a_directory");

  expect_checks_pass({"--tracker-config", "cfg/circle.yaml"});
  expect_checks_pass({"--tracker-config=" + work_ + "/cfg/circle.yaml"});
  // The settings line prints the loaded configuration as JSON, which is what these searches match.
  const std::string loaded = settings_line({"--tracker-config", "cfg/circle.yaml"});
  EXPECT_NE(loaded.find("\"polarity\":\"DetectDark\""), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("\"valid_region\":{\"Circle\":{\"center_x\":320,\"center_y\":240,\"radius\":200}}"),
            std::string::npos)
      << loaded;
  const std::string defaults = settings_line({});
  EXPECT_NE(defaults.find("\"polarity\":\"DetectAbsDiff\""), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("\"valid_region\":\"Everything\""), std::string::npos) << defaults;

  // An operating-system error is the report's first line and its cause.
  auto io = [](const std::string& text) { return text + "\nCaused by: " + text; };
  struct Case {
    std::string path;
    std::string first_lines;
  };
  const std::vector<Case> cases{
      {"missing.yaml", io("No such file or directory (os error 2)")},
      {"~/cfg.yaml", io("No such file or directory (os error 2)")},  // no "~" expansion
      {"a_directory", io("Is a directory (os error 21)")},
      {"latin1.yaml", io("Invalid or incomplete multibyte or wide character (os error 84)")},
      {"misspelt.yaml", "ParseYAMLError(missing field `do_update_background_model` at line 2 column 1)"},
      {"broken.yaml",
       "ParseYAMLError(did not find expected ',' or ']' while parsing a flow sequence at line 2 column 1)"},
  };
  for (const Case& c : cases) expect_report({"--tracker-config", c.path}, c.first_lines);
  if (::geteuid() != 0) {  // root reads whatever the mode says
    tmp_.write("top/work/private.yaml", circle);
    ::chmod((work_ + "/private.yaml").c_str(), 0);
    expect_report({"--tracker-config", "private.yaml"}, io("Permission denied (os error 13)"));
  }

  // Its place among the checks: after the secret and the address, before the
  // scheduler pair.
  expect_report({"--tracker-config", "missing.yaml"}, kMissingSecret, {});
  expect_report({"--tracker-config", "missing.yaml", "--http-server-addr", "localhost:1"},
                "invalid value \"localhost:1\" for --http-server-addr: not an IP address with a port, such as "
                "127.0.0.1:3440 or [::1]:3440 (host names are not accepted)");
  // The scheduler pair is unpaired here, yet the missing file is reported, so the configuration is
  // read before the pair rule is checked.
  expect_report({"--tracker-config", "missing.yaml", "--sched-policy", "1"}, io("No such file or directory (os error 2)"));
}

}  // namespace

/*
 * Tests the helpers that build CliArgs out of command-line values, the environment and the home
 * directory. Each check it is built from is tested on its own: tilde expansion, socket address
 * syntax, 32-bit parsing, the scheduler pair, the JWT secret's source and home lookup. Then come
 * the assembled CliArgs, the order its checks fail in, and its masked debug text. The JwtSecret
 * and HomeDir tests change the process environment (JWT_SECRET, HOME); HomeDir puts HOME back only
 * if it was set before.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "orlund/app_error.hpp"
#include "orlund/settings.hpp"

namespace {

using orlund::CommandLine;
using orlund::SchedParams;

TEST(ExpandTilde, OnlyALoneTildeOrTildeSlash) {
  const std::optional<std::string> home = "/home/ann";
  struct Case {
    std::string in;
    std::optional<std::string> home;
    std::string want;
  };
  // Only a lone "~" or a leading "~/" is replaced by the home; "~bob", a tilde inside the path and
  // the empty string pass through, and with no home nothing is expanded.
  const std::vector<Case> cases{
      {"~", home, "/home/ann"},
      {"~/", home, "/home/ann/"},
      {"~/runs", home, "/home/ann/runs"},
      {"~/DATA/a b", home, "/home/ann/DATA/a b"},
      {"~bob/runs", home, "~bob/runs"},
      {"data/~/runs", home, "data/~/runs"},
      {"/abs/~", home, "/abs/~"},
      {"", home, ""},
      {"~", std::nullopt, "~"},
      {"~/runs", std::nullopt, "~/runs"},
  };
  for (const auto& c : cases) EXPECT_EQ(orlund::expand_tilde(c.in, c.home), c.want) << c.in;
}

TEST(SocketAddr, AcceptsIpAndPortOnly) {
  for (const char* ok : {"0.0.0.0:8080", "127.0.0.1:3440", "255.255.255.255:65535", "1.2.3.4:0", "[::1]:3440",
                         "[::]:1", "[::ffff:1.2.3.4]:80", "[2001:db8::1]:443"}) {
    EXPECT_TRUE(orlund::check_socket_addr("http-server-addr", ok)) << ok;
  }
  // Refused: host names, a missing port, ports above 65535, signed ports, octets above 255 or with
  // leading zeros, three octets, bracketed IPv4, an IPv6 zone index, any surrounding whitespace,
  // and empty input.
  for (const char* bad : {"localhost:3440", "example.org:80", "127.0.0.1", "[::1]", "::1:3440", "::1", "1.2.3.4:",
                          "1.2.3.4:65536", "1.2.3.4:123456", "1.2.3.4:-1", "1.2.3.4:+1", "1.2.3.256:80",
                          "01.2.3.4:80", "1.2.3:80", "[1.2.3.4]:80", "[fe80::1%eth0]:80", "[::1]:80 ",
                          " 1.2.3.4:80", "1.2.3.4:80\n", ":80", ""}) {
    auto r = orlund::check_socket_addr("http-server-addr", bad);
    ASSERT_FALSE(r) << bad;
    // The message names the option passed as the first argument, prefixed with "--", and quotes
    // the raw value.
    EXPECT_EQ(r.error().display(), "invalid value " + errors::quoted(bad) +
                                       " for --http-server-addr: not an IP address with a port, such as "
                                       "127.0.0.1:3440 or [::1]:3440 (host names are not accepted)");
  }
}

TEST(ParseI32, SignAndDigitsWithinRange) {
  struct Case {
    std::string in;
    std::optional<std::int32_t> want;
    std::string reason;
  };
  // An optional single sign and leading zeros are accepted; overlong digit strings report the
  // range reason, not the format one. The minimum is written as -2147483647 - 1 so no literal
  // wider than 32 bits is needed.
  const std::vector<Case> cases{
      {"0", 0, ""},
      {"1", 1, ""},
      {"+5", 5, ""},
      {"-5", -5, ""},
      {"007", 7, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"2147483648", std::nullopt, "out of the range of a signed 32-bit integer"},
      {"-2147483649", std::nullopt, "out of the range of a signed 32-bit integer"},
      {"99999999999999999999999", std::nullopt, "out of the range of a signed 32-bit integer"},
      {"", std::nullopt, "not a decimal integer"},
      {"+", std::nullopt, "not a decimal integer"},
      {"-", std::nullopt, "not a decimal integer"},
      {"+-1", std::nullopt, "not a decimal integer"},
      {" 1", std::nullopt, "not a decimal integer"},
      {"1 ", std::nullopt, "not a decimal integer"},
      {"0x10", std::nullopt, "not a decimal integer"},
      {"1.0", std::nullopt, "not a decimal integer"},
      {"fifo", std::nullopt, "not a decimal integer"},
  };
  for (const auto& c : cases) {
    // The first argument only names the option in the error text.
    auto r = orlund::parse_i32("sched-policy", c.in);
    if (c.want) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().display(), "invalid value " + errors::quoted(c.in) + " for --sched-policy: " + c.reason);
    }
  }
}

TEST(SchedParams, BothOrNeither) {
  // Neither value set is a success holding no parameters, hence the dereference before comparing
  // with nullopt.
  EXPECT_EQ(*orlund::sched_params_from(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(*orlund::sched_params_from("1", "-99"), (SchedParams{1, -99}));
  // A lone value fails with the pairing error even when it is not a number ("x"), so pairing is
  // checked before parsing.
  for (auto [policy, priority] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {"1", std::nullopt}, {std::nullopt, "99"}, {"x", std::nullopt}}) {
    auto r = orlund::sched_params_from(policy, priority);
    ASSERT_FALSE(r);
    const auto* app = r.error().downcast<orlund::AppError>();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->kind(), orlund::AppError::Kind::SetSchedPriorityError);
    EXPECT_EQ(r.error().display(),
              "setting scheduler priority error: Set --sched-policy if and only if --sched-priority also set.");
  }
  // Policy first.
  auto r = orlund::sched_params_from("p", "q");
  // With both set but both invalid, the policy's parse error is reported and the priority "q"
  // never is.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid value \"p\" for --sched-policy: not a decimal integer");
}

TEST(JwtSecret, OptionThenEnvironmentElseError) {
  struct Case {
    std::optional<std::string> option, env, want;
  };
  // The option wins even when empty; an empty environment value is accepted; an environment value
  // of the single byte 0xff gives the same error as no value at all.
  const std::vector<Case> cases{
      {"opt", "env", "opt"},
      {"", "env", ""},
      {std::nullopt, "env", "env"},
      {std::nullopt, "", ""},
      {"opt", std::nullopt, "opt"},
      {std::nullopt, "\xff", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = orlund::jwt_secret_from(c.option, c.env);
    if (c.want) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(),
                "other error: The --jwt-secret argument must be passed or the JWT_SECRET environment variable "
                "must be set.");
    }
  }
}

TEST(JwtSecret, TakenOutOfTheEnvironment) {
  ::setenv("JWT_SECRET", "k1", 1);
  // The call returns the value and also removes the variable, so the second call finds nothing.
  EXPECT_EQ(orlund::take_jwt_secret_env(), "k1");
  EXPECT_EQ(std::getenv("JWT_SECRET"), nullptr);
  EXPECT_EQ(orlund::take_jwt_secret_env(), std::nullopt);
}

TEST(HomeDir, FromHomeElseThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  std::string saved_home = saved ? saved : "";
  ::setenv("HOME", "/somewhere/else", 1);
  // A non-empty HOME is used as it is; an empty HOME is treated like an unset one.
  EXPECT_EQ(orlund::home_dir(), "/somewhere/else");
  ::setenv("HOME", "", 1);
  auto fallback = orlund::home_dir();
  ::unsetenv("HOME");
  EXPECT_EQ(orlund::home_dir(), fallback);
  // The fallback must match the password database entry for the current uid, or be absent when
  // that entry has no directory.
  const passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    EXPECT_EQ(fallback, std::string(pw->pw_dir));
  } else {
    EXPECT_EQ(fallback, std::nullopt);
  }
  if (saved) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(CliArgsFrom, TakesEveryValue) {
  CommandLine cl;
  cl.camera_name = "cam";
  cl.csv_save_dir = "~/runs";
  cl.http_server_addr = "[::1]:80";
  cl.no_browser = true;
  cl.sched_policy = "1";
  cl.sched_priority = "10";
  // The second argument stands for the secret taken from the environment; the third is the home
  // used to expand csv_save_dir.
  auto r = orlund::cli_args_from(cl, "from env", "/h");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->jwt_secret, "from env");
  EXPECT_EQ(r->camera_name, "cam");
  EXPECT_EQ(r->csv_save_dir, "/h/runs");
  EXPECT_EQ(r->http_server_addr, "[::1]:80");
  // Fields the command line leaves unset get defaults: this file-name template, no device path and
  // a default tracker configuration.
  EXPECT_EQ(r->zmv_filename_template, "movie%Y%m%d_%H%M%S.zmv");
  EXPECT_EQ(r->trovix_device_path, std::nullopt);
  EXPECT_EQ(r->tracker_cfg, shared_types::ImPtDetectCfg{});
  EXPECT_EQ(r->sched_params, (SchedParams{1, 10}));
  EXPECT_TRUE(r->no_browser);
}

TEST(CliArgsFrom, FirstFailureInOrder) {
  CommandLine cl;
  cl.http_server_addr = "nohost";
  cl.sched_policy = "1";
  // Checks run as secret, then address, then scheduler pair; the address failure is told apart
  // because it is not an AppError.
  auto r = orlund::cli_args_from(cl, std::nullopt, "/h");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().downcast<orlund::AppError>(), nullptr);  // the secret, checked first
  r = orlund::cli_args_from(cl, "k", "/h");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().downcast<orlund::AppError>(), nullptr);  // then the address
  cl.http_server_addr = "1.2.3.4:5";
  r = orlund::cli_args_from(cl, "k", "/h");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().downcast<orlund::AppError>(), nullptr);  // then the scheduler pair
}

TEST(CliArgsDebug, MasksTheSecret) {
  orlund::CliArgs a;
  a.jwt_secret = "very secret";
  a.camera_name = "cam \"1\"";
  a.http_server_addr = "127.0.0.1:3440";
  a.zmv_filename_template = "m.zmv";
  a.csv_save_dir = "/d";
  a.sched_params = SchedParams{1, -2};
  a.tracker_cfg.max_num_points = 3;
  // The secret prints as <hidden>; the optional camera name prints as Some("...") with inner
  // quotes escaped; an absent device path prints as None; the tracker configuration is embedded as
  // its JSON.
  EXPECT_EQ(a.debug(),
            "CliArgs { jwt_secret: <hidden>, camera_name: Some(\"cam \\\"1\\\"\"), http_server_addr: "
            "\"127.0.0.1:3440\", zmv_filename_template: \"m.zmv\", csv_save_dir: \"/d\", trovix_device_path: "
            "None, tracker_cfg: " +
                shared_types::to_json(a.tracker_cfg) + ", sched_params: Some((1, -2)), no_browser: false }");
}

}  // namespace

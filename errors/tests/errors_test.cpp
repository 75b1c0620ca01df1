/*
 * Tests the error chain, Result, quoting, thread guarding and the log filter in process, and tests
 * the report and thread-wrapper output through separate probe executables run by a shell. The
 * probe tests unset both backtrace variables first, so only each case's own environment decides,
 * and they compare the full standard-error text.
 */
#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "errors/report.hpp"

namespace {

struct Leaf : errors::ErrorBase {
  std::string text;
  explicit Leaf(std::string t) : text(std::move(t)) {}
  std::string display() const override { return text; }
};

// Its cause lives inside it rather than in an Error, so chain() must reach a cause that no Error
// wraps.
struct Wrapper : errors::ErrorBase {
  Leaf leaf{"leaf cause"};
  std::string display() const override { return "wrapper"; }
  const errors::ErrorBase* cause() const override { return &leaf; }
};

std::vector<std::string> displays(const errors::Error& e) {
  std::vector<std::string> out;
  for (const auto* c : e.chain()) out.push_back(c->display());
  return out;
}

TEST(ErrorChain, FollowsCausesAndContext) {
  // Each context() puts a new message in front: outermost, outer, then Wrapper and its Leaf.
  errors::Error e = errors::Error(Wrapper{}).context("outer").context("outermost");
  EXPECT_EQ(displays(e), (std::vector<std::string>{"outermost", "outer", "wrapper", "leaf cause"}));
  EXPECT_EQ(e.display(), "outermost");
  EXPECT_EQ(errors::Error::msg("No cameras found.").chain().size(), 1u);
  EXPECT_NE(e.chain()[2], nullptr);
}

TEST(ErrorChain, DowncastFindsOnlyTheWrappedType) {
  errors::Error e = Leaf("x");
  ASSERT_NE(e.downcast<Leaf>(), nullptr);
  EXPECT_EQ(e.downcast<Leaf>()->text, "x");
  EXPECT_EQ(e.downcast<Wrapper>(), nullptr);
}

errors::Result<int> half(int v) {
  // Odd input fails with a Leaf carrying the number, e.g. 3 gives "odd 3".
  if (v % 2 != 0) return errors::fail(Leaf("odd " + std::to_string(v)));
  return v / 2;
}

errors::Result<int> quarter(int v) {
  // quarter(8): half gives 4, then 2. quarter(6): half gives 3, then half(3) fails and ORLUND_TRY
  // returns that error.
  int h = ORLUND_TRY(half(v));
  return ORLUND_TRY(half(h));
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "odd 3");
}

TEST(Result, WrongAccessIsFatalNotUndefined) {
  errors::Result<int> r = errors::fail(Leaf("x"));
  // fatal throws, so a wrong access can be caught here rather than ending the test.
  EXPECT_THROW((void)r.value(), errors::FatalError);
  errors::Result<void> v;
  EXPECT_THROW((void)v.error(), errors::FatalError);
}

TEST(Quoted, EscapesLikeADebugForm) {
  const std::array<std::pair<std::string, std::string>, 4> cases{{
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nend\t", "\"line\\nend\\t\""},
      {std::string("\x01", 1), "\"\\u{1}\""},
  }};
  for (const auto& [in, want] : cases) EXPECT_EQ(errors::quoted(in), want) << in;
}

TEST(RunGuarded, FatalEndsOnlyTheThread) {
  bool finished = false;
  std::thread t([&] {
    errors::set_thread_name("worker-with-a-long-name");
    // The thread's fatal error is caught and printed; finished being set shows the thread ran on
    // after it.
    EXPECT_FALSE(errors::run_guarded([] { errors::fatal("send Msg::Store"); }));
    finished = true;
  });
  t.join();
  EXPECT_TRUE(finished);
  // A body that returns normally makes run_guarded return true.
  EXPECT_TRUE(errors::run_guarded([] {}));
}

TEST(Log, FilterPicksTheMostSpecificTarget) {
  ASSERT_TRUE(errors::log::init("warn,kiv_backend=debug,kiv_backend::lowlevel=trace"));
  EXPECT_EQ(errors::log::get("orlund")->level(), spdlog::level::warn);
  EXPECT_EQ(errors::log::get("kiv_backend::highlevel")->level(), spdlog::level::debug);
  EXPECT_EQ(errors::log::get("kiv_backend::lowlevel")->level(), spdlog::level::trace);
  // "kiv_backendx" only shares a prefix and has no "::" boundary, so the bare warn applies.
  EXPECT_EQ(errors::log::get("kiv_backendx")->level(), spdlog::level::warn);
  ASSERT_TRUE(errors::log::init(""));
  // The empty filter resets existing loggers to the error fallback.
  EXPECT_EQ(errors::log::get("kiv_backend::lowlevel")->level(), spdlog::level::err);
  // An unknown level and an empty target name both fail.
  EXPECT_FALSE(errors::log::init("tessory=loud"));
  EXPECT_FALSE(errors::log::init("=info"));
}

// A cached logger is made before the filter that applies to it, as the
// tracker's are: every later filter still reaches it, with the same rules.
TEST(Log, CachedLoggersFollowEveryLaterFilter) {
  // Starts from the default filter, so both cached loggers are made at err.
  ASSERT_TRUE(errors::log::init(""));
  const auto& parent = errors::log::cached<"cached_probe">();
  const auto& child = errors::log::cached<"cached_probe::sub">();
  EXPECT_EQ(parent.get(), errors::log::get("cached_probe").get());
  // A second call returns the same static, not a fresh lookup.
  EXPECT_EQ(&parent, &errors::log::cached<"cached_probe">());
  struct Case {
    const char* filter;
    spdlog::level::level_enum parent, child;
  };
  // Each row is applied in turn; the child follows the parent's rule unless it has its own, and
  // "cached_probex" matches neither.
  const Case cases[] = {
      {"", spdlog::level::err, spdlog::level::err},
      {"trace", spdlog::level::trace, spdlog::level::trace},
      {"cached_probe=debug", spdlog::level::debug, spdlog::level::debug},
      {"info,cached_probe::sub=trace", spdlog::level::info, spdlog::level::trace},
      {"cached_probe=off,cached_probe::sub=warn", spdlog::level::off, spdlog::level::warn},
      {"cached_probex=trace", spdlog::level::err, spdlog::level::err},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ASSERT_TRUE(errors::log::init(c.filter));
    EXPECT_EQ(parent->level(), c.parent);
    EXPECT_EQ(child->level(), c.child);
  }
  // Leaves the default filter in place for the tests that follow.
  ASSERT_TRUE(errors::log::init(""));
}

// Runs a shell command; returns its exit status and what it wrote.
std::pair<int, std::string> run_command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, out};
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  // -1 stands for a command that did not exit normally, e.g. one ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs the probe with a given environment and returns what it wrote to stderr.
std::string run_probe(const std::string& env) {
  // 2>&1 merges standard error into the pipe that popen reads.
  return run_command("env -u ORLUND_LIB_BACKTRACE -u ORLUND_BACKTRACE " + env + " " + ERRORS_REPORT_PROBE +
                     " 2>&1")
      .second;
}

TEST(Report, WholeTextWithoutBacktrace) {
  const std::string want =
      "Error (src/probe.cpp:42): recording stopped\n"
      "Caused by: writing frame 12\n"
      "Caused by: disk unplugged\n"
      "backtrace:\n"
      "\n";
  // No variable set, ORLUND_LIB_BACKTRACE=0 overriding ORLUND_BACKTRACE=1, and ORLUND_BACKTRACE=0
  // all leave backtraces off.
  for (const char* env : {"", "ORLUND_LIB_BACKTRACE=0 ORLUND_BACKTRACE=1", "ORLUND_BACKTRACE=0"}) {
    EXPECT_EQ(run_probe(env), want) << env;
  }
}

TEST(Report, BacktraceFollowsWhenEnabled) {
  // "yes" enables too, since any value but "0" does.
  for (const char* env : {"ORLUND_BACKTRACE=1", "ORLUND_LIB_BACKTRACE=1 ORLUND_BACKTRACE=0",
                          "ORLUND_LIB_BACKTRACE=yes"}) {
    std::string out = run_probe(env);
    auto at = out.find("backtrace:\n");
    ASSERT_NE(at, std::string::npos) << env;
    // 11 is the length of "backtrace:" plus its newline.
    std::string bt = out.substr(at + 11);
    EXPECT_NE(bt.find("main"), std::string::npos) << env << "\n" << out;
  }
}

// Runs the thread probe in `mode`; standard error and output together.
std::pair<int, std::string> run_thread_probe(const std::string& mode) {
  // A probe that failed to exit is ended after 30 s, with status 124.
  return run_command("timeout 30 env -u ORLUND_LIB_BACKTRACE -u ORLUND_BACKTRACE " +
                     std::string(ERRORS_THREAD_PROBE) + " " + mode + " 2>&1");
}

TEST(RunThreadAndReport, ExitOnErrorEndsTheProcessWithoutWaitingForOthers) {
  // Main waits for a thread that never ends: only the report's exit ends it.
  auto [status, out] = run_thread_probe("exit");
  // Status 1 comes from exit_now in run_thread_and_report.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out,
            "Error (src/start.cpp:7): stream ended\n"
            "Caused by: encoder gone\n"
            "backtrace:\n"
            "\n");
}

TEST(RunThreadAndReport, WithoutExitOnlyTheThreadEnds) {
  auto [status, out] = run_thread_probe("continue");
  // Status 0 and the line printed after the report show that main went on after the thread ended.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "Error (src/start.cpp:9): tracker failed\n"
            "backtrace:\n"
            "\n"
            "main went on\n");
}

TEST(RunThreadAndReport, QuietAndNoExitDuringShutdown) {
  auto [status, out] = run_thread_probe("shutdown");
  EXPECT_EQ(status, 0);
  // During shutdown neither the report nor the exit happens.
  EXPECT_EQ(out, "main went on\n");
}

}  // namespace

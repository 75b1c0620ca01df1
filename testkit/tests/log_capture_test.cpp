/*
 * Checks LogCapture against named loggers. A capture records formatted lines only from its
 * targets, at or above the level it is given, and gives each line of a multi-line message its own
 * entry. It can clear or take its record, and several targets share one list in writing order.
 * When it goes out of scope, each logger gets back its level and the capture's sink is removed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/log.hpp"
#include "testkit/log_capture.hpp"

namespace testkit {
namespace {

TEST(LogCapture, RecordsOneTargetFromItsLevelUpAndRestoresTheLevel) {
  auto log = errors::log::get("testkit_probe");
  const auto before = log->level();
  {
    LogCapture capture("testkit_probe", spdlog::level::debug, "%l %v");
    // Trace is below the debug level given to the capture, so it is not recorded; the other
    // target's error two lines down is absent because that logger is not a target.
    log->trace("not recorded");
    log->debug("a {}", 1);
    errors::log::get("testkit_other")->error("another target");
    log->error("b");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"debug a 1", "error b"}));
    capture.clear();
    log->info("c");
    EXPECT_EQ(capture.text(), "info c\n");
    // A message of several lines, one of them empty, gives each its own.
    log->warn("d\n\ne");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info c", "warning d", "", "e"}));
  }
  EXPECT_EQ(log->level(), before);
  // Nothing is left attached.
  LogCapture again("testkit_probe");
  EXPECT_EQ(again.lines(), std::vector<std::string>{});
}

TEST(LogCapture, SeveralTargetsShareOneListInWritingOrderAndTakeEmptiesIt) {
  auto low = errors::log::get("testkit_probe::low"), high = errors::log::get("testkit_probe::high");
  const auto low_before = low->level(), high_before = high->level();
  {
    LogCapture capture({"testkit_probe::low", "testkit_probe::high"}, spdlog::level::info,
                       kLevelAndMessage);
    low->debug("below the level");
    low->info("one");
    high->warn("two");
    low->error("three");
    EXPECT_EQ(capture.take(), (std::vector<std::string>{"info one", "warning two", "error three"}));
    EXPECT_EQ(capture.take(), std::vector<std::string>{});
    high->info("four");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"info four"});
    EXPECT_EQ(capture.take(), std::vector<std::string>{"info four"});
  }
  EXPECT_EQ(low->level(), low_before);
  EXPECT_EQ(high->level(), high_before);
  // Comparing the sink count with an untouched logger shows that the capture removed the sink it
  // had added to each target.
  EXPECT_EQ(low->sinks().size(), errors::log::get("testkit_other")->sinks().size());
}

}  // namespace
}  // namespace testkit

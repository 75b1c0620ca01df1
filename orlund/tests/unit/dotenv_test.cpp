/*
 * Checks three things case by case. First, the dotenv line grammar. Second, apply, which loads a
 * text into the process environment without replacing variables that are already set, and stops at
 * the first bad line or at a line limit. Third, find, which looks upward from a folder for the
 * nearest regular file named .env. The apply tests set and unset real environment variables, so
 * their fixture removes its names after each test.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "orlund/dotenv.hpp"

namespace {

namespace dotenv = orlund::dotenv;

// nullopt: a bad line; "": blank or comment is given as {"", ""}.
struct LineCase {
  std::string line;
  std::optional<dotenv::Assignment> want;
};

// An Assignment with an empty name is never parsed (the "=v" case is bad), so it can serve as the
// marker for Blank.
const dotenv::Assignment kBlank{"", ""};

TEST(Dotenv, LineGrammar) {
  // "export" counts only when whitespace follows it, and no space may sit on either side of '='.
  // An unquoted value ends at whitespace, after which only a comment may follow. Single quotes
  // keep everything literally. A backslash escapes quotes, $ and backslash, and outside quotes
  // also a space; any other escape, such as \n or \x, or a trailing backslash makes the line bad.
  // Quoted and bare pieces join, "$HOME" is kept as written, a trailing CR is dropped, and invalid
  // UTF-8 or a NUL byte makes the line bad.
  const std::vector<LineCase> cases{
      {"", kBlank},
      {" \t ", kBlank},
      {"# a comment = 'x", kBlank},
      {"   #indented comment", kBlank},
      {"\r", kBlank},
      {"A=1", dotenv::Assignment{"A", "1"}},
      {"  A=1", dotenv::Assignment{"A", "1"}},
      {"export A=1", dotenv::Assignment{"A", "1"}},
      {"export\t  A=1", dotenv::Assignment{"A", "1"}},
      {"export=1", dotenv::Assignment{"export", "1"}},
      {"exportA=1", dotenv::Assignment{"exportA", "1"}},
      {"_a9=v", dotenv::Assignment{"_a9", "v"}},
      {"A=", dotenv::Assignment{"A", ""}},
      {"A=x\r", dotenv::Assignment{"A", "x"}},
      {"A=x   ", dotenv::Assignment{"A", "x"}},
      {"A=x # comment", dotenv::Assignment{"A", "x"}},
      {"A=x#y", dotenv::Assignment{"A", "x#y"}},
      {"A=$HOME", dotenv::Assignment{"A", "$HOME"}},
      {"A=caf\xc3\xa9", dotenv::Assignment{"A", "caf\xc3\xa9"}},
      {"A='x y # z'", dotenv::Assignment{"A", "x y # z"}},
      {"A='a\\b\"'", dotenv::Assignment{"A", "a\\b\""}},
      {"A=\"x\\\"y\\\\z\\$w 'q'\"", dotenv::Assignment{"A", "x\"y\\z$w 'q'"}},
      {"A=\"\"", dotenv::Assignment{"A", ""}},
      {"A=a\\ b\\'\\\"\\$\\\\", dotenv::Assignment{"A", "a b'\"$\\"}},
      {"A=ab'c d'\"e\"f", dotenv::Assignment{"A", "abc def"}},
      {"A='x' # after quotes", dotenv::Assignment{"A", "x"}},
      {"9A=v", std::nullopt},
      {"A-B=v", std::nullopt},
      {"A =v", std::nullopt},
      {"A", std::nullopt},
      {"export A", std::nullopt},
      {"export", std::nullopt},
      {"=v", std::nullopt},
      {"A= x", std::nullopt},
      {"A=x y", std::nullopt},
      {"A='x", std::nullopt},
      {"A=\"x", std::nullopt},
      {"A=\"a\\nb\"", std::nullopt},
      {"A=a\\x", std::nullopt},
      {"A=a\\", std::nullopt},
      {"A=\xff", std::nullopt},
      {std::string("A=a\0b", 5), std::nullopt},
  };
  // A want of nullopt expects BadLine, kBlank expects Blank, and anything else expects an
  // Assignment equal to it.
  for (const auto& c : cases) {
    dotenv::Line got = dotenv::parse_line(c.line);
    if (!c.want) {
      EXPECT_TRUE(std::holds_alternative<dotenv::BadLine>(got)) << c.line;
    } else if (*c.want == kBlank) {
      EXPECT_TRUE(std::holds_alternative<dotenv::Blank>(got)) << c.line;
    } else {
      const auto* a = std::get_if<dotenv::Assignment>(&got);
      ASSERT_NE(a, nullptr) << c.line;
      EXPECT_EQ(*a, *c.want) << c.line;
    }
  }
}

// Keeps "unset" (nullopt) apart from "set to empty", which the empty-value test relies on.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

class DotenvApply : public ::testing::Test {
 protected:
  // Unsets after each test, so values from one test's apply never count as already set in the
  // next.
  void TearDown() override {
    for (const char* n : kNames) ::unsetenv(n);
  }
  static constexpr const char* kNames[] = {"ORLUND_T_A", "ORLUND_T_B", "ORLUND_T_C",
                                           "ORLUND_T_D", "ORLUND_T_E", "ORLUND_T_F"};
};

TEST_F(DotenvApply, SetsOnlyUnsetVariablesAndStopsAtTheFirstBadLine) {
  ::setenv("ORLUND_T_B", "from the environment", 1);
  ::setenv("ORLUND_T_E", "\xff\xfe", 1);  // not text: the file's value replaces it
  // Seven lines are taken and the bad eighth stops loading. The count includes the blank line, the
  // comment and the second A line; that line changes nothing because line one already set A, with
  // its CR dropped. B keeps its outside value, E is replaced because its old value is not valid
  // text, and D, after the bad line, is never set.
  std::size_t taken = dotenv::apply(
      "ORLUND_T_A=1\r\n"
      "ORLUND_T_B='from the file'\n"
      "\n"
      "# comment\n"
      "export ORLUND_T_E=text\n"
      "ORLUND_T_A=second\n"
      "ORLUND_T_C=\"3 3\"\n"
      "not an assignment\n"
      "ORLUND_T_D=4\n");
  EXPECT_EQ(taken, 7u);
  EXPECT_EQ(env("ORLUND_T_A"), "1");
  EXPECT_EQ(env("ORLUND_T_B"), "from the environment");
  EXPECT_EQ(env("ORLUND_T_C"), "3 3");
  EXPECT_EQ(env("ORLUND_T_D"), std::nullopt);
  EXPECT_EQ(env("ORLUND_T_E"), "text");
}

TEST_F(DotenvApply, LastLineWithoutLineEndAndEmptyValue) {
  // A final line with no newline still counts, and an empty value sets the variable to the empty
  // string.
  EXPECT_EQ(dotenv::apply("ORLUND_T_F="), 1u);
  EXPECT_EQ(env("ORLUND_T_F"), "");
  // An empty text has no lines, so nothing is taken.
  EXPECT_EQ(dotenv::apply(""), 0u);
}

// The input that took 26 seconds: 80,000 lines of new names, each of which
// makes the environment longer for every later one. Loading stops after
// kMaxLines lines, as at a bad line.
TEST_F(DotenvApply, ManyNamesStopAtTheLineLimit) {
  std::string text;
  for (int i = 0; i < 80'000; ++i) text += "ORLUND_T_MANY" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  // The checks show the limit falls between names 999 and 1000, so a thousand lines are taken.
  EXPECT_EQ(dotenv::apply(text), dotenv::kMaxLines);
  EXPECT_EQ(env("ORLUND_T_MANY0"), "0");
  EXPECT_EQ(env("ORLUND_T_MANY999"), "999");
  EXPECT_EQ(env("ORLUND_T_MANY1000"), std::nullopt);
  // TearDown knows only kNames, so these thousand variables are removed here.
  for (int i = 0; i < 1000; ++i) ::unsetenv(("ORLUND_T_MANY" + std::to_string(i)).c_str());
}

TEST(DotenvFind, NearestFolderUpwardsAndOnlyFiles) {
  namespace fs = std::filesystem;
  // The process id keeps this folder apart from other runs; any leftover copy is removed first.
  fs::path root = fs::temp_directory_path() / ("orlund-dotenv-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a/b/c");
  std::ofstream(root / ".env") << "";
  std::ofstream(root / "a/.env") << "X=1\n";
  // This .env folder sits between c and a, so finding a/.env from c shows that find passes over
  // it.
  fs::create_directories(root / "a/b/.env");  // a folder of that name is not the file

  EXPECT_EQ(dotenv::find(root / "a/b/c"), root / "a/.env");
  // The start folder itself is checked first.
  EXPECT_EQ(dotenv::find(root / "a"), root / "a/.env");
  fs::remove(root / "a/.env");
  // With a/.env gone the search goes on up to root, whose .env is found even though it is empty.
  EXPECT_EQ(dotenv::find(root / "a/b/c"), root / ".env");
  fs::remove_all(root);
}

}  // namespace

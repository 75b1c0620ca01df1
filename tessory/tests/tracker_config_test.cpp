/*
 * Tests get_tracker_config, which loads the tracker configuration from the path given under the
 * tracker_config option, and tracker_config_arg, which declares that option. Each fixture test
 * runs in a fresh temporary directory that is also the working directory. It writes the files it
 * needs and compares one outcome string per path: either the loaded configuration rendered back to
 * YAML, or the error class followed by its display text. Without the option the default
 * configuration comes back and no file is read, and I/O failures keep the operating system error
 * as their cause.
 */
#include "tessory/tracker_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace st = shared_types;

namespace {

// YAML of the default configuration; files meant to load as the default are written from it and
// outcomes are compared with it, so the tests hold whatever the defaults are.
const std::string kDefaultYaml = st::ImPtDetectCfg{}.to_yaml_string();

// A scratch directory that is also the working directory, so that relative
// paths are tried as the program would try them.
class TrackerConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // The process id keeps concurrent runs of the suite apart, and remove_all clears anything left
    // by an earlier run that had the same id.
    dir_ = fs::temp_directory_path() / ("tracker_config_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The working directory is process-wide, so TearDown must restore old_cwd_ before it removes
    // the directory.
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  static void write(const fs::path& p, const std::string& bytes) {
    // absolute() gives a bare file name such as "default.yaml" a real parent directory to create,
    // where the relative path's parent would be empty.
    fs::create_directories(fs::absolute(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string outcome(const tessory::ParsedOptions& parsed) {
    auto r = tessory::get_tracker_config(parsed);
    if (r) return "config:" + r->to_yaml_string();
    // Only IoError gets its own prefix; every other kind shares "other: " and is told apart by its
    // display text.
    return std::string(r.error().kind() == tessory::ImTrackerError::Kind::IoError ? "IoError: " : "other: ") +
           r.error().display();
  }
  // The key is the option's parser name, "tracker_config", not its long name with a hyphen.
  static tessory::ParsedOptions given(const std::string& path) { return {{"tracker_config", path}}; }

  fs::path old_cwd_;
  fs::path dir_;
};

TEST(TrackerConfigArg, OneTextOption) {
  const auto defs = tessory::tracker_config_arg();
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].long_name, "tracker-config");
  EXPECT_EQ(defs[0].parser_name, "tracker_config");
  EXPECT_EQ(defs[0].help, "Filename of .yaml file with tracker configuration.");
}

TEST_F(TrackerConfig, WithoutTheOptionTheDefaultIsUsedAndNothingIsRead) {
  write("tracker_config", "not: [a configuration");  // a file named like the option stays unread
  EXPECT_EQ(outcome({}), "config:" + kDefaultYaml);
  EXPECT_EQ(outcome({{"camera_name", "cam"}}), "config:" + kDefaultYaml);
}

TEST_F(TrackerConfig, Outcomes) {
  st::ImPtDetectCfg circle;
  circle.valid_region = st::Shape::circle({320, 240, 200});
  std::string misspelt = kDefaultYaml;
  // Renaming the first "alpha:" key keeps the text valid YAML but leaves a required field missing.
  misspelt.replace(misspelt.find("alpha:"), 6, "alpah:");
  write("default.yaml", kDefaultYaml);
  write("sub/circle.yaml", circle.to_yaml_string());
  write("~/tilde.yaml", circle.to_yaml_string());
  write("misspelt.yaml", misspelt);
  // Byte 0xE9 on its own is not valid UTF-8, so reading the file fails as an I/O error before any
  // YAML is parsed.
  write("latin1.yaml", kDefaultYaml + "\n# caf\xe9");
  // Two concatenated documents are valid YAML but are rejected as more than one document.
  write("two.yaml", kDefaultYaml + "\n" + kDefaultYaml);
  fs::create_directories("a_directory");

  struct Case {
    std::string path;
    std::string outcome;
  };
  const Case cases[] = {
      {"default.yaml", "config:" + kDefaultYaml},
      {(dir_ / "default.yaml").string(), "config:" + kDefaultYaml},
      {"sub/circle.yaml", "config:" + circle.to_yaml_string()},
      // "~" is a directory name like any other.
      {"~/tilde.yaml", "config:" + circle.to_yaml_string()},
      {"missing.yaml", "IoError: No such file or directory (os error 2)"},
      {"", "IoError: No such file or directory (os error 2)"},
      {"a_directory", "IoError: Is a directory (os error 21)"},
      {"latin1.yaml", "IoError: Invalid or incomplete multibyte or wide character (os error 84)"},
      {"misspelt.yaml", "other: ParseYAMLError(missing field `alpha` at line 2 column 1)"},
      {"two.yaml",
       "other: ParseYAMLError(deserializing from YAML containing more than one document is not supported)"},
  };
  // The path streamed after the check names the failing case.
  for (const Case& c : cases) EXPECT_EQ(outcome(given(c.path)), c.outcome) << c.path;
}

TEST_F(TrackerConfig, IoErrorKeepsTheOperatingSystemErrorAsCause) {
  auto r = tessory::get_tracker_config(given("missing.yaml"));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->display(), "No such file or directory (os error 2)");
}

}  // namespace

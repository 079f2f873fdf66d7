// Reading an application's runtime configuration and its development file.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/runtime_config.h"

namespace {

using namespace clrhost;

// Reads pairs of runtime configuration files and checks which settings survive. SetUp derives the
// two paths from an assembly name, Read writes the texts and loads both files, and Properties
// gathers the result for comparison. Files stay in the tree for the length of a test, so a later
// Read can meet what an earlier one wrote. Where both files set a value the main file wins, and a
// broken file is reported on the error stream.
class RuntimeConfig : public ::testing::Test {
 protected:
  zavo_test::HostTree tree;
  std::string main_path, dev_path;

  void SetUp() override { get_runtime_config_paths(tree.Path("app/Bootstrapper.dll"), main_path, dev_path); }

  // An empty text means "do not write", not "remove": a file from an earlier Read in the same test
  // stays and is loaded again.
  runtime_config_t Read(const std::string& main_text, const std::string& dev_text = "") {
    if (!main_text.empty()) tree.File("app/Bootstrapper.runtimeconfig.json", main_text);
    if (!dev_text.empty()) tree.File("app/Bootstrapper.runtimeconfig.dev.json", dev_text);
    return runtime_config_t(main_path, dev_path);
  }

  // The configuration fills two parallel vectors, paired by index. The map makes comparison
  // independent of their order.
  static std::map<std::string, std::string> Properties(const runtime_config_t& config) {
    std::vector<std::string> keys, values;
    config.properties(keys, values);
    std::map<std::string, std::string> properties;
    for (std::size_t i = 0; i < keys.size(); ++i) properties[keys[i]] = values[i];
    return properties;
  }
};

TEST_F(RuntimeConfig, PathsSitBesideTheAssembly) {
  EXPECT_EQ(main_path, tree.Path("app/Bootstrapper.runtimeconfig.json"));
  EXPECT_EQ(dev_path, tree.Path("app/Bootstrapper.runtimeconfig.dev.json"));
}

TEST_F(RuntimeConfig, MissingFilesKeepTheDefaults) {
  const runtime_config_t config = Read("");
  EXPECT_TRUE(config.is_valid());
  EXPECT_FALSE(config.is_portable());
  EXPECT_TRUE(config.patch_roll_forward());
  EXPECT_FALSE(config.prerelease_roll_forward());
  EXPECT_TRUE(config.probe_paths().empty());
  EXPECT_TRUE(Properties(config).empty());
  // A null runtimeOptions counts as absent, and unknown keys are ignored.
  EXPECT_TRUE(Read(R"({"runtimeOptions": null, "other": 1})").is_valid());
}

TEST_F(RuntimeConfig, MainFileWinsOverTheDevelopmentFile) {
  // The main text opens with a byte order mark, which must be skipped before parsing. D is set in
  // both files, E in the development file alone, and the patch and prerelease options appear just
  // there as well.
  const runtime_config_t config = Read(
      "\xEF\xBB\xBF" R"({"runtimeOptions": {
          "configProperties": {"A": "x", "B": true, "C": 5, "D": "main"},
          "additionalProbingPaths": ["m1", "m2"],
          "framework": {"name": "Microsoft.NETCore.App", "version": "10.0.0"}}})",
      R"({"runtimeOptions": {
          "configProperties": {"D": "dev", "E": "dev"},
          "additionalProbingPaths": ["d1", "d2"],
          "applyPatches": false, "preReleaseRollForward": true,
          "framework": {"name": "Dev.App", "version": "1.0.0"}}})");
  EXPECT_TRUE(config.is_valid());
  // Values that are not strings are turned into text: true becomes "true" and 5 becomes "5".
  EXPECT_EQ(Properties(config), (std::map<std::string, std::string>{
                                    {"A", "x"}, {"B", "true"}, {"C", "5"}, {"D", "main"}, {"E", "dev"}}));
  // Probing paths are joined, not replaced, with those of the main file in front so that they are
  // searched first.
  EXPECT_EQ(config.probe_paths(), (std::vector<std::string>{"m1", "m2", "d1", "d2"}));
  EXPECT_FALSE(config.patch_roll_forward());
  EXPECT_TRUE(config.prerelease_roll_forward());
  EXPECT_TRUE(config.is_portable());
  EXPECT_EQ(config.fx_name(), "Microsoft.NETCore.App");
  EXPECT_EQ(config.fx_version(), "10.0.0");

  // A single string is accepted in place of an array. The development file of the first Read still
  // applies, which is where d1 and d2 come from, and its false for applyPatches now gives way to
  // the main file's true.
  const runtime_config_t single = Read(R"({"runtimeOptions": {"additionalProbingPaths": "m", "applyPatches": true}})");
  EXPECT_EQ(single.probe_paths(), (std::vector<std::string>{"m", "d1", "d2"}));
  EXPECT_TRUE(single.patch_roll_forward());
}

TEST_F(RuntimeConfig, BrokenFilesAreReportedAndKeepWhatWasRead) {
  struct Case {
    std::string text;
    bool portable;
    std::string fx_name;
    bool has_property;
  };
  // What was read before the fault is kept. A framework without a version still leaves its name
  // and marks the application portable, and property A survives the wrongly typed applyPatches
  // after it.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"runtimeOptions": {"framework": {"name": "N"}}})", true, "N", false},
           {R"({"runtimeOptions": {"configProperties": {"A": "x"}, "applyPatches": "yes"}})", false, "", true},
           {R"([1, 2])", false, "", false},
           {R"({"runtimeOptions": 5})", false, "", false},
           {R"({"runtimeOptions": {)", false, "", false},
           {"\xEF{}", false, "", false},
       }) {
    zavo_test::CaptureStderr errors;
    const runtime_config_t config = Read(c.text);
    EXPECT_FALSE(config.is_valid()) << c.text;
    EXPECT_EQ(config.is_portable(), c.portable) << c.text;
    EXPECT_EQ(config.fx_name(), c.fx_name) << c.text;
    EXPECT_EQ(Properties(config).count("A"), c.has_property ? 1u : 0u) << c.text;
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // the parser's own wording after it is left open.
    EXPECT_EQ(errors.Text().rfind("A JSON parsing exception occurred in [" + main_path + "]: ", 0), 0u)
        << errors.Text();
  }
}

TEST_F(RuntimeConfig, BrokenDevelopmentFileStillReadsTheMainFile) {
  zavo_test::CaptureStderr errors;
  // The number in the probing paths breaks the development file. That costs a message but not
  // validity, since is_valid speaks for the main file.
  const runtime_config_t config =
      Read(R"({"runtimeOptions": {"applyPatches": false}})", R"({"runtimeOptions": {"additionalProbingPaths": [1]}})");
  EXPECT_TRUE(config.is_valid());
  EXPECT_FALSE(config.patch_roll_forward());
  EXPECT_NE(errors.Text().find(dev_path), std::string::npos);
}

}  // namespace

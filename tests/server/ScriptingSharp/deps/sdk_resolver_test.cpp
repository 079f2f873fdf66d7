// Finding an SDK: a global.json in the working directory or a parent, else
// the newest installed version; and the same against this machine's install.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/sdk_resolver.h"

namespace {

using namespace clrhost;

// Checks how an SDK directory is chosen, first from a version pinned by global.json and otherwise
// by taking the newest installed one. FromWorkingDir really moves the process into the fixture
// tree, because the search begins at the current directory and climbs. The previous directory is
// therefore saved at construction and restored in TearDown. The last test leaves the fixture aside
// and reads the machine's own installation.
class SdkResolution : public ::testing::Test {
 protected:
  zavo_test::HostTree tree;
  std::filesystem::path previous = std::filesystem::current_path();

  // The working directory belongs to the whole process, so leaving it changed would affect the
  // tests that follow.
  void TearDown() override { std::filesystem::current_path(previous); }

  std::string FromWorkingDir(const std::string& cwd) {
    std::filesystem::current_path(tree.Dir(cwd));
    std::string out;
    const bool found = resolve_sdk_from_working_dir(tree.Path("dotnet"), out);
    // The return value and the output must agree: found exactly when a path was written.
    EXPECT_EQ(found, !out.empty());
    return out;
  }
  std::string Sdk(const std::string& version) { return tree.Path("dotnet/sdk/" + version); }
};

TEST_F(SdkResolution, NewestProductionVersionWins) {
  struct Case {
    std::vector<std::string> installed;
    std::string expected;  // empty: none
  };
  // A release beats a newer prerelease, which is used when no release exists. The name 1.0.01
  // reads as version 1.0.1, but no directory is called that, so nothing is found.
  for (const Case& c : std::initializer_list<Case>{
           {{"1.0.0", "1.0.1", "2.0.0-preview1"}, "1.0.1"},
           {{"2.0.0-preview1", "2.0.0-preview2"}, "2.0.0-preview2"},
           {{"1.0.01"}, ""},
           {{"notes", "-1.-1.-1"}, ""},
           {{}, ""},
       }) {
    zavo_test::HostTree root;
    root.Dir("sdk");
    for (const std::string& v : c.installed) root.Dir("sdk/" + v);
    EXPECT_EQ(resolve_sdk_version(root.Path("sdk")), c.expected.empty() ? "" : root.Path("sdk/" + c.expected))
        << c.expected;
  }
}

TEST_F(SdkResolution, GlobalJsonInAParentPinsTheVersion) {
  for (const char* v : {"1.0.0", "2.0.0", "3.0.0"}) tree.Dir("dotnet/sdk/" + std::string(v));
  tree.File("srv/app/global.json", R"({"sdk": {"version": "1.0.0"}})");
  tree.File("srv/global.json", R"({"sdk": {"version": "2.0.0"}})");
  // The sub directory has no global.json, so the search climbs to srv/app and stops there; the
  // file in srv is not consulted.
  EXPECT_EQ(FromWorkingDir("srv/app/sub"), Sdk("1.0.0"));
  EXPECT_EQ(FromWorkingDir("srv"), Sdk("2.0.0"));
  EXPECT_EQ(FromWorkingDir("elsewhere"), Sdk("3.0.0"));
}

TEST_F(SdkResolution, UnusableGlobalJsonFallsBackToTheNewest) {
  for (const char* v : {"1.0.0", "3.0.0"}) tree.Dir("dotnet/sdk/" + std::string(v));
  // This directory exists so that the cases with ".." would find something if such a version were
  // joined to the SDK path; the expected 3.0.0 shows that it is not.
  tree.Dir("outside/1.0.0");
  struct Case {
    std::string json;
    bool error_line;
  };
  // A message is due when the JSON is broken or a value has the wrong type. A well-formed file
  // whose version is missing, not installed or not a plain version falls back silently.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"sdk": {"version": "9.9.9"}})", false},
           {R"({"sdk": "1.0.0"})", true},
           {R"({"sdk": null})", false},
           {R"({"sdk": {}})", false},
           {R"({"sdk": {"version": "../../outside/1.0.0"}})", false},
           {R"({"sdk": {"version": "/tmp"}})", false},
           {R"({"sdk": {"version": "1.0.0-x/../../../outside/1.0.0"}})", false},
           {R"({"sdk": {"version": 1}})", true},
           {R"({"sdk": )", true},
       }) {
    tree.File("work/global.json", c.json);
    zavo_test::CaptureStderr errors;
    EXPECT_EQ(FromWorkingDir("work"), Sdk("3.0.0")) << c.json;
    EXPECT_EQ(errors.Text().find("A JSON parsing exception occurred in [" + tree.Path("work/global.json") + "]") !=
                  std::string::npos,
              c.error_line)
        << c.json << errors.Text();
  }
  // A good pin in the same place is honoured, so the fallbacks above were due to the contents and
  // not to the file being overlooked.
  tree.File("work/global.json", R"({"sdk": {"version": "1.0.0"}})");
  EXPECT_EQ(FromWorkingDir("work"), Sdk("1.0.0"));
}

TEST_F(SdkResolution, NoInstallationGivesNothing) { EXPECT_EQ(FromWorkingDir("work"), ""); }

// This machine's installation, read only: whatever its versions, the newest
// SDK found is one of its sdk/ directories and carries the SDK's own
// runtime configuration.
TEST(InstalledDotnet, NewestSdkIsFound) {
  std::string dotnet = "/usr/bin/dotnet";
  // The command is commonly a link, and the sdk directory lies beside its target, so the link is
  // followed before the directory is taken.
  ASSERT_TRUE(realpath_in_place(dotnet)) << "no dotnet installed";
  const std::string root = get_directory(dotnet);
  const std::string sdk = resolve_sdk_version(root + "/sdk");
  ASSERT_FALSE(sdk.empty());
  EXPECT_EQ(get_directory(sdk), root + "/sdk");
  EXPECT_TRUE(file_exists(sdk + "/dotnet.runtimeconfig.json"));
}

}  // namespace

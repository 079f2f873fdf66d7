// Versions, their order, and the framework and package roll-forward searches
// on fixture installations.

#include <gtest/gtest.h>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/fx_ver.h"
#include "server/ScriptingSharp/deps/runtime_config.h"

namespace {

using namespace clrhost;

// Tests version parsing and ordering, then the directory searches built on them. The fixture
// writes a runtime configuration, loads it and asks resolve_fx_dir for a framework directory;
// package searches are called directly with a parsed version. Installed versions are bare
// directories, because the searches go by their names. The ordering rules matter throughout, since
// a search picks its winner by comparing versions.
TEST(FrameworkVersion, ParsesAndWritesBack) {
  struct Case {
    std::string text;
    bool production_only;
    bool ok;
    std::string written;  // as_string of the result
    std::string prerelease, build;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1.1.0", true, true, "1.1.0", "", ""},
           {"01.1.0", true, true, "1.1.0", "", ""},
           {"1.1", false, false, "", "", ""},
           {"1.1.", false, false, "", "", ""},
           {"1.2.", false, false, "", "", ""},
           {"1.2.-x", false, false, "", "", ""},
           {"a.1.0", false, false, "", "", ""},
           {"1.a.0", false, false, "", "", ""},
           {"-1.1.0", false, false, "", "", ""},
           {"1.1.0-preview1+abc", false, true, "1.1.0-preview1+abc", "-preview1", "abc"},
           {"1.1.0-preview1+abc", true, false, "", "", ""},
           {"1.2.3.4", false, true, "1.2.3.4", ".4", ""},
           {"1.2.3+b", false, true, "1.2.3+b", "", "b"},
           {"99999999999999999999.0.0", false, false, "", "", ""},
       }) {
    // The odd starting value 7.7.7 reveals whether a failed parse has touched its output.
    fx_version_t version(7, 7, 7);
    EXPECT_EQ(fx_version_t::parse(c.text, version, c.production_only), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(version, fx_version_t(7, 7, 7)) << c.text << " changed the version on failure";
      continue;
    }
    EXPECT_EQ(version.as_string(), c.written) << c.text;
    EXPECT_EQ(version.prerelease, c.prerelease) << c.text;
    EXPECT_EQ(version.build, c.build) << c.text;
  }
  // A default version has -1 in its three numbers and so sorts below 0.0.0, which lets a search
  // start from it and accept whatever it finds.
  EXPECT_EQ(fx_version_t().as_string(), "-1.-1.-1");
  EXPECT_EQ(fx_version_t(1, 1, 0).patch_pattern(), "1.1.*");
  // The label is dropped from the pattern: 1.1.0-beta searches for "1.1.0-*", so other labels of
  // the same version match too.
  EXPECT_EQ(fx_version_t(1, 1, 0, "-beta").prerelease_pattern(), "1.1.0-*");
}

TEST(FrameworkVersion, Orders) {
  const auto v = [](const std::string& text) {
    fx_version_t version;
    EXPECT_TRUE(fx_version_t::parse(text, version, false)) << text;
    return version;
  };
  // Each row is strictly less than the next.
  const std::vector<std::string> ascending = {"0.9.9",          "1.0.0-beta",  "1.0.0-beta10", "1.0.0-beta2",
                                              "1.0.0-beta9",    "1.0.0-rc1",   "1.0.0",        "1.0.0+b",
                                              "1.0.0+c",        "1.0.1",       "1.1.0",        "2.0.0"};
  // Checking neighbours in both directions covers the chain. Labels compare as text, so beta10
  // comes before beta2 because '1' is less than '2'. A labelled version precedes its release, and
  // build text breaks the remaining tie.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  EXPECT_EQ(v("01.0.0"), v("1.0.0"));
  EXPECT_GT(v("0.0.0"), fx_version_t());
}

class FrameworkResolution : public ::testing::Test {
 protected:
  zavo_test::HostTree tree;

  std::string Config(const std::string& runtime_options) {
    return tree.File("app/app.runtimeconfig.json", "{\"runtimeOptions\": " + runtime_options + "}");
  }
  // The development file none.json is not created, so the options passed in are the sole source of
  // settings.
  std::string Resolve(const std::string& runtime_options, const std::string& specified = "",
                      host_mode_t mode = host_mode_t::muxer) {
    const runtime_config_t config(Config(runtime_options), tree.Path("app/none.json"));
    return resolve_fx_dir(mode, tree.Path("dotnet"), config, specified);
  }
  std::string Fx(const std::string& version) { return tree.Path("dotnet/shared/FX/" + version); }
};

TEST_F(FrameworkResolution, ReleaseRollsForwardToTheNewestPatch) {
  // For a request of 1.1.0 the winner is 1.1.2: 1.2.0 has another minor number, 1.1.3-preview is
  // not a release, and 1.1.x and notes.txt are not versions.
  for (const char* v : {"1.1.0", "1.1.2", "1.2.0", "1.1.3-preview", "1.1.x", "notes.txt"}) tree.Dir("dotnet/shared/FX/" + std::string(v));
  const std::string fx = R"({"name": "FX", "version": "1.1.0"})";
  EXPECT_EQ(Resolve(R"({"framework": )" + fx + "}"), Fx("1.1.2"));
  EXPECT_EQ(Resolve(R"({"applyPatches": false, "framework": )" + fx + "}"), Fx("1.1.0"));
  // Written as configured, even when not installed.
  EXPECT_EQ(Resolve(R"({"applyPatches": false, "framework": {"name": "FX", "version": "01.1.9"}})"), Fx("01.1.9"));
  // Never below the configured version, even when nothing newer exists.
  EXPECT_EQ(Resolve(R"({"framework": {"name": "FX", "version": "1.3.0"}})"), Fx("1.3.0"));
}

TEST_F(FrameworkResolution, SpecifiedVersionIsTakenAsItIs) {
  tree.Dir("dotnet/shared/FX/1.0.5");
  // 1.0.4 is returned although 1.0.5 alone is installed: a specified version replaces the
  // configured one and is neither rolled forward nor checked for existence.
  EXPECT_EQ(Resolve(R"({"framework": {"name": "FX", "version": "1.0.0"}})", "1.0.4"), Fx("1.0.4"));
  // In split_fx mode the given directory is itself the framework directory, so name and version
  // play no part, as the null options below confirm.
  EXPECT_EQ(Resolve(R"({"framework": {"name": "FX", "version": "1.0.0"}})", "", host_mode_t::split_fx),
            tree.Path("dotnet"));
  EXPECT_EQ(Resolve("null", "", host_mode_t::split_fx), tree.Path("dotnet"));
}

TEST_F(FrameworkResolution, PrereleaseRollsToTheLeastNewerPrerelease) {
  // From preview1 the least newer prerelease of 2.0.0 is preview2. The release 2.0.0 and the label
  // on 2.0.1 are not candidates, though both are newer.
  for (const char* v : {"2.0.0-preview3", "2.0.0-preview2", "2.0.0", "2.0.1-preview1"}) tree.Dir("dotnet/shared/FX/" + std::string(v));
  const std::string options = R"({"framework": {"name": "FX", "version": "2.0.0-preview1"}})";
  EXPECT_EQ(Resolve(options), Fx("2.0.0-preview2"));
  // Once the exact version is installed it is the least match, and the search stays on it.
  tree.Dir("dotnet/shared/FX/2.0.0-preview1");
  EXPECT_EQ(Resolve(options), Fx("2.0.0-preview1"));
}

// Name and version become parts of a path, so a value with separators or dot names has to give an
// empty result instead of leading out of the shared directory.
TEST_F(FrameworkResolution, UnusableNamesAndVersionsResolveNothing) {
  tree.Dir("dotnet/shared/FX/1.0.0");
  zavo_test::CaptureStderr errors;
  for (const char* options : {
           R"({"framework": {"name": "FX", "version": "1.0"}})",
           R"({"framework": {"name": "FX", "version": "1.0.0-x/../../../etc"}})",
           R"({"framework": {"name": "..", "version": "1.0.0"}})",
           R"({"framework": {"name": "../FX", "version": "1.0.0"}})",
           R"({"framework": {"name": ".", "version": "1.0.0"}})",
       }) {
    EXPECT_EQ(Resolve(options), "") << options;
  }
  // The same check holds for a version passed in by the caller, even when the configured one is
  // good.
  EXPECT_EQ(Resolve(R"({"framework": {"name": "FX", "version": "1.0.0"}})", "1.0.0/../../.."), "");
  EXPECT_NE(errors.Text().find("The specified framework version '1.0' could not be parsed\n"), std::string::npos)
      << errors.Text();
  EXPECT_NE(errors.Text().find("The specified framework version '1.0.0/../../..' could not be parsed\n"),
            std::string::npos);
}

TEST(PackageRollForward, PatchAndPrereleaseSearches) {
  zavo_test::HostTree tree;
  for (const char* v : {"1.0.0", "1.0.3-x", "1.0.0-beta2", "1.0.0-rc1", "1.1.5"}) tree.Dir("pkg/" + std::string(v));
  std::string out;
  // The newest 1.0.* release is 1.0.0, below the requested 1.0.1, so the request comes back
  // unchanged. The labelled 1.0.3-x does not count.
  find_patch_roll_forward(tree.Path("pkg"), fx_version_t(1, 0, 1), out);
  EXPECT_EQ(out, "1.0.1");
  find_patch_roll_forward(tree.Path("pkg"), fx_version_t(1, 0, 0), out);
  EXPECT_EQ(out, "1.0.0");
  find_patch_roll_forward(tree.Path("pkg"), fx_version_t(1, 1, 0), out);
  EXPECT_EQ(out, "1.1.5");
  // Packages go to the greatest label, rc1 over beta2, whereas the framework search above takes
  // the least newer one.
  find_prerelease_roll_forward(tree.Path("pkg"), fx_version_t(1, 0, 0, "-beta1"), out);
  EXPECT_EQ(out, "1.0.0-rc1");
  // Without a directory to list, the output is the requested version, and the rc1 left in out is
  // overwritten.
  find_prerelease_roll_forward(tree.Path("missing"), fx_version_t(1, 0, 0, "-beta1"), out);
  EXPECT_EQ(out, "1.0.0-beta1");
}

}  // namespace

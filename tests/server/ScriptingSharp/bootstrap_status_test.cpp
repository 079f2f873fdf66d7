// The statuses and console lines of the runtime start when it stops before
// any runtime is loaded: each case runs the start in a fixture server
// directory of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "server/CaptureStdout.h"
#include "server/ScopedEnv.h"
#include "server/ScriptingSharp/RuntimeBootstrap.h"
#include "server/ScriptingSharp/deps/HostFixture.h"

namespace {

namespace fs = std::filesystem;
using zavo_test::ScopedEnv;

// The failed search writes this and nothing else to standard error, so its case compares the whole
// text, closing newline included.
constexpr char kNoCoreClr[] =
    "Could not resolve CoreCLR path. For more details, enable tracing by setting COREHOST_TRACE environment "
    "variable to 1\n";

TEST(BootstrapStatus, FailuresBeforeTheRuntimeLoads) {
  struct Case {
    const char* name;
    // Writes the case's files into its own new tree, before that tree becomes the working
    // directory.
    std::function<void(const zavo_test::HostTree&)> layout;
    std::uint32_t status;
    std::string out;  // standard output
    // Compared as a prefix, so an empty string accepts any text: the two-manifest case leaves
    // standard error open.
    std::string err;  // the start of standard error
  };
  // Valid and naming no libraries, so the first case can be refused only for the number of
  // manifests. The layouts capture it by reference, and it outlives them.
  const std::string manifest_ok = R"({"runtimeTarget": "T", "targets": {"T": {}}, "libraries": {}})";
  const std::vector<Case> cases = {
      {"two manifests",
       [&](const auto& t) {
         t.File("dotnet/runtime/A.deps.json", manifest_ok);
         t.File("dotnet/runtime/B.deps.json", manifest_ok);
       },
       bridge::kMultipleManifests, "", ""},
      {"no dotnet, no runtime library", [&](const auto& t) { t.File("dotnet/runtime/Bootstrapper.dll"); },
       bridge::kCoreClrResolveFailure, "", kNoCoreClr},
      {"broken manifest",
       [&](const auto& t) {
         // An object that is never closed. The library file below keeps this case from ending like
         // the one above, where no runtime library is found.
         t.File("dotnet/runtime/Bootstrapper.deps.json", "{");
         t.File("dotnet/runtime/libcoreclr.so");
       },
       bridge::kResolverInitFailure, "", "A JSON parsing exception occurred in ["},
      {"asset missing",
       [&](const auto& t) {
         // The manifest names Gone.dll, which the layout never writes. The key "P/1" is split at
         // the slash for the message: package 'P', version '1'.
         t.File("dotnet/runtime/Bootstrapper.deps.json",
                R"({"runtimeTarget": "T", "targets": {"T": {"P/1": {"runtime": {"Gone.dll": {}}}}},
                    "libraries": {"P/1": {"type": "package", "serviceable": false, "sha512": ""}}})");
         t.File("dotnet/runtime/libcoreclr.so");
       },
       bridge::kResolverResolveFailure, "",
       "Error: assembly specified in the dependencies manifest was not found -- package: 'P', version: '1', path: "
       "'Gone.dll'\n"},
      {"runtime library does not load", [&](const auto& t) { t.File("dotnet/runtime/libcoreclr.so", "not ELF"); },
       bridge::kCoreClrBindFailure, "", "Failed to load "},
  };

  // Restored at the end of each pass, before that pass's tree goes out of scope. The checks are
  // EXPECT, not ASSERT, because an early return would leave later tests in the fixture directory.
  const auto previous = fs::current_path();
  for (const Case& c : cases) {
    zavo_test::HostTree tree;
    c.layout(tree);
    fs::current_path(tree.Path());
    // No layout puts a dotnet into bin, so an SDK installed on the machine cannot be found in
    // place of the missing one.
    ScopedEnv path("PATH", tree.Path("bin"));
    // Values from the outer environment would move the application directory away from the tree,
    // or add trace lines to the compared output.
    ScopedEnv root("BRIDGE_APP_ROOT", std::nullopt), boot("BRIDGE_BOOTSTRAP_DIR", std::nullopt);
    ScopedEnv debug("BRIDGE_DEBUG", std::nullopt), trace("COREHOST_TRACE", std::nullopt);
    zavo_test::CaptureStdout out;
    zavo_test::CaptureStderr err;
    EXPECT_EQ(bridge::BootstrapRuntime(0), c.status) << c.name;
    const std::string app_dir = tree.Path() + "/dotnet/runtime/";
    if (c.status == bridge::kMultipleManifests) {
      EXPECT_EQ(out.Text(), "Multiple dependency manifest (*.deps.json) files exist in the Bridge application "
                            "directory (" + app_dir + ").\n");
    } else if (c.status == bridge::kCoreClrResolveFailure) {
      // Searching backwards from position 0 can match only there, so this is a "starts with" test;
      // what follows "see " is left open.
      EXPECT_EQ(out.Text().rfind("This is not a published, standalone application and we are unable to locate the "
                                 ".NET Core SDK.  Please make sure that it is installed; see ",
                                 0),
                0u)
          << out.Text();
    } else {
      EXPECT_EQ(out.Text(), "") << c.name;
    }
    EXPECT_EQ(err.Text().rfind(c.err, 0), 0u) << c.name << ": " << err.Text();
    if (c.status == bridge::kCoreClrResolveFailure) {
      EXPECT_EQ(err.Text(), c.err);
    }
    if (c.status == bridge::kCoreClrBindFailure) {
      // The message names the library by its resolved path, which differs from app_dir if the
      // temporary directory is reached through a symbolic link. canonical() needs an existing
      // file, and this layout wrote one.
      EXPECT_NE(err.Text().find("Failed to bind to CoreCLR at '" + fs::canonical(app_dir + "libcoreclr.so").string() +
                                "'\n"),
                std::string::npos)
          << err.Text();
    }
    fs::current_path(previous);
  }
}

}  // namespace

namespace {

// BRIDGE_APP_ROOT, else BRIDGE_BOOTSTRAP_DIR, else dotnet/runtime/ names the
// application directory (seen here through the two-manifest refusal, which
// names it).
TEST(BootstrapStatus, ApplicationDirectoryFromTheEnvironment) {
  zavo_test::HostTree tree;
  // All three candidates hold two manifests, so whichever is chosen refuses the start and gives
  // its own name away.
  for (const char* dir : {"root", "boot", "dotnet/runtime"}) {
    tree.File(std::string(dir) + "/A.deps.json");
    tree.File(std::string(dir) + "/B.deps.json");
  }
  struct Case {
    std::optional<std::string> app_root, bootstrap_dir;
    std::string named;
  };
  const auto previous = fs::current_path();
  fs::current_path(tree.Path());
  // With both variables set the root wins, and with the root unset the bootstrap directory does.
  // Empty strings count as unset and lead to the default. A directory from the environment is
  // named as given, while the default ends in a slash.
  for (const Case& c : std::initializer_list<Case>{
           {tree.Path("root"), tree.Path("boot"), tree.Path("root")},
           {std::nullopt, tree.Path("boot"), tree.Path("boot")},
           {"", "", tree.Path() + "/dotnet/runtime/"},
       }) {
    ScopedEnv root("BRIDGE_APP_ROOT", c.app_root), boot("BRIDGE_BOOTSTRAP_DIR", c.bootstrap_dir);
    zavo_test::CaptureStdout out;
    EXPECT_EQ(bridge::BootstrapRuntime(0), bridge::kMultipleManifests);
    EXPECT_EQ(out.Text(), "Multiple dependency manifest (*.deps.json) files exist in the Bridge application directory (" +
                              c.named + ").\n");
  }
  fs::current_path(previous);
}

}  // namespace

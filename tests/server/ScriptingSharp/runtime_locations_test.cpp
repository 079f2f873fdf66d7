// Where the runtime start looks for dotnet and for the package cache.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "server/ScopedEnv.h"
#include "server/ScriptingSharp/RuntimeBootstrap.h"
#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace {

using zavo_test::ScopedEnv;

TEST(RuntimeLocations, PathIsSearchedInOrderForAnExecutableDotnet) {
  zavo_test::HostTree tree;
  const std::string plain = tree.File("plain/dotnet", "#!/bin/sh\n");
  const std::string exec = tree.File("exec/dotnet", "#!/bin/sh\n");
  // The execute bits go to this copy alone. plain/dotnet stays a regular file that cannot be run,
  // so the search has to pass over it.
  chmod(exec.c_str(), 0755);
  tree.Dir("dir/dotnet");
  std::filesystem::create_symlink(exec, tree.Path("link"));
  tree.Dir("linkdir");
  std::filesystem::create_symlink(exec, tree.Path("linkdir/dotnet"));

  clrhost::trace_enable();
  {
    zavo_test::CaptureStderr trace;
    // The empty entry between the two colons is joined like the others and probed as /dotnet,
    // neither skipped nor read as the current directory.
    EXPECT_EQ(bridge::FindDotnetOnPath("/a::/b"), "");
    EXPECT_EQ(trace.Text(), "Checking for dotnet at /a/dotnet\nChecking for dotnet at /dotnet\n"
                            "Checking for dotnet at /b/dotnet\n");
  }
  // A hit is reported with its links resolved, so linkdir/dotnet is expected to come back as the
  // path of exec/dotnet.
  const std::string real = std::filesystem::canonical(exec).string();
  struct Case {
    std::string path, found;
  };
  for (const Case& c : std::initializer_list<Case>{
           {tree.Path("plain") + ":" + tree.Path("dir") + ":" + tree.Path("exec"), real},
           {tree.Path("linkdir"), real},
           {"relative:" + tree.Path("plain"), ""},
           {"", ""},
       }) {
    zavo_test::CaptureStderr trace;
    EXPECT_EQ(bridge::FindDotnetOnPath(c.path), c.found) << c.path;
    if (!c.found.empty()) {
      EXPECT_NE(trace.Text().find("Found dotnet at " + c.found + "\n"), std::string::npos);
    }
  }
  // A relative entry is not even looked at: it would depend on the directory
  // the server runs in.
  const auto previous = std::filesystem::current_path();
  // rel/dotnet is made a real match from the current directory, so an empty result shows that the
  // entry was refused, not that nothing was there.
  std::filesystem::current_path(tree.Path());
  std::filesystem::create_directories(tree.Path("rel"));
  std::filesystem::copy(exec, tree.Path("rel/dotnet"));
  EXPECT_EQ(bridge::FindDotnetOnPath("rel"), "");
  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(previous);
}

TEST(RuntimeLocations, PackageCacheDirectory) {
  struct Case {
    std::optional<std::string> nuget, profile, home;
    std::string expected;
  };
  // NUGET_PACKAGES is taken as it stands, but an empty value counts as unset. USERPROFILE then
  // wins over HOME, and two empty values still give the rooted path /.nuget/packages.
  for (const Case& c : std::initializer_list<Case>{
           {"/cache", "/p", "/h", "/cache"},
           {"", std::nullopt, "/home/u", "/home/u/.nuget/packages"},
           {std::nullopt, "/p", "/home/u", "/p/.nuget/packages"},
           {std::nullopt, "", "", "/.nuget/packages"},
       }) {
    ScopedEnv nuget("NUGET_PACKAGES", c.nuget), profile("USERPROFILE", c.profile), home("HOME", c.home);
    EXPECT_EQ(bridge::PackageCacheDir(), c.expected);
  }
}

}  // namespace

// Resolving the trusted assemblies, the native and resource directories and
// the runtime library paths from an application, a framework and a package
// cache laid out in a fixture tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/deps_resolver.h"

namespace {

using namespace clrhost;

// Checks how deps_resolver_t turns dependency manifests and directories on disk into the
// colon-terminated lists and library paths of probe_paths_t. The fixture lays out a framework, an
// application and a package cache, then points the policy and the host arguments at them. A test
// first changes that tree where it needs to, then builds a resolver, so the resolver meets the
// final layout. Results are compared as whole strings, which makes the order of entries part of
// the contract: application entries come before framework entries.
constexpr char kFxManifest[] = R"({
  "runtimeTarget": {"name": "T"},
  "targets": {"T": {"Runtime.linux-x64/1.0.0": {
    "runtime": {"System.Private.CoreLib.dll": {}, "Shared.dll": {}, "mscorlib.dll": {}, "lib/_._": {}},
    "native": {"libcoreclr.so": {}, "libclrjit.so": {}, "libSystem.Native.so": {}}}}},
  "libraries": {"Runtime.linux-x64/1.0.0": {"type": "package", "serviceable": true, "sha512": ""}},
  "runtimes": {"linux-x64": ["linux", "unix"]}})";

// Shared.dll stands in both manifests so that the two compete for one assembly name. The part of
// "sha512-h" after the dash is what the package's marker file must hold for the cache copy to be
// accepted.
constexpr char kAppManifest[] = R"({
  "runtimeTarget": {"name": "T"},
  "targets": {"T": {
    "App/1.0.0": {"runtime": {"App.dll": {}}},
    "Dep/2.0.0": {"runtime": {"lib/net/Dep.dll": {}, "lib/net/Shared.dll": {}, "lib/net/_._": {}},
                  "resources": {"lib/net/fr/Dep.resources.dll": {}},
                  "native": {"runtimes/linux-x64/native/libdep.so": {}}}}},
  "libraries": {"App/1.0.0": {"type": "project", "serviceable": false, "sha512": ""},
                "Dep/2.0.0": {"type": "package", "serviceable": true, "sha512": "sha512-h"}}})";

class DepsResolver : public ::testing::Test {
 protected:
  zavo_test::HostTree tree;
  policy_init_t init;
  host_arguments_t args;

  // Leaves gaps on purpose: mscorlib.dll and the "_._" placeholders are named by the manifests but
  // not written, and the "absent" probe path has no directory. Tests depend on these gaps, so
  // adding the files here would change what they prove.
  void SetUp() override {
    tree.File("fx/FX.deps.json", kFxManifest);
    for (const char* f : {"System.Private.CoreLib.dll", "Shared.dll", "libcoreclr.so", "libclrjit.so",
                          "libSystem.Native.so"}) {
      tree.File("fx/" + std::string(f));
    }
    tree.File("app/app.deps.json", kAppManifest);
    tree.File("app/App.dll");
    for (const char* f : {"lib/net/Dep.dll", "lib/net/Shared.dll", "lib/net/fr/Dep.resources.dll",
                          "runtimes/linux-x64/native/libdep.so"}) {
      tree.File("cache/Dep/2.0.0/" + std::string(f));
    }
    // The content "h" agrees with "sha512-h" in the application manifest. With any other text the
    // cached package is passed over, as the hash test shows.
    tree.File("cache/Dep/2.0.0/Dep.2.0.0.nupkg.sha512", "h");
    tree.Dir("extra");

    init.fx_dir = tree.Path("fx");
    init.fx_name = "FX";
    init.is_portable = true;
    args.app_dir = tree.Path("app");
    args.deps_file = tree.Path("app/app.deps.json");
    args.package_cache_dir = tree.Path("cache");
    args.managed_app_path = tree.Path("app/App.dll");
    args.probe_paths = {tree.Path("extra"), tree.Path("absent")};
  }

  // Resolved entries in the lists are real paths, so expectations must go through canonical as
  // well, or a temporary directory reached by a link would not compare equal. The file has to
  // exist, because canonical throws otherwise.
  std::string Real(const std::string& relative) { return std::filesystem::canonical(tree.Path(relative)).string(); }
};

TEST_F(DepsResolver, ApplicationFrameworkAndPackageCacheTogether) {
  deps_resolver_t resolver(init, args);
  std::string error;
  ASSERT_TRUE(resolver.check_manifests(error)) << error;

  const auto& probes = resolver.probes();
  // Four places are configured, but "absent" does not exist and is dropped, which leaves the
  // cache, the framework and "extra" in that order.
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].probe_dir, tree.Path("cache"));
  EXPECT_TRUE(probes[0].match_hash);
  EXPECT_EQ(probes[1].probe_dir, tree.Path("fx"));
  EXPECT_NE(probes[1].probe_deps_json, nullptr);
  EXPECT_EQ(probes[2].probe_dir, tree.Path("extra"));
  for (const auto& probe : probes) EXPECT_FALSE(probe.patch_roll_forward || probe.prerelease_roll_forward);

  probe_paths_t paths;
  zavo_test::CaptureStderr errors;
  ASSERT_TRUE(resolver.resolve_probe_paths(paths));
  EXPECT_EQ(errors.Text(), "");
  // The application first; an assembly of the application hides the
  // framework's of the same name; placeholders and a missing mscorlib vanish.
  EXPECT_EQ(paths.tpa_list, Real("app/App.dll") + ":" + Real("cache/Dep/2.0.0/lib/net/Dep.dll") + ":" +
                                Real("cache/Dep/2.0.0/lib/net/Shared.dll") + ":" +
                                Real("fx/System.Private.CoreLib.dll") + ":");
  // The three native files of the framework share one directory, and it is listed once.
  EXPECT_EQ(paths.native_dirs, Real("cache/Dep/2.0.0/runtimes/linux-x64/native") + ":" + Real("fx") + ":");
  // A resource directory is the parent of the culture directory: lib/net/fr/Dep.resources.dll
  // yields lib/net, to which the runtime adds the culture itself.
  EXPECT_EQ(paths.resource_dirs, Real("cache/Dep/2.0.0/lib/net") + ":");
  // The framework manifest names the runtime libraries bare.
  EXPECT_EQ(paths.coreclr_path, tree.Path("fx/libcoreclr.so"));
  EXPECT_EQ(paths.clrjit_path, tree.Path("fx/libclrjit.so"));
  EXPECT_EQ(resolver.fx_deps_file(), tree.Path("fx/FX.deps.json"));
}

TEST_F(DepsResolver, PackageWithAnotherHashFallsBackToTheApplicationDirectory) {
  // Replaces the "h" from SetUp, so the marker no longer agrees with the manifest and the cache is
  // skipped although its files are still there.
  tree.File("cache/Dep/2.0.0/Dep.2.0.0.nupkg.sha512", "other");
  // In the application directory assets lie flat: lib/net/Dep.dll is looked for as Dep.dll. A
  // resource keeps its culture directory, hence fr/Dep.resources.dll.
  for (const char* f : {"Dep.dll", "Shared.dll", "libdep.so", "fr/Dep.resources.dll"}) tree.File("app/" + std::string(f));
  deps_resolver_t resolver(init, args);
  probe_paths_t paths;
  ASSERT_TRUE(resolver.resolve_probe_paths(paths));
  EXPECT_EQ(paths.tpa_list, Real("app/App.dll") + ":" + Real("app/Dep.dll") + ":" + Real("app/Shared.dll") + ":" +
                                Real("fx/System.Private.CoreLib.dll") + ":");
  EXPECT_EQ(paths.native_dirs, Real("app") + ":" + Real("fx") + ":");
  EXPECT_EQ(paths.resource_dirs, Real("app") + ":");
}

TEST_F(DepsResolver, MissingAssemblyStopsResolution) {
  // No other probe location and not the application directory holds Dep.dll, so nothing can stand
  // in for it.
  std::filesystem::remove(tree.Path("cache/Dep/2.0.0/lib/net/Dep.dll"));
  deps_resolver_t resolver(init, args);
  probe_paths_t paths;
  zavo_test::CaptureStderr errors;
  EXPECT_FALSE(resolver.resolve_probe_paths(paths));
  EXPECT_EQ(errors.Text(),
            "Error: assembly specified in the dependencies manifest was not found -- package: 'Dep', version: "
            "'2.0.0', path: 'lib/net/Dep.dll'\n");
  // The assembly list is resolved first, and its failure ends the work before the native
  // directories and the runtime library paths are filled in.
  EXPECT_EQ(paths.native_dirs, "");
  EXPECT_EQ(paths.coreclr_path, "");
}

TEST_F(DepsResolver, WithoutManifestTheDirectoryIsTheApplication) {
  zavo_test::HostTree app;
  // Names collide here by stem: X.ni.dll beats X.dll, and Y.DLL beats Y.exe, which also shows that
  // the extension's case is ignored. Z.exe has no rival and is taken, while notes.txt is no
  // assembly.
  for (const char* f : {"X.dll", "X.ni.dll", "Y.exe", "Y.DLL", "Z.exe", "libcoreclr.so", "libclrjit.so", "notes.txt"}) {
    app.File(f);
  }
  policy_init_t standalone;
  host_arguments_t bare;
  bare.app_dir = app.Path();
  bare.managed_app_path = ".dll";
  deps_resolver_t resolver(standalone, bare);
  std::string error;
  ASSERT_TRUE(resolver.check_manifests(error));
  probe_paths_t paths;
  ASSERT_TRUE(resolver.resolve_probe_paths(paths));

  std::vector<std::string> tpa;
  // Cuts the list at its colons. An entry counts once a colon closes it, which works because the
  // list ends with one.
  for (std::size_t start = 0, colon; (colon = paths.tpa_list.find(':', start)) != std::string::npos; start = colon + 1) {
    tpa.push_back(paths.tpa_list.substr(start, colon - start));
  }
  // Directory listing order is unspecified, so the entries are sorted before comparison; unique
  // below also needs equal entries side by side.
  std::sort(tpa.begin(), tpa.end());
  tpa.erase(std::unique(tpa.begin(), tpa.end()), tpa.end());  // X.ni.dll also stands as assembly "X.ni"
  const std::string dir = std::filesystem::canonical(app.Path()).string();
  EXPECT_EQ(tpa, (std::vector<std::string>{dir + "/X.ni.dll", dir + "/Y.DLL", dir + "/Z.exe"}));
  EXPECT_EQ(paths.native_dirs, dir + ":");
  EXPECT_EQ(paths.resource_dirs, dir + ":");
  EXPECT_EQ(paths.coreclr_path, app.Path("libcoreclr.so"));
  EXPECT_EQ(paths.clrjit_path, app.Path("libclrjit.so"));
}

TEST_F(DepsResolver, UnusableManifestsAreReported) {
  struct Case {
    std::string app_text, fx_text;  // empty fx text: no framework manifest
    std::string error;
  };
  const std::string broken = "{";
  for (const Case& c : std::initializer_list<Case>{
           {broken, kFxManifest, "An error occurred while parsing " + tree.Path("app/app.deps.json")},
           {kAppManifest, "", "A fatal error was encountered, missing dependencies manifest at: " +
                                  tree.Path("fx/FX.deps.json")},
           {kAppManifest, broken, "An error occurred while parsing " + tree.Path("fx/FX.deps.json")},
       }) {
    // Both manifests are set up anew for each case, since the previous one may have left broken
    // text or no file.
    tree.File("app/app.deps.json", c.app_text);
    // Removed before the conditional write, so that an empty fx_text really means a missing file
    // and not the one left by SetUp or an earlier case.
    std::filesystem::remove(tree.Path("fx/FX.deps.json"));
    if (!c.fx_text.empty()) tree.File("fx/FX.deps.json", c.fx_text);
    zavo_test::CaptureStderr errors;
    deps_resolver_t resolver(init, args);
    std::string error;
    EXPECT_FALSE(resolver.check_manifests(error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

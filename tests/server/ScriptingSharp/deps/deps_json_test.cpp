// Reading dependency manifests into entries per asset type.

#include <gtest/gtest.h>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/deps_format.h"

namespace {

using namespace clrhost;
using asset_types = deps_entry_t::asset_types;

// Keeps the entries in the order the manifest gives them, so comparing the lists checks the order
// as well as the contents.
std::vector<std::string> Paths(const deps_json_t& deps, asset_types type) {
  std::vector<std::string> paths;
  for (const deps_entry_t& entry : deps.get_entries(type)) paths.push_back(entry.relative_path);
  return paths;
}

class DepsManifest : public ::testing::Test {
 protected:
  zavo_test::HostTree tree;

  // Writes the text to the same path on each call, replacing the earlier manifest, and stores the
  // outcome in `valid` as well as returning it. A test may load several manifests in turn as long
  // as each goes into its own object.
  bool Load(const std::string& text, deps_json_t& deps, bool portable = false,
            const deps_json_t::rid_fallback_graph_t& graph = {}) {
    const std::string path = tree.File("app/app.deps.json", text);
    deps.valid = deps.load(portable, path, graph);
    return deps.valid;
  }
};

// Zed comes first in the file, yet Alpha's entries must lead, and z1 must precede z2. Proj.dll is
// missing from the expected list because its library is a project, while "PACKAGE" in capitals
// still counts as a package.
TEST_F(DepsManifest, EntriesFollowNameOrderWhateverTheFileOrder) {
  deps_json_t deps;
  ASSERT_TRUE(Load(R"({
    "runtimeTarget": "T",
    "targets": {"T": {
      "Zed/2.0": {"runtime": {"lib/z2.dll": {}, "lib/z1.dll": {}}},
      "Alpha/1.0": {"native": {"runtimes\\linux\\libalpha.so": {}}, "runtime": {"lib/Alpha.ni.dll": {}, "lib/Alpha.dll": {}},
                    "resources": {"lib/fr/Alpha.resources.dll": {"locale": "fr"}}},
      "Proj/1.0": {"runtime": {"Proj.dll": {}}}}},
    "libraries": {
      "Zed/2.0": {"type": "package", "sha512": "sha512-z", "serviceable": true},
      "Proj/1.0": {"type": "project", "sha512": "", "serviceable": false},
      "Alpha/1.0": {"type": "PACKAGE", "sha512": "sha512-a", "serviceable": false},
      "Ghost/1.0": {"type": "package", "sha512": "", "serviceable": false}}})",
                   deps));
  EXPECT_TRUE(deps.manifest_exists);
  EXPECT_EQ(Paths(deps, asset_types::runtime),
            (std::vector<std::string>{"lib/Alpha.dll", "lib/Alpha.ni.dll", "lib/z1.dll", "lib/z2.dll"}));
  EXPECT_EQ(Paths(deps, asset_types::native), (std::vector<std::string>{"runtimes/linux/libalpha.so"}));
  EXPECT_EQ(Paths(deps, asset_types::resources), (std::vector<std::string>{"lib/fr/Alpha.resources.dll"}));

  // Held by reference on purpose: the native image check compares addresses, and a copied list
  // would have others.
  const auto& runtime = deps.get_entries(asset_types::runtime);
  EXPECT_EQ(runtime[0].asset_name, "Alpha");
  EXPECT_EQ(runtime[1].asset_name, "Alpha");  // the native image keeps the plain name
  EXPECT_EQ(&deps.native_image_entry(runtime[0]), &runtime[1]);
  EXPECT_EQ(runtime[2].library_name, "Zed");
  EXPECT_EQ(runtime[2].library_version, "2.0");
  EXPECT_EQ(runtime[2].library_hash, "sha512-z");
  EXPECT_EQ(runtime[2].library_type, "package");
  EXPECT_TRUE(runtime[2].is_serviceable);
  EXPECT_FALSE(runtime[2].is_rid_specific);
  // The asset name is taken before backslashes become slashes.
  EXPECT_EQ(deps.get_entries(asset_types::native)[0].asset_name, "libalpha");
  // Ghost is listed among the libraries but has no entry under the target, so it does not count as
  // a contained package.
  EXPECT_TRUE(deps.contains_package("Alpha", "1.0"));
  EXPECT_FALSE(deps.contains_package("Ghost", "1.0"));
}

// Here the target is an object with a name, not a plain string, and the library's type is
// "runtimepack"; its files must still be listed. Sorting puts libclrjit.so ahead of libcoreclr.so,
// since "l" comes before "o" after the shared "libc".
TEST_F(DepsManifest, SelfContainedRuntimePackIsReadLikeAPackage) {
  deps_json_t deps;
  ASSERT_TRUE(Load(R"({
    "runtimeTarget": {"name": ".NETCoreApp,Version=v10.0/linux-x64", "signature": ""},
    "targets": {".NETCoreApp,Version=v10.0/linux-x64": {
      "runtimepack.Microsoft.NETCore.App.Runtime.linux-x64/10.0.0": {
        "runtime": {"System.Private.CoreLib.dll": {}}, "native": {"libcoreclr.so": {}, "libclrjit.so": {}}}}},
    "libraries": {"runtimepack.Microsoft.NETCore.App.Runtime.linux-x64/10.0.0":
      {"type": "runtimepack", "serviceable": false, "sha512": ""}}})",
                   deps));
  EXPECT_EQ(Paths(deps, asset_types::runtime), (std::vector<std::string>{"System.Private.CoreLib.dll"}));
  EXPECT_EQ(Paths(deps, asset_types::native), (std::vector<std::string>{"libclrjit.so", "libcoreclr.so"}));
}

TEST_F(DepsManifest, StandaloneReadsTheRidGraphPortableChoosesRidAssets) {
  // Loaded as standalone, the mode in which the graph is read from the file's own "runtimes"
  // section. The app manifests below have no such section and are given this graph.
  deps_json_t fx;
  ASSERT_TRUE(Load(R"({"runtimeTarget": "T", "targets": {"T": {}}, "libraries": {},
                       "runtimes": {"linux-x64": ["linux", "unix", "any"]}})",
                   fx));
  EXPECT_EQ(fx.get_rid_fallback_graph().at("linux-x64"), (std::vector<std::string>{"linux", "unix", "any"}));

  // Three assets test the choice: one for unix, one for win, and one for unix with an asset type
  // that is not recognised. The type "Native" is written with a capital and must be accepted all
  // the same.
  const std::string app = R"({"runtimeTarget": "T", "targets": {"T": {
      "Native/1.0": {"runtime": {"lib/Native.dll": {}},
        "runtimeTargets": {"runtimes/unix/native/libn.so": {"assetType": "Native", "rid": "unix"},
                           "runtimes/win/native/n.dll": {"assetType": "native", "rid": "win"},
                           "runtimes/unix/lib/Native.dll": {"assetType": "other", "rid": "unix"}}}}},
      "libraries": {"Native/1.0": {"type": "package", "sha512": "", "serviceable": false}}})";
  // The runtime identifier is a setting of the whole process, so it is saved here and put back at
  // the end for the other tests.
  const std::string saved = get_current_rid();
  set_current_rid("linux-x64");
  deps_json_t deps;
  // No asset names linux-x64 itself. Its fallbacks are tried in order, linux, then unix, then any,
  // and unix is the first with an asset. The win file is on no step of that list, and the plain
  // runtime file stays because it depends on no identifier.
  ASSERT_TRUE(Load(app, deps, true, fx.get_rid_fallback_graph()));
  EXPECT_EQ(Paths(deps, asset_types::native), (std::vector<std::string>{"runtimes/unix/native/libn.so"}));
  EXPECT_TRUE(deps.get_entries(asset_types::native)[0].is_rid_specific);
  EXPECT_EQ(Paths(deps, asset_types::runtime), (std::vector<std::string>{"lib/Native.dll"}));
  EXPECT_FALSE(deps.get_entries(asset_types::runtime)[0].is_rid_specific);

  // A runtime the graph does not know loses every rid-specific asset.
  set_current_rid("plan9-x64");
  deps_json_t unknown;
  ASSERT_TRUE(Load(app, unknown, true, fx.get_rid_fallback_graph()));
  EXPECT_TRUE(unknown.get_entries(asset_types::native).empty());
  set_current_rid(saved);
}

// Calls load directly, as Load would first write the file. A missing manifest is not an error: the
// result is valid and empty, and manifest_exists tells it apart from a manifest that was read.
TEST_F(DepsManifest, MissingFileIsValidAndEmpty) {
  deps_json_t deps;
  EXPECT_TRUE(deps.load(false, tree.Path("absent.deps.json"), {}));
  EXPECT_FALSE(deps.manifest_exists);
  EXPECT_TRUE(deps.get_entries(asset_types::runtime).empty());
}

TEST_F(DepsManifest, MalformedManifestsAreInvalid) {
  // A complete library entry for the case that gives "runtime" as an array, so that the array is
  // what gets rejected and not something missing from the library.
  const std::string good_library = R"("L/1": {"type": "package", "sha512": "", "serviceable": false})";
  // Apart from the broken texts, most cases are a good manifest with one thing wrong, such as a
  // target name that is not among the targets or a "serviceable" that is not a boolean. The last
  // is 200 nested arrays, balanced but still to be refused without bringing down the process.
  for (const std::string& text : std::initializer_list<std::string>{
           "{",
           "\xEF{}",
           R"({"targets": {"T": {}}, "libraries": {}})",
           R"({"runtimeTarget": "T", "targets": {"U": {}}, "libraries": {}})",
           R"({"runtimeTarget": "T", "libraries": {}})",
           R"({"runtimeTarget": "T", "targets": {"T": {}}})",
           R"({"runtimeTarget": {"signature": ""}, "targets": {"T": {}}, "libraries": {}})",
           R"({"runtimeTarget": "T", "targets": {"T": {"L/1": {"runtime": {"a.dll": {}}}}},
               "libraries": {"L/1": {"type": "package", "serviceable": false}}})",
           R"({"runtimeTarget": "T", "targets": {"T": {"L/1": {"runtime": {"a.dll": {}}}}},
               "libraries": {"L/1": {"type": "package", "sha512": "", "serviceable": "no"}}})",
           R"({"runtimeTarget": "T", "targets": {"T": {"L/1": {"runtime": ["a.dll"]}}}, "libraries": {)" +
               good_library + "}}",
           std::string(200, '[') + std::string(200, ']'),
       }) {
    deps_json_t deps;
    // A new capture for each text, because the check wants the message at the very start of the
    // output and an earlier case's message would otherwise stand there.
    zavo_test::CaptureStderr errors;
    EXPECT_FALSE(Load(text, deps)) << text;
    EXPECT_EQ(errors.Text().rfind("A JSON parsing exception occurred in [" + tree.Path("app/app.deps.json") + "]: ", 0),
              0u)
        << text << "\n" << errors.Text();
  }
  // The full three-byte UTF-8 mark before the text is skipped, while the lone first byte in the
  // list above makes the manifest invalid.
  deps_json_t bom;
  EXPECT_TRUE(Load("\xEF\xBB\xBF" R"({"runtimeTarget": "T", "targets": {"T": {}}, "libraries": {}})", bom));
}

}  // namespace

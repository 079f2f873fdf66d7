// Where a manifest entry's file lies under a probe directory, and the hash
// check of package caches.

#include <gtest/gtest.h>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/deps_format.h"

namespace {

using namespace clrhost;

// Builds an entry whose package directory is Pkg/1.0.0, the layout the trees below use. Tests vary
// the path, the type and the hash.
deps_entry_t Entry(const std::string& relative_path, deps_entry_t::asset_types type = deps_entry_t::asset_types::runtime,
                   const std::string& hash = "sha512-abc") {
  deps_entry_t entry;
  entry.library_type = "package";
  entry.library_name = "Pkg";
  entry.library_version = "1.0.0";
  entry.library_hash = hash;
  entry.asset_type = type;
  entry.asset_name = "A";
  entry.relative_path = relative_path;
  return entry;
}

// The tree holds the same file name in three layouts, so a lookup that used the wrong one would
// return a different path and not simply fail.
TEST(DepsEntry, LooksUpByNameRelativePathAndPackageLayout) {
  zavo_test::HostTree tree;
  tree.File("probe/A.dll");
  tree.File("probe/lib/net/A.dll");
  tree.File("cache/Pkg/1.0.0/lib/net/A.dll");
  tree.File("probe/fr/A.resources.dll");
  tree.File("probe/A.resources.dll/A.resources.dll");
  // Starts with a leftover text to show that a lookup replaces the result. A failed one empties
  // it, so a caller cannot go on with an old path.
  std::string out = "stale";

  const deps_entry_t runtime = Entry("lib/net/A.dll");
  EXPECT_TRUE(runtime.find_in_dir(tree.Path("probe"), out));
  EXPECT_EQ(out, tree.Path("probe/A.dll"));
  EXPECT_TRUE(runtime.find_relative(tree.Path("probe"), out));
  EXPECT_EQ(out, tree.Path("probe/lib/net/A.dll"));
  EXPECT_TRUE(runtime.find_in_package(tree.Path("cache"), out));
  EXPECT_EQ(out, tree.Path("cache/Pkg/1.0.0/lib/net/A.dll"));
  EXPECT_FALSE(runtime.find_in_package(tree.Path("probe"), out));
  EXPECT_EQ(out, "");

  // For a resource the last directory is the culture and is kept, so
  // lib/netstandard2.0/fr/A.resources.dll is sought as fr/A.resources.dll. A runtime file is
  // sought by its name alone.
  const deps_entry_t resource = Entry("lib/netstandard2.0/fr/A.resources.dll", deps_entry_t::asset_types::resources);
  EXPECT_TRUE(resource.find_in_dir(tree.Path("probe"), out));
  EXPECT_EQ(out, tree.Path("probe/fr/A.resources.dll"));
  // Without a directory the whole path stands for the culture.
  const deps_entry_t bare = Entry("A.resources.dll", deps_entry_t::asset_types::resources);
  EXPECT_TRUE(bare.find_in_dir(tree.Path("probe"), out));
  EXPECT_EQ(out, tree.Path("probe/A.resources.dll/A.resources.dll"));

  // An empty base never reaches the file system (a relative lookup would
  // otherwise find files in the working directory or the root).
  for (const auto& lookup : {&deps_entry_t::find_in_dir, &deps_entry_t::find_relative,
                             &deps_entry_t::find_in_package, &deps_entry_t::find_hash_matched}) {
    out = "stale";
    EXPECT_FALSE((runtime.*lookup)("", out));
    EXPECT_EQ(out, "");
  }
}

TEST(DepsEntry, HashFileMustHoldExactlyTheManifestHash) {
  struct Case {
    std::string entry_hash;
    std::string file_name;  // under cache/Pkg/1.0.0/, empty: no file
    std::string file_text;
    bool found;
  };
  // The manifest's hash is split at the dash: "sha512-abc" asks for a file ending in .sha512 that
  // holds "abc". Text after a zero byte is ignored (3 + 1 + 4 = 8 bytes in the second case), but a
  // line end counts as a difference. With no dash, or nothing before it, there is no match.
  for (const Case& c : std::initializer_list<Case>{
           {"sha512-abc", "Pkg.1.0.0.nupkg.sha512", "abc", true},
           {"sha512-abc", "Pkg.1.0.0.nupkg.sha512", std::string("abc\0junk", 8), true},
           {"sha512-abc", "Pkg.1.0.0.nupkg.sha512", "abc\n", false},
           {"sha512-abc", "Pkg.1.0.0.nupkg.sha512", "abd", false},
           {"sha512-abc", "Pkg.1.0.0.nupkg.sha256", "abc", false},
           {"sha512-abc", "", "", false},
           {"abc", "Pkg.1.0.0.nupkg.sha512", "abc", false},
           {"-abc", "Pkg.1.0.0.nupkg.", "abc", false},
       }) {
    // A new tree for each case, so a hash file written for one cannot satisfy the next. The
    // library itself is present every time, which leaves the hash as the sole cause of a miss.
    zavo_test::HostTree tree;
    tree.File("cache/Pkg/1.0.0/lib/A.dll");
    if (!c.file_name.empty()) tree.File("cache/Pkg/1.0.0/" + c.file_name, c.file_text);
    std::string out;
    EXPECT_EQ(Entry("lib/A.dll", deps_entry_t::asset_types::runtime, c.entry_hash).find_hash_matched(tree.Path("cache"), out),
              c.found)
        << c.entry_hash << " " << c.file_name;
    EXPECT_EQ(out, c.found ? tree.Path("cache/Pkg/1.0.0/lib/A.dll") : "");
  }
}

}  // namespace

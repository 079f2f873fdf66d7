// The host's path arithmetic, file tests and string helpers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/pal.h"

namespace {

using namespace clrhost;

// Pins down the small path, string and file helpers on which the resolvers rest. The path cases
// are pure text and touch no disk, while the file cases build a tree with links and directories.
// The tables keep the edge behaviour that callers may lean on, such as what comes back when a path
// has no slash or no extension.
TEST(HostPaths, JoinSplitAndStrip) {
  struct Join {
    std::string path, component, expected;
  };
  for (const Join& c : std::initializer_list<Join>{
           {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"", "b", "/b"}, {"a", "/b", "/b"}, {"/x/y/", "/b", "/b"}}) {
    std::string path = c.path;
    append_path(path, c.component);
    EXPECT_EQ(path, c.expected) << c.path << " + " << c.component;
  }

  struct Split {
    std::string path, directory, filename, stem, stripped;
  };
  // Without a slash get_directory returns its input, so "a" gives "a" and not an empty text.
  // Directory and filename split at '/' alone, but the two extension helpers also treat a
  // backslash as a separator: "a.b\c" has the stem "c", and its dot is not taken for an extension.
  for (const Split& c : std::initializer_list<Split>{
           {"/a/b", "/a", "b", "b", "/a/b"},
           {"/a", "", "a", "a", "/a"},
           {"a", "a", "a", "a", "a"},
           {"/a/b/", "/a/b", "", "", "/a/b/"},
           {"/a/b.c.d", "/a", "b.c.d", "b.c", "/a/b.c"},
           {"/a.b/c", "/a.b", "c", "c", "/a.b/c"},
           {"x.dll", "x.dll", "x.dll", "x", "x"},
           {".deps", ".deps", ".deps", "", ""},
           {"/a/b.deps.json", "/a", "b.deps.json", "b.deps", "/a/b.deps"},
           {"a\\b.c", "a\\b.c", "a\\b.c", "b", "a\\b"},
           {"a.b\\c", "a.b\\c", "a.b\\c", "c", "a.b\\c"},
           {"", "", "", "", ""},
       }) {
    EXPECT_EQ(get_directory(c.path), c.directory) << c.path;
    EXPECT_EQ(get_filename(c.path), c.filename) << c.path;
    EXPECT_EQ(get_filename_without_ext(c.path), c.stem) << c.path;
    EXPECT_EQ(strip_file_ext(c.path), c.stripped) << c.path;
  }
}

TEST(HostStrings, CaseAndAffixes) {
  // The last argument asks for matching case.
  EXPECT_TRUE(ends_with("X.NI", ".ni", false));
  EXPECT_FALSE(ends_with("X.NI", ".ni", true));
  EXPECT_TRUE(ends_with("abc", "", true));
  EXPECT_FALSE(ends_with("c", "abc", false));
  // Unlike ends_with, starts_with rejects an empty affix.
  EXPECT_FALSE(starts_with("abc", "", true));
  EXPECT_TRUE(starts_with("ABCD", "abc", false));
  EXPECT_FALSE(starts_with("ab", "abc", false));
  EXPECT_EQ(to_lower("RuntimePack"), "runtimepack");
  std::string path = "lib\\net\\a.dll";
  replace_char(path, '\\', '/');
  EXPECT_EQ(path, "lib/net/a.dll");
}

TEST(HostFiles, ExistenceListingAndEnvironment) {
  zavo_test::HostTree tree;
  tree.File("dir/one.deps.json");
  tree.File("dir/two.txt");
  tree.Dir("dir/sub.deps.json");
  // A link to nothing counts as missing, both for file_exists and for the listing below.
  std::filesystem::create_symlink(tree.Path("nowhere"), tree.Path("dir/dangling.deps.json"));
  std::filesystem::create_symlink(tree.Path("dir/two.txt"), tree.Path("dir/link.deps.json"));

  EXPECT_FALSE(file_exists(""));
  // Existence covers directories too, despite the function's name.
  EXPECT_TRUE(file_exists(tree.Path("dir")));
  EXPECT_FALSE(file_exists(tree.Path("dir/dangling.deps.json")));

  std::vector<std::string> names;
  read_directory(tree.Path("dir"), "*.deps.json", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.deps.json", "one.deps.json", "sub.deps.json"}));
  // A missing directory adds nothing and does not clear the vector, so the three earlier names
  // remain.
  read_directory(tree.Path("missing"), names);
  EXPECT_EQ(names.size(), 3u);

  std::string out;
  EXPECT_TRUE(file_exists_in_dir(tree.Path("dir"), "two.txt", &out));
  EXPECT_EQ(out, tree.Path("dir/two.txt"));

  // Has both a ".." and a link, so the result must be two.txt under its real path.
  std::string resolved = tree.Path("dir/../dir/link.deps.json");
  EXPECT_TRUE(realpath_in_place(resolved));
  EXPECT_EQ(resolved, std::filesystem::canonical(tree.Path("dir/two.txt")).string());
  std::string missing = tree.Path("absent");
  // On failure the argument keeps its text, and the caller can still report it.
  EXPECT_FALSE(realpath_in_place(missing));
  EXPECT_EQ(missing, tree.Path("absent"));

  setenv("ZAVO_HOST_EMPTY", "", 1);
  // A variable set to an empty text is treated as unset, and the old content of out is cleared
  // even though the call returns false.
  out = "old";
  EXPECT_FALSE(getenv_string("ZAVO_HOST_EMPTY", out));
  EXPECT_EQ(out, "");
  unsetenv("ZAVO_HOST_EMPTY");
}

TEST(HostFiles, ByteOrderMark) {
  std::istringstream with("\xEF\xBB\xBF{}");
  EXPECT_TRUE(skip_utf8_bom(with));
  EXPECT_EQ(with.get(), '{');
  // Two of the three mark bytes are present. They must be put back, or the JSON reader would start
  // in the middle of the text.
  std::istringstream partial("\xEF\xBB{}");
  EXPECT_FALSE(skip_utf8_bom(partial));
  EXPECT_EQ(partial.get(), 0xEF);
  std::istringstream none("{}");
  EXPECT_FALSE(skip_utf8_bom(none));
  EXPECT_EQ(none.get(), '{');
  // Reading past the end sets the stream's end state, which has to be cleared as well as the
  // position restored, or this get would fail.
  std::istringstream shorter("\xEF");
  EXPECT_FALSE(skip_utf8_bom(shorter));
  EXPECT_EQ(shorter.get(), 0xEF);
}

}  // namespace

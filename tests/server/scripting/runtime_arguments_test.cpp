// The runtime's argument list built from the program path and the
// `node-commandline-flags` setting: only spaces separate words, the entry
// module and an empty script argument always close the list, and non-empty
// flags are announced.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/scripting/Runtime.h"

namespace {

using Words = std::vector<std::string>;

TEST(RuntimeArguments, FlagsAreSplitAtSpacesOnlyAndAnnounced) {
  struct Case {
    std::string flags;
    Words args;
  };
  const Case cases[] = {
      {"", {"/srv/zavo-server", "bin/loader.mjs", ""}},
      {"  --a   --b  ", {"/srv/zavo-server", "--a", "--b", "bin/loader.mjs", ""}},
      {"--a\t--b", {"/srv/zavo-server", "--a\t--b", "bin/loader.mjs", ""}},
      {"   ", {"/srv/zavo-server", "bin/loader.mjs", ""}},
      {"--max-old-space-size=64", {"/srv/zavo-server", "--max-old-space-size=64", "bin/loader.mjs", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags [" + c.flags + "]");
    std::ostringstream out;
    EXPECT_EQ(js::BuildRuntimeArguments("/srv/zavo-server", c.flags, out), c.args);
    EXPECT_EQ(out.str(), c.flags.empty() ? std::string()
                                         : "\033[33m[INFO] \033[0mNodeJS commandline flags: \033[33m" + c.flags +
                                               "\033[0m\n");
  }
}

TEST(RuntimeArguments, SplitBySpaceKeepsEverythingButSpaces) {
  EXPECT_EQ(js::SplitBySpace(""), Words{});
  EXPECT_EQ(js::SplitBySpace(" a"), Words{"a"});
  EXPECT_EQ(js::SplitBySpace("a "), Words{"a"});
  EXPECT_EQ(js::SplitBySpace("\"a b\""), (Words{"\"a", "b\""}));  // no quoting
  EXPECT_EQ(js::SplitBySpace("a\\ b"), (Words{"a\\", "b"}));      // no escaping
  EXPECT_EQ(js::SplitBySpace("\ta\n b"), (Words{"\ta\n", "b"}));
}

}  // namespace

/*
 * Checks how the server's arguments become options looked up by hash, and how wall-clock time is
 * cut to 32 bits. A table of argument lists goes through a fresh CommandLine per case, and lookups
 * then use the run-time hash of the option text. Further tests tie the compile-time option keys to
 * that hash and read an option back through the process-wide instance.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "server/CommandLine.h"

namespace {

using qor::CommandLine;
using qor::NameHash;

struct Expected {
  const char* option;
  const char* value;
};

struct ParseCase {
  const char* name;
  std::vector<const char*> argv;
  // Options that must be found, with their whole value; an empty value still counts as found.
  std::vector<Expected> present;
  // Texts that must not be keys, such as value words or an option without its dashes.
  std::vector<const char*> absent;
};

TEST(CommandLine, ParsesOptionsAndTheirValueWords) {
  const ParseCase cases[] = {
      {"two value words joined by one space",
       {"zavo-server", "--config", "a", "b"},
       {{"--config", "a b"}},
       {}},
      {"option as last argument has an empty value",
       {"zavo-server", "--config"},
       {{"--config", ""}},
       {}},
      {"second occurrence replaces the first",
       {"zavo-server", "--config", "first.json", "--config", "second.json"},
       {{"--config", "second.json"}},
       {}},
      {"words before the first option are ignored",
       {"zavo-server", "stray", "--config", "x"},
       {{"--config", "x"}},
       {"stray", "zavo-server"}},
      {"a single dash is a value word",
       {"zavo-server", "--config", "-v", "-"},
       {{"--config", "-v -"}},
       {"-v"}},
      {"null arguments are skipped",
       {"zavo-server", "--config", nullptr, "a", nullptr, "b"},
       {{"--config", "a b"}},
       {}},
      {"several options; unknown ones are kept",
       {"zavo-server", "--generate-client-side-code-cache", "--foo", "1", "--config", "c.json"},
       {{"--generate-client-side-code-cache", ""}, {"--foo", "1"}, {"--config", "c.json"}},
       {"--bar"}},
      {"the option text includes its dashes",
       {"zavo-server", "--config", "c.json"},
       {{"--config", "c.json"}},
       {"config", "-config"}},
      {"an empty word keeps the value empty for the next word",
       {"zavo-server", "--config", "", "a"},
       {{"--config", "a"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine options;
    // The count includes null entries, so a null in the middle must be stepped over and not taken
    // as the end of the list.
    options.Parse(static_cast<int>(c.argv.size()), c.argv.data());
    for (const auto& e : c.present) {
      const auto key = qor::NameHashRt(e.option);
      EXPECT_TRUE(options.Has(key)) << e.option;
      EXPECT_EQ(options.Get(key), e.value) << e.option;
      // The fallback is for absent options only: a bare --config must give its empty value here,
      // not "fallback".
      EXPECT_EQ(options.Get(key, "fallback"), e.value) << e.option;
    }
    for (const char* a : c.absent) {
      const auto key = qor::NameHashRt(a);
      EXPECT_FALSE(options.Has(key)) << a;
      EXPECT_EQ(options.Get(key), "") << a;
      EXPECT_EQ(options.Get(key, "fallback"), "fallback") << a;
    }
  }
}

TEST(CommandLine, OptionKeysAreTheNameHashOfTheWholeOptionText) {
  static_assert(qor::kConfigOption == NameHash("--config"));
  // The literal pins the key itself; the assertion above would still hold if the hash function
  // changed.
  EXPECT_EQ(qor::kConfigOption, 0x3651e789ed812a0bULL);
  EXPECT_EQ(qor::kGenerateCodeCacheOption, qor::NameHashRt("--generate-client-side-code-cache"));
}

TEST(CommandLine, ProcessWideStoreIsPublishedByParseCommandLine) {
  const char* argv[] = {"zavo-server", "--config", "my conf.json"};
  qor::ParseCommandLine(3, argv);
  ASSERT_NE(CommandLine::GetInstance(), nullptr);
  // The fallback differs from the parsed value, so getting "my conf.json" proves the option was
  // found. The space inside a single argument is kept.
  EXPECT_EQ(CommandLine::GetInstance()->Get(qor::kConfigOption, "conf.json"), "my conf.json");
}

TEST(Milliseconds, KeepsTheLow32BitsOfTheWallClock) {
  // 2^32 + 5 milliseconds since the epoch.
  constexpr std::uint64_t ms = (std::uint64_t{1} << 32) + 5;
  // The arguments are seconds and microseconds, here 4294967 and 301999. The last 999 microseconds
  // are cut off, not rounded, which leaves 4294967301 ms, and its low 32 bits are 5.
  EXPECT_EQ(qor::MillisecondsOf(ms / 1000, (ms % 1000) * 1000 + 999), 5u);
  EXPECT_EQ(qor::MillisecondsOf(1, 999), 1000u);
  EXPECT_EQ(qor::MillisecondsOf(1, 1000), 1001u);
}

}  // namespace

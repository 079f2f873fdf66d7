#include <gtest/gtest.h>

#include <string>

#include "server/common/ModelHash.h"
#include "server/common/NameHash.h"

namespace {

// The compile-time hash must agree with libxxhash over every tail length and
// across the 32-byte stripe boundary.
TEST(NameHash, ConstexprMatchesLibraryForAllLengths) {
  std::string s;
  for (int n = 0; n < 100; ++n) {
    EXPECT_EQ(qor::NameHash(s), qor::NameHashRt(s)) << "length " << n;
    s.push_back(static_cast<char>(0x80 + n));  // bytes above 0x7F too
  }
}

TEST(NameHash, KnownValues) {
  static_assert(qor::NameHash("") == 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(qor::NameHashRt(""), 0xEF46DB3751D8E999ULL);
}

TEST(ModelHash, WorkedValues) {
  struct Case {
    std::string text;
    std::uint32_t hash;
  } cases[] = {
      {"abc", 3977453403u}, {"ABC", 3977453403u}, {"aBc", 3977453403u},
      {"a\\b", 2295900295u}, {"a/b", 2295900295u}, {"", 0u},
      {"\xC3\xA9", 26298542u}, {"mp_m_freemode_01", 0x705E61F2u},
  };
  for (const auto& c : cases) EXPECT_EQ(qor::Joaat(c.text), c.hash) << c.text;
}

}  // namespace

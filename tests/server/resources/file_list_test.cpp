// The file list as a client reads it, with the private half of the list key.

#include <gtest/gtest.h>

#include "PackageList.h"
#include "server/common/NameHash.h"
#include "server/resources/ResourceTransfer.h"

namespace {

using server::ResourceTransfer;

// Builds file lists from hand-made resource records and parses them back with ReadPackageList, so
// the writer is checked against a separate reader. The helper makes a record with no file behind
// it and gives its sizes and hashes different multiples of one number: size 10 yields sentSize 26,
// fileHash 30 and sentHash 50, so swapped fields show up. Most tests fill a ServedSet first, since
// BuildList reads set.resources and leaves listBody, listHead and listHash in the same set.
ResourceTransfer::Resource File(std::string name, std::uint64_t size, bool raw) {
  auto info = std::make_shared<ResourceTransfer::resourceInfo_t>();
  info->name = std::move(name);
  info->size = size;
  info->sentSize = size + 16;
  info->fileHash = size * 3;
  info->sentHash = size * 5;
  info->raw = raw;
  return info;
}

TEST(FileListTest, AnEmptyListIsHeaderKeyBlockAndAFullTail) {
  ResourceTransfer::ServedSet set;
  ResourceTransfer::BuildList(set, "", "");
  // 15 header bytes, a 128-byte key block and a 16-byte tail, with no records between them.
  ASSERT_EQ(set.listBody.size(), 159u);
  // The first four bytes are the magic 0x053E6E2D, low byte first. Byte 8 turns to 1 once a host
  // is given.
  const std::vector<std::uint8_t> header = {0x2D, 0x6E, 0x3E, 0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector(set.listBody.begin(), set.listBody.begin() + 15), header);
  EXPECT_EQ(std::vector(set.listBody.end() - 16, set.listBody.end()), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(set.listHead, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 159\r\n\r\n");
  EXPECT_EQ(set.listHash, qor::HashBytes(set.listBody.data(), set.listBody.size()));
  EXPECT_EQ(ResourceTransfer::ListMagic(".listcache"), 0x053E6E2Du);

  const auto list = zavo_tools::ReadPackageList(set.listBody);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->records.empty());
  EXPECT_EQ(list->tailLength, 16u);
}

TEST(FileListTest, RecordsAndNamesDecryptWithTheKeyInTheKeyBlock) {
  ResourceTransfer::ServedSet set;
  set.resources = {File("a/x.js", 10, false), File("game_resources/big.rpf", 30000000, true), File("b", 1, false)};
  ResourceTransfer::BuildList(set, "", "");
  const auto list = zavo_tools::ReadPackageList(set.listBody);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->magic, 0x053E6E2Du);
  EXPECT_EQ(list->version, 1u);
  ASSERT_EQ(list->records.size(), 3u);
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& record = list->records[i];
    const auto& file = *set.resources[i];
    EXPECT_EQ(record.name, file.name);
    EXPECT_EQ(record.nameOffset, offset);
    EXPECT_EQ(record.size, file.size);
    EXPECT_EQ(record.sentSize, file.sentSize);
    EXPECT_EQ(record.fileHash, file.fileHash);
    EXPECT_EQ(record.sentHash, file.sentHash);
    EXPECT_EQ(record.flags, file.raw ? 1u : 0u);
    // The offset counts the zero that ends a name, so the three records start at 0, 7 and 30 and
    // the names take 32 bytes.
    offset += static_cast<std::uint32_t>(file.name.size() + 1);
  }
  // 3 x 40 + 32 = 152 bytes of section: a tail of 8 makes 160.
  EXPECT_EQ(list->tailLength, 8u);
  EXPECT_TRUE(list->tailIsZero);
}

TEST(FileListTest, TheTailIsNeverEmpty) {
  ResourceTransfer::ServedSet set;
  set.resources = {File("abcdefg", 1, false)};  // 40 + 8 = 48 bytes, a multiple of 16
  ResourceTransfer::BuildList(set, "", "");
  const auto list = zavo_tools::ReadPackageList(set.listBody);
  ASSERT_TRUE(list);
  // A section that already ends on a 16-byte boundary gets a whole extra block, where plain
  // rounding would add nothing.
  EXPECT_EQ(list->tailLength, 16u);
  EXPECT_EQ(set.listBody.size(), 15u + 128 + 48 + 16);
}

TEST(FileListTest, TheHostAndTheSecondTextAddTheirLengthPlusTwo) {
  struct Case {
    std::string host, second;
  } cases[] = {{"http://dl.example", ""}, {"", "description text"}, {"h", "xyz"}};
  for (const Case& c : cases) {
    ResourceTransfer::ServedSet set;
    ResourceTransfer::BuildList(set, c.host, c.second);
    // An empty text adds nothing at all, not even the two bytes. The pair "h" and "xyz" adds 3 +
    // 5, making 167.
    const std::size_t extra = (c.host.empty() ? 0 : c.host.size() + 2) + (c.second.empty() ? 0 : c.second.size() + 2);
    EXPECT_EQ(set.listBody.size(), 159u + extra) << c.host << c.second;
    EXPECT_EQ(set.listBody[8], c.host.empty() ? 0 : 1);
    const auto list = zavo_tools::ReadPackageList(set.listBody);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->host.value_or(""), c.host);
    EXPECT_EQ(list->secondText.value_or(""), c.second);
    EXPECT_EQ(list->reserved, 0);
  }
}

TEST(FileListTest, EveryBuildDrawsAFreshKey) {
  ResourceTransfer::ServedSet a, b;
  a.resources = b.resources = {File("x", 5, false)};
  ResourceTransfer::BuildList(a, "", "");
  ResourceTransfer::BuildList(b, "", "");
  // Both sets hold the same record, so only what BuildList draws for itself can make the bodies
  // differ.
  EXPECT_NE(a.listBody, b.listBody);
  EXPECT_NE(a.listHash, b.listHash);
  EXPECT_NE(zavo_tools::ReadPackageList(a.listBody)->key, zavo_tools::ReadPackageList(b.listBody)->key);
}

}  // namespace

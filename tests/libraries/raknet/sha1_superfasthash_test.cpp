/*
 * Checks RakNet's two hash helpers against fixed values and against second computations. The
 * SuperFastHash test compares the one-shot call with hand-chained incremental calls and with
 * mixing steps written out inline. The SHA-1 tests feed one message through reset, update and
 * finish before asking for reports, compare file hashing with memory hashing, and set the HMAC
 * beside Crypto++'s. Digests are compared as lowercase hex through a shared helper.
 */
#include <gtest/gtest.h>

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "raknet/SHA1.h"
#include "raknet/SuperFastHash.h"

using namespace RakNet;

namespace {

std::string Hex(const unsigned char* p, std::size_t n) {
  std::string s;
  // Two hex digits and the terminator that snprintf writes.
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(SuperFastHashValues, PublishedHashAndBlocks) {
  EXPECT_EQ(SuperFastHash("abc", 3), 0xD2BE198Au);
  EXPECT_EQ(SuperFastHash("", 0), 0u);
  // Null data or a zero length gives 0, even though the running hash passed in is 9.
  EXPECT_EQ(SuperFastHashIncremental(nullptr, 5, 9), 0u);
  EXPECT_EQ(SuperFastHashIncremental("abc", 0, 9), 0u);

  std::vector<char> data(65537);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  EXPECT_EQ(SuperFastHash(data.data(), 65536), SuperFastHashIncremental(data.data(), 65536, 65536));
  // The total length seeds the first block and each block's result seeds the next: 65537 bytes are
  // one block of 65536 seeded with 65537, then a single byte.
  EXPECT_EQ(SuperFastHash(data.data(), 65537),
            SuperFastHashIncremental(data.data() + 65536, 1, SuperFastHashIncremental(data.data(), 65536, 65537)));

  // A tail byte 0xFF enters as -1, not as 255.
  const char ff = static_cast<char>(0xFF);
  std::uint32_t h = 0xFFFFFFFFu;  // 0 + (-1)
  h ^= h << 10;
  h += h >> 1;
  // The two steps above mix in the single tail byte; from here on it is the closing mix.
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 4;
  h += h >> 17;
  h ^= h << 25;
  h += h >> 6;
  EXPECT_EQ(SuperFastHashIncremental(&ff, 1, 0), h);
}

TEST(Sha1, DigestAndReports) {
  CSHA1 sha;
  sha.Reset();
  sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  sha.Final();
  unsigned char digest[20];
  sha.GetHash(digest);
  EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  char text[84];
  ASSERT_TRUE(sha.ReportHash(text, CSHA1::REPORT_HEX));
  // Twenty bytes of two digits with 19 spaces between them: 40 + 19 = 59.
  EXPECT_EQ(std::string(text).size(), 59u);
  EXPECT_STREQ(text, "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");
  ASSERT_TRUE(sha.ReportHash(text, CSHA1::REPORT_HEX_SHORT));
  EXPECT_STREQ(text, "A9993E364706816ABA3E25717850C26C9CD0D89D");
  ASSERT_TRUE(sha.ReportHash(text, CSHA1::REPORT_DIGIT));
  // Decimal bytes are not zero-padded: 0x3E prints as 62, and the final 5 starts 54, which is
  // 0x36.
  EXPECT_EQ(std::string(text).substr(0, 12), "169 153 62 5");
  EXPECT_FALSE(sha.ReportHash(text, 3));
  EXPECT_EQ(sha.ReportHashStl(CSHA1::REPORT_HEX_SHORT), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(sha.ReportHashStl(9), "");
}

TEST(Sha1, FileMatchesUpdate) {
  const std::string path = std::string(ZAVO_BINARY_DIR) + "/sha1_test_input.bin";
  std::vector<unsigned char> content(600000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 13);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);

  CSHA1 fromFile, fromMemory;
  ASSERT_TRUE(fromFile.HashFile(path.c_str()));
  // HashFile only feeds the data in; the caller still has to finish the digest before a report.
  fromFile.Final();
  fromMemory.Update(content.data(), static_cast<unsigned>(content.size()));
  fromMemory.Final();
  EXPECT_EQ(fromFile.ReportHashStl(), fromMemory.ReportHashStl());
  std::remove(path.c_str());

  CSHA1 missing;
  EXPECT_FALSE(missing.HashFile(nullptr));
  EXPECT_FALSE(missing.HashFile("/nonexistent/dir/file"));
}

TEST(Sha1, HmacWithShortAndOverlongKeys) {
  const std::vector<unsigned char> key(20, 0x0b);
  const std::string data = "Hi There";
  unsigned char mac[20];
  CSHA1::HMAC(key.data(), 20, reinterpret_cast<const unsigned char*>(data.data()), 8, mac);
  EXPECT_EQ(Hex(mac, 20), "b617318655057264e28bc0b6fb378c8ef146be00");

  // Up to 64 bytes the standard construction; beyond, only the first 64 count.
  std::vector<unsigned char> longKey(80);
  for (std::size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<unsigned char>(i + 1);
  unsigned char cut[20], full[20];
  CSHA1::HMAC(longKey.data(), 80, reinterpret_cast<const unsigned char*>(data.data()), 8, cut);
  CSHA1::HMAC(longKey.data(), 64, reinterpret_cast<const unsigned char*>(data.data()), 8, full);
  EXPECT_EQ(Hex(cut, 20), Hex(full, 20));
  // The reference gets 64 bytes, not 80, because standard HMAC would first hash a key longer than
  // the block and so give a different code.
  CryptoPP::HMAC<CryptoPP::SHA1> reference(longKey.data(), 64);
  unsigned char ref[20];
  reference.CalculateDigest(ref, reinterpret_cast<const unsigned char*>(data.data()), 8);
  EXPECT_EQ(Hex(full, 20), Hex(ref, 20));
}

}  // namespace

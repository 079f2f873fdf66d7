// A served file as a client receives it: decrypted with the key of its name
// and content, decompressed, it gives back the packaged bytes.

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PackageList.h"
#include "server/common/NameHash.h"
#include "server/resources/DiskFile.h"
#include "server/resources/ResourceTransfer.h"
#include "server/resources/SentBytes.h"

namespace {

using server::ResourceTransfer;

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// What a client does with a served file.
std::vector<std::uint8_t> Unpack(const ResourceTransfer::resourceInfo_t& info) {
  const auto plain = zavo_tools::DecryptCtr(*info.data, ResourceTransfer::DeriveFileKey(info.name, info.fileHash));
  std::vector<std::uint8_t> out(info.size);
  const std::size_t frame = ZSTD_findFrameCompressedSize(plain.data(), plain.size());
  EXPECT_FALSE(ZSTD_isError(frame));
  EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), plain.data(), frame), info.size);
  for (std::size_t i = frame; i < plain.size(); ++i) EXPECT_EQ(plain[i], 0) << "padding byte " << i;
  return out;
}

// Sealing keeps the bytes: a large buffer made for its bytes then reads the
// same through its mapping and through the file the download service sends
// from; a small one, or one taken over from a vector, stays as it was.
TEST(ServedFileEncodingTest, SealedBytesReadTheSameFromMemoryAndFromTheirFile) {
  using server::SentBytes;
  std::mt19937_64 random(11);
  for (const std::size_t size : {std::size_t{1000}, std::size_t{SentBytes::kSealFrom - 1}, std::size_t{SentBytes::kSealFrom},
                                 std::size_t{(5u << 20) + 3}, std::size_t{33u << 20}}) {
    for (const bool fromVector : {true, false}) {
      std::vector<std::uint8_t> bytes(size);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      SentBytes sent;
      if (fromVector) {
        sent = SentBytes(bytes);
      } else {
        sent = SentBytes::Uninitialized(size + 4096);
        std::copy(bytes.begin(), bytes.end(), sent.data());
        sent.Resize(size);
      }
      sent.Seal();
      const std::string what = std::to_string(size) + (fromVector ? " from a vector" : " made for it");
      EXPECT_TRUE(sent == bytes) << what;
      if (size < SentBytes::kSealFrom || fromVector) {
        EXPECT_EQ(sent.file(), nullptr) << what;
        continue;
      }
      ASSERT_NE(sent.file(), nullptr) << what;
      EXPECT_EQ(sent.file()->Size(), size) << what;
      std::vector<std::uint8_t> read(size);
      ASSERT_TRUE(sent.file()->ReadAt(0, read)) << what;
      EXPECT_TRUE(read == bytes) << what;
      sent.Resize(1);  // sealed: stays whole
      EXPECT_EQ(sent.size(), size) << what;
      const SentBytes moved = std::move(sent);
      EXPECT_TRUE(moved == bytes) << what;
      EXPECT_EQ(moved.file()->Size(), size) << what;
    }
  }
}

// Sealing runs while other threads read the bytes: every read, before,
// during and after, sees exactly them at the same address, into an in-memory
// file or an unlinked one in a folder (a missing folder falls back to memory).
TEST(ServedFileEncodingTest, BytesReadWhileTheyAreSealedStayTheSame) {
  using server::SentBytes;
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (const std::filesystem::path& where : {std::filesystem::path(), folder, folder / "no-such-folder-here"}) {
    const std::vector<std::uint8_t> bytes = RandomBytes((24u << 20) + 5, 12);
    auto sent = SentBytes::Uninitialized(bytes.size());
    std::copy(bytes.begin(), bytes.end(), sent.data());
    const std::uint8_t* const at = sent.data();
    std::atomic<bool> sealed{false};
    std::atomic<int> reads{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
      readers.emplace_back([&] {
        for (bool last = false; !last; ++reads) {
          last = sealed.load();
          if (std::memcmp(at, bytes.data(), bytes.size()) != 0) ++wrong;
        }
      });
    sent.Seal(where);
    sealed = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0) << where << ", " << reads.load() << " reads";
    ASSERT_NE(sent.file(), nullptr) << where;
    EXPECT_EQ(sent.data(), at);
    std::vector<std::uint8_t> read(bytes.size());
    ASSERT_TRUE(sent.file()->ReadAt(0, read)) << where;
    EXPECT_TRUE(read == bytes) << where;
    EXPECT_TRUE(sent == bytes) << where;
  }
}

TEST(ServedFileEncodingTest, TheFileKeyIsSha1OfNameAndHashTwice) {
  const ResourceTransfer::FileKey expected = {0x1c, 0xb3, 0x4b, 0x69, 0xbe, 0x6f, 0x09, 0xcd,
                                              0x0b, 0xcd, 0x90, 0x28, 0x7a, 0xab, 0x36, 0x88};
  EXPECT_EQ(ResourceTransfer::DeriveFileKey("abc", 7), expected);
  EXPECT_NE(ResourceTransfer::DeriveFileKey("abc", 77), expected);
}

TEST(ServedFileEncodingTest, EncodedFilesUnpackToTheirBytesAndPadToWholeBlocks) {
  // Incompressible inputs around the block edge: zstd output lengths 32 and 33
  // are among them.
  bool saw32 = false, saw33 = false;
  for (std::size_t size = 16; size <= 40; ++size) {
    const auto bytes = RandomBytes(size, static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> frame(ZSTD_compressBound(size));
    const std::size_t compressed = ZSTD_compress(frame.data(), frame.size(), bytes.data(), size, 1);
    saw32 |= compressed == 32;
    saw33 |= compressed == 33;

    auto info = ResourceTransfer::EncodeFile("client_scripts/x.js", server::SentBytes(bytes), 5, false, false, 1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sentSize, (compressed + 15) / 16 * 16) << "size " << size;
    EXPECT_EQ(info->data->size(), info->sentSize);
    EXPECT_EQ(info->size, size);
    EXPECT_EQ(info->fileHash, qor::HashBytes(bytes.data(), size));
    EXPECT_EQ(info->sentHash, qor::HashBytes(info->data->data(), info->data->size()));
    EXPECT_EQ(info->head, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                              std::to_string(info->sentSize) + "\r\n\r\n");
    EXPECT_FALSE(info->raw);
    EXPECT_EQ(info->fileNumber, 5u);
    EXPECT_EQ(Unpack(*info), bytes);
    if (compressed == 32) {
      EXPECT_EQ(info->sentSize, 32u);
    }
    if (compressed == 33) {
      EXPECT_EQ(info->sentSize, 48u);
    }
  }
  EXPECT_TRUE(saw32 && saw33);
}

TEST(ServedFileEncodingTest, ARawFileIsSentAsItIs) {
  const auto bytes = RandomBytes(1000, 3);
  auto info = ResourceTransfer::EncodeFile("game_resources/big.rpf", server::SentBytes(bytes), 0, true, false, 1);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info->data, bytes);
  EXPECT_EQ(info->sentSize, info->size);
  EXPECT_EQ(info->sentHash, info->fileHash);
  EXPECT_TRUE(info->raw);
}

TEST(ServedFileEncodingTest, TheSameFileKeepsItsBytesWhateverItsNumber) {
  const auto bytes = RandomBytes(300, 9);
  auto a = ResourceTransfer::EncodeFile("a.js", server::SentBytes(bytes), 1, false, false, 1);
  auto b = ResourceTransfer::EncodeFile("a.js", server::SentBytes(bytes), 9, false, false, 1);
  auto c = ResourceTransfer::EncodeFile("b.js", server::SentBytes(bytes), 1, false, false, 1);
  EXPECT_EQ(*a->data, *b->data);
  EXPECT_NE(*a->data, *c->data);  // another name, another key
}

// Chunked encryption (inline below 32 MiB, parallel from it) equals one
// counter-mode pass over the whole buffer, and the hash it returns is the
// hash of the bytes it leaves.
TEST(ServedFileEncodingTest, ChunkedEncryptionEqualsOnePass) {
  const ResourceTransfer::FileKey key = ResourceTransfer::DeriveFileKey("big", 1);
  for (std::size_t length : {std::size_t{33554416}, std::size_t{33554432}, std::size_t{50331664}}) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
    std::vector<std::uint8_t> whole(length);
    ResourceTransfer::EncryptChunk(bytes.data(), whole.data(), length, key, 0);
    const std::uint64_t wholeHash = qor::HashBytes(whole.data(), whole.size());
    std::vector<std::uint8_t> apart(length);
    EXPECT_EQ(ResourceTransfer::EncryptInChunks(bytes.data(), apart.data(), length, key), wholeHash) << length;
    EXPECT_TRUE(apart == whole) << "into another buffer, length " << length;
    EXPECT_EQ(ResourceTransfer::EncryptInChunks(bytes.data(), bytes.data(), length, key), wholeHash) << length;
    EXPECT_TRUE(bytes == whole) << "in place, length " << length;
  }
}

}  // namespace

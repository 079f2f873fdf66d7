// How one served file is encoded: zstd, zero padding to whole AES blocks and
// AES-128 in counter mode under a key that depends only on the file's name and
// content, so a file keeps its key across scans and restarts.

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <iostream>
#include <new>
#include <system_error>

#include "server/common/Console.h"
#include "server/common/NameHash.h"
#include "server/resources/ResourceTransfer.h"

namespace server {

namespace {

constexpr std::size_t kChunkBytes = 16u << 20;
constexpr std::size_t kParallelFrom = 32u << 20;
// Encrypted and hashed together: small enough to stay in the core's cache.
constexpr std::size_t kHashedPiece = 64u << 10;

}  // namespace

std::mutex& ResourceTransfer::FileReadLock() {
  static std::mutex lock;
  return lock;
}

void ResourceTransfer::PrintFileWarning(std::string_view path, std::string_view message) {
  std::cout << qor::HighlightColor() << "[WARNING]" << qor::ResetColor() << ' ' << path << message << '\n';
}

std::string ResourceTransfer::OkHead(std::uint64_t sentSize) {
  return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(sentSize) + "\r\n\r\n";
}

ResourceTransfer::FileKey ResourceTransfer::DeriveFileKey(std::string_view name, std::uint64_t fileHash) {
  const std::string digits = std::to_string(fileHash);
  CryptoPP::SHA1 sha;
  sha.Update(reinterpret_cast<const CryptoPP::byte*>(name.data()), name.size());
  sha.Update(reinterpret_cast<const CryptoPP::byte*>(digits.data()), digits.size());
  sha.Update(reinterpret_cast<const CryptoPP::byte*>(digits.data()), digits.size());
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  sha.Final(digest);
  FileKey key;
  std::memcpy(key.data(), digest, key.size());
  return key;
}

void ResourceTransfer::EncryptChunk(const std::uint8_t* source, std::uint8_t* destination, std::size_t length,
                                    const FileKey& key, std::uint64_t offset) {
  static constexpr CryptoPP::byte kZeroCounter[16] = {};
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), kZeroCounter, sizeof kZeroCounter);
  cipher.Seek(offset);
  cipher.ProcessData(destination, source, length);
}

std::uint64_t ResourceTransfer::EncryptInChunks(const std::uint8_t* source, std::uint8_t* destination,
                                                std::size_t length, const FileKey& key) {
  // Each piece is hashed right after it is encrypted, while it is still in
  // the cache, instead of in a second pass over the whole buffer from memory.
  qor::BytesHasher hasher;
  auto encryptAndHash = [&](std::size_t offset, std::size_t chunk) {
    static constexpr CryptoPP::byte kZeroCounter[16] = {};
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption cipher;
    cipher.SetKeyWithIV(key.data(), key.size(), kZeroCounter, sizeof kZeroCounter);
    cipher.Seek(offset);
    for (std::size_t done = 0; done < chunk; done += kHashedPiece) {
      const std::size_t piece = std::min(kHashedPiece, chunk - done);
      cipher.ProcessData(destination + offset + done, source + offset + done, piece);
      hasher.Update(destination + offset + done, piece);
    }
  };
  if (length < kParallelFrom) {
    for (std::size_t offset = 0; offset < length; offset += kChunkBytes)
      encryptAndHash(offset, std::min(kChunkBytes, length - offset));
    return hasher.Digest();
  }
  // The first chunk is done here, hashed as it goes, while the others run;
  // each later chunk is hashed once its task is done, in order.
  std::vector<std::future<void>> tasks;
  for (std::size_t offset = kChunkBytes; offset < length; offset += kChunkBytes) {
    const std::size_t chunk = std::min(kChunkBytes, length - offset);
    try {
      tasks.push_back(std::async(std::launch::async, [source, destination, chunk, key, offset] {
        EncryptChunk(source + offset, destination + offset, chunk, key, offset);
      }));
    } catch (const std::system_error&) {
      // No thread to be had: this chunk is done here, the file stays whole.
      EncryptChunk(source + offset, destination + offset, chunk, key, offset);
      tasks.emplace_back();
    }
  }
  encryptAndHash(0, kChunkBytes);
  std::size_t offset = kChunkBytes;
  for (auto& task : tasks) {
    if (task.valid()) task.get();
    const std::size_t chunk = std::min(kChunkBytes, length - offset);
    hasher.Update(destination + offset, chunk);
    offset += chunk;
  }
  return hasher.Digest();
}

std::shared_ptr<ResourceTransfer::resourceInfo_t> ResourceTransfer::EncodeFile(std::string name, SentBytes bytes,
                                                                               std::uint64_t fileNumber, bool raw,
                                                                               bool generated, int level,
                                                                               SentBytes* scratch) {
  auto info = std::make_shared<resourceInfo_t>();
  info->name = std::move(name);
  info->size = bytes.size();
  info->fileHash = qor::HashBytes(bytes.data(), bytes.size());
  info->fileNumber = fileNumber;
  info->raw = raw;
  info->generated = generated;
  if (raw) {
    info->sentSize = info->size;
    info->sentHash = info->fileHash;
    info->head = OkHead(info->sentSize);
    info->data = std::make_shared<const SentBytes>(std::move(bytes));
    return info;
  }

  // zstd writes into the scratch buffer, with room for the bound and the
  // padding; zstd and the padding write every byte that is kept.
  SentBytes ownScratch;
  if (!scratch) scratch = &ownScratch;
  const std::size_t bound = ZSTD_compressBound(bytes.size()) + 16;
  if (scratch->capacity() < bound) {
    *scratch = SentBytes();
    *scratch = SentBytes::Uninitialized(bound);
  }
  if (scratch->capacity() < bound) {
    PrintFileWarning(info->name, " was ignored (file is too big - unable to compress).");
    return nullptr;
  }
  const std::size_t compressed = ZSTD_compress(scratch->data(), bound, bytes.data(), bytes.size(), level);
  if (ZSTD_isError(compressed)) {
    // Served empty, the client could never unpack it: the file is left out.
    std::cout << qor::ErrorPrefix() << "Resource Transfer: failed to initialize! Error code: RS1\n";
    return nullptr;
  }
  const std::size_t padded = (compressed + 15) & ~std::size_t{15};
  std::fill(scratch->data() + compressed, scratch->data() + padded, 0);

  // The encrypted bytes go into the file's own buffer: the unencoded bytes'
  // when they are mapped on their own and have room, since their pages are
  // already there (fresh pages for tens of megabytes cost as much as the
  // compression), else a new buffer of just the padded length.
  SentBytes sent;
  if (bytes.mapped() && bytes.capacity() >= padded) {
    sent = std::move(bytes);
  } else {
    bytes = SentBytes();
    sent = SentBytes::Uninitialized(padded);
    if (sent.capacity() < padded) {
      PrintFileWarning(info->name, " was ignored (file is too big - unable to compress).");
      return nullptr;
    }
  }
  sent.Resize(padded);

  info->sentSize = padded;
  info->sentHash = EncryptInChunks(scratch->data(), sent.data(), padded, DeriveFileKey(info->name, info->fileHash));
  info->head = OkHead(padded);
  info->data = std::make_shared<const SentBytes>(std::move(sent));
  return info;
}

}  // namespace server

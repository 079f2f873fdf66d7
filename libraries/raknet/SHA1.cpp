/*
 * Wraps the Crypto++ SHA-1 in a two-stage object: Update and HashFile feed the running hash, and
 * Final writes the result to digest_. GetHash and the report methods read only digest_, so they
 * show zeros until Final has run. HMAC is separate, using its own hash object and leaving no state
 * behind.
 */
#include "raknet/SHA1.h"

#include <cryptopp/sha.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace RakNet {

namespace {
constexpr std::size_t kFileChunkBytes = 524800;
constexpr unsigned kKeyBlockBytes = 64;
}  // namespace

CSHA1::CSHA1() : hash_(std::make_unique<CryptoPP::SHA1>()) {}

// Defined here because the header only forward-declares CryptoPP::SHA1, and unique_ptr needs the
// complete type to delete it.
CSHA1::~CSHA1() = default;

void CSHA1::Reset() {
  hash_->Restart();
  std::memset(digest_, 0, sizeof(digest_));
}

void CSHA1::Update(const unsigned char* data, unsigned int length) {
  if (data != nullptr && length > 0) hash_->Update(data, length);
}

bool CSHA1::HashFile(const char* path) {
  if (path == nullptr) return false;
  std::FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) return false;
  std::vector<unsigned char> chunk(kFileChunkBytes);
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), fp);
    if (n > 0) hash_->Update(chunk.data(), n);
    // A short read means end of file or an error, and ferror tells which. After an error, the
    // bytes already read remain in the running hash.
    if (n < chunk.size()) {
      ok = std::ferror(fp) == 0;
      break;
    }
  }
  std::fclose(fp);
  return ok;
}

void CSHA1::Final() { hash_->Final(digest_); }

void CSHA1::GetHash(unsigned char* out) const { std::memcpy(out, digest_, kDigestBytes); }

bool CSHA1::ReportHash(char* out, unsigned char reportType) const {
  if (out == nullptr) return false;
  const char* format;
  bool spaced = true;
  switch (reportType) {
    case REPORT_HEX: format = "%02X"; break;
    case REPORT_DIGIT: format = "%u"; break;
    case REPORT_HEX_SHORT: format = "%02X"; spaced = false; break;
    default: return false;
  }
  char* p = out;
  for (unsigned i = 0; i < kDigestBytes; ++i) {
    if (i > 0 && spaced) *p++ = ' ';
    p += std::sprintf(p, format, static_cast<unsigned>(digest_[i]));
  }
  *p = '\0';
  return true;
}

std::string CSHA1::ReportHashStl(unsigned char reportType) const {
  // The longest report is decimal: 20 * 3 digits, 19 spaces and the terminator make 80.
  char text[84];
  if (!ReportHash(text, reportType)) return {};
  return text;
}

void CSHA1::HMAC(const unsigned char* key, unsigned int keyLength, const unsigned char* data, unsigned int dataLength,
                 unsigned char* out) {
  unsigned char block[kKeyBlockBytes] = {};
  // A 20-byte key is followed by 44 zero bytes; a 70-byte key gives the same result as its first
  // 64.
  std::memcpy(block, key, keyLength < kKeyBlockBytes ? keyLength : kKeyBlockBytes);

  unsigned char pad[kKeyBlockBytes];
  unsigned char inner[kDigestBytes];
  CryptoPP::SHA1 sha;
  for (unsigned i = 0; i < kKeyBlockBytes; ++i) pad[i] = block[i] ^ 0x36;
  sha.Update(pad, kKeyBlockBytes);
  if (dataLength > 0) sha.Update(data, dataLength);
  sha.Final(inner);
  // Final has restarted sha, so the outer pass begins from a fresh state.
  for (unsigned i = 0; i < kKeyBlockBytes; ++i) pad[i] = block[i] ^ 0x5C;
  sha.Update(pad, kKeyBlockBytes);
  sha.Update(inner, kDigestBytes);
  sha.Final(out);
}

}  // namespace RakNet

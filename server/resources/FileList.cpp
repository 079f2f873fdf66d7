// The file list clients download first: a short plain header, the list key
// under the clients' RSA key, then the records and names under that key.

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <cstring>
#include <stdexcept>

#include "server/common/ModelHash.h"
#include "server/common/NameHash.h"
#include "server/resources/ResourceTransfer.h"

namespace server {

namespace {

// The public half of the list key pair (X.509 SubjectPublicKeyInfo, Base64);
// the clients hold the private half.
constexpr char kListPublicKey[] =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQD1mW2ASZlmcrNKnfVHqfdPsRJZxIpbWXfCmcLev+aMnXEW/fD3zcZY7KFlRew7oeSU"
    "ndS0mf28QBAH3N4qcrhvDg9PEtEcAtnOonr3soCmcZNyREl9ZIbiuzfMIPw+Rr/IeDFHfVgS3KjKPNc1peBhNO4naBcjJtnsRMl82whn"
    "EwIDAQAB";

// Four 8-byte fields and two 4-byte ones, 4 * 8 + 2 * 4 = 40. The writes in BuildList's record
// loop must add up to this, since the name table starts at count * 40.
constexpr std::size_t kRecordBytes = 40;
// An RSA ciphertext is as long as the key's modulus, so a key pair of another size needs another
// number here.
constexpr std::size_t kKeyBlockBytes = 128;

// Writes the low `bytes` bytes, lowest first, and moves `at` past them: 0x1234 in two bytes gives
// 34 12. The vector does not grow, so it must already have the room.
void Put(std::vector<std::uint8_t>& out, std::size_t& at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at++] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An empty text is a single 0 byte. Otherwise a 1, a two-byte length and the characters without an
// ending zero: "ab" becomes 01 02 00 61 62.
void PutText(std::vector<std::uint8_t>& out, std::size_t& at, std::string_view text) {
  if (text.empty()) {
    out[at++] = 0;
    return;
  }
  out[at++] = 1;
  Put(out, at, text.size(), 2);
  std::memcpy(out.data() + at, text.data(), text.size());
  at += text.size();
}

CryptoPP::RSA::PublicKey LoadRsaPublicKey(const char* base64) {
  CryptoPP::RSA::PublicKey key;
  CryptoPP::StringSource source(base64, true, new CryptoPP::Base64Decoder);
  key.Load(source);
  return key;
}

}  // namespace

std::uint32_t ResourceTransfer::ListMagic(std::string_view text) { return qor::Joaat(text); }

std::vector<std::uint8_t> ResourceTransfer::EncryptListKey(const FileKey& key) {
  // Decoded on the first call and kept, so later lists skip the Base64 and key parsing.
  static const CryptoPP::RSA::PublicKey publicKey = LoadRsaPublicKey(kListPublicKey);
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(publicKey);
  std::vector<std::uint8_t> block(encryptor.CiphertextLength(key.size()));
  encryptor.Encrypt(random, key.data(), key.size(), block.data());
  block.resize(kKeyBlockBytes);
  return block;
}

void ResourceTransfer::BuildList(ServedSet& set, std::string_view host, std::string_view secondText) {
  // PutText stores the length in two bytes; a longer text would have its length cut and shift
  // every later field for the reader.
  if (host.size() > 0xFFFF || secondText.size() > 0xFFFF)
    throw std::length_error("file list header text longer than 65535 bytes");

  std::size_t names = 0;
  for (const Resource& file : set.resources) names += file->name.size() + 1;
  const std::size_t plain = set.resources.size() * kRecordBytes + names;
  // The fixed 15 bytes are magic 4, number 4, two text flags, a zero byte and the record count 4.
  // A text that is present adds its two length bytes and its characters.
  const std::size_t header =
      15 + (host.empty() ? 0 : 2 + host.size()) + (secondText.empty() ? 0 : 2 + secondText.size());

  // Rounding down to 16 and adding 16 leaves 1 to 16 bytes after the plain data: 44 bytes get 48,
  // and 48 get 64. The zero fill also supplies the zero that ends each name.
  std::vector<std::uint8_t> body(header + kKeyBlockBytes + (plain & ~std::size_t{15}) + 16, 0);
  std::size_t at = 0;
  Put(body, at, ListMagic(".listcache"), 4);
  Put(body, at, 1, 4);
  PutText(body, at, host);
  PutText(body, at, secondText);
  body[at++] = 0;
  Put(body, at, set.resources.size(), 4);

  FileKey listKey;
  CryptoPP::AutoSeededRandomPool().GenerateBlock(listKey.data(), listKey.size());
  const std::vector<std::uint8_t> keyBlock = EncryptListKey(listKey);
  std::memcpy(body.data() + at, keyBlock.data(), kKeyBlockBytes);
  at += kKeyBlockBytes;

  const std::size_t section = at;
  // Records and names are filled in one pass through two cursors. Name offsets count from the
  // start of the name table, so "a.b" and "cd" get 0 and 4.
  std::size_t nameAt = section + set.resources.size() * kRecordBytes;
  std::uint32_t nameOffset = 0;
  for (const Resource& file : set.resources) {
    Put(body, at, file->size, 8);
    Put(body, at, file->sentSize, 8);
    Put(body, at, file->fileHash, 8);
    Put(body, at, file->sentHash, 8);
    Put(body, at, nameOffset, 4);
    Put(body, at, file->raw ? 1 : 0, 4);
    std::memcpy(body.data() + nameAt, file->name.data(), file->name.size());
    nameAt += file->name.size() + 1;
    nameOffset += static_cast<std::uint32_t>(file->name.size() + 1);
  }
  // Encrypted in place once all records and names are written; the header and the key block before
  // `section` stay as they are.
  EncryptChunk(body.data() + section, body.data() + section, plain, listKey, 0);
  std::memset(listKey.data(), 0, listKey.size());

  // The hash covers the encrypted bytes, so it must come after EncryptChunk. With a new random key
  // per build, it changes even when the files do not. The size is read before the body is moved
  // away.
  set.listHash = qor::HashBytes(body.data(), body.size());
  set.listHead = OkHead(body.size());
  set.listBody = std::move(body);
}

}  // namespace server

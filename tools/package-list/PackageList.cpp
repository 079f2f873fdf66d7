#include "PackageList.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <cstring>

namespace zavo_tools {

namespace {

// The private half of the list key pair (PKCS #8, Base64). Clients hold it;
// the server has only the public half.
constexpr char kListPrivateKey[] =
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAPWZbYBJmWZys0qd9Uep90+xElnEiltZd8KZwt6/5oydcRb98PfNxljsoWVF"
    "7Duh5JSd1LSZ/bxAEAfc3ipyuG8OD08S0RwC2c6ieveygKZxk3JESX1khuK7N8wg/D5Gv8h4MUd9WBLcqMo81zWl4GE07idoFyMm2exEyXzb"
    "CGcTAgMBAAECgYA+D+xk27Rg+CEofOwLlP7C65sYhhr0ZJJn4ZUl1tZ6uBpo1fj7lctGk11hix7cHtf1WkDy9mrxFDs40W5uyZijMOm+E5Iv"
    "sWKFhqXFRfGcCBGWFUnv1JA/lr+TTZX75IDYpCgo9L+TXbwOVxwW4BC6KypRzG9Eq4LNPbQSKaOroQJBAP9fn7U4kqXWQiH8Nw4lpqgKe+yo"
    "IC4ae/pjnc0Icmj1jbOHF6RCAg9H3P8lPMLXp8eObAnlrHrD9liW/3oKO6MCQQD2M6pmFAbH3yl9pXHzIZqenTHHvzYwWOQaLG4PDTOws/fB"
    "+mmF8eBt6z5ojbkyjmLVSmKM0EMTqZ6L08PjJt3RAkBV/Km3CGSAiINeFCGpls3l2RnfFsE3JN3H8pDov8ZeRwg+gedY/Iza/lSQaMZryNeK"
    "nw8LyhTohWFGdRlyy01HAkEAmBylu/nFkrm7XcjZVVk+uZ7vgbUO2uIg1Fb9DMmgVR1sBuobRkmB2wfMADcH5Ed6osMZjlyiBMT4kvWcgnyh"
    "8QJAVh5VK3rpn3XcBu3QDR5UZEFiy9kn/0dgrepzDMoNQ6sOML0LlNYYuwxs1a9/acUUOL1wiaf4mnseuUViK2QirQ==";

constexpr std::size_t kKeyBlock = 128;
constexpr std::size_t kRecord = 40;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Has(std::size_t n) const { return bytes_.size() - at_ >= n; }
  std::uint64_t Get(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += n;
    return v;
  }
  std::size_t At() const { return at_; }
  void Skip(std::size_t n) { at_ += n; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool ReadText(Reader& in, std::span<const std::uint8_t> body, std::optional<std::string>& text) {
  if (!in.Has(1)) return false;
  if (in.Get(1) == 0) return true;
  if (!in.Has(2)) return false;
  const std::size_t length = in.Get(2);
  if (!in.Has(length)) return false;
  text = std::string(reinterpret_cast<const char*>(body.data() + in.At()), length);
  in.Skip(length);
  return true;
}

}  // namespace

std::vector<std::uint8_t> DecryptCtr(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 16>& key) {
  static constexpr CryptoPP::byte kZero[16] = {};
  CryptoPP::CTR_Mode<CryptoPP::AES>::Decryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), kZero, sizeof kZero);
  std::vector<std::uint8_t> out(bytes.size());
  if (!bytes.empty()) cipher.ProcessData(out.data(), bytes.data(), bytes.size());
  return out;
}

std::optional<PackageList> ReadPackageList(std::span<const std::uint8_t> body) {
  PackageList list;
  Reader in(body);
  if (!in.Has(8)) return std::nullopt;
  list.magic = static_cast<std::uint32_t>(in.Get(4));
  list.version = static_cast<std::uint32_t>(in.Get(4));
  if (!ReadText(in, body, list.host) || !ReadText(in, body, list.secondText)) return std::nullopt;
  if (!in.Has(5 + kKeyBlock)) return std::nullopt;
  list.reserved = static_cast<std::uint8_t>(in.Get(1));
  const std::uint64_t count = in.Get(4);

  CryptoPP::RSA::PrivateKey privateKey;
  try {
    CryptoPP::StringSource source(kListPrivateKey, true, new CryptoPP::Base64Decoder);
    privateKey.Load(source);
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(privateKey);
    std::vector<std::uint8_t> plain(decryptor.MaxPlaintextLength(kKeyBlock));
    const auto result = decryptor.Decrypt(random, body.data() + in.At(), kKeyBlock, plain.data());
    if (!result.isValidCoding || result.messageLength != 16) return std::nullopt;
    std::memcpy(list.key.data(), plain.data(), 16);
  } catch (const CryptoPP::Exception&) {
    return std::nullopt;
  }
  in.Skip(kKeyBlock);

  const std::span<const std::uint8_t> rest = body.subspan(in.At());
  if (count * kRecord > rest.size()) return std::nullopt;
  // The section's length follows from the records and the name table.
  const std::vector<std::uint8_t> plain = DecryptCtr(rest, list.key);
  const std::size_t tableStart = count * kRecord;
  std::size_t sectionEnd = tableStart;
  for (std::uint64_t i = 0; i < count; ++i) {
    Reader record(std::span<const std::uint8_t>(plain).subspan(i * kRecord, kRecord));
    PackageListRecord r;
    r.size = record.Get(8);
    r.sentSize = record.Get(8);
    r.fileHash = record.Get(8);
    r.sentHash = record.Get(8);
    r.nameOffset = static_cast<std::uint32_t>(record.Get(4));
    r.flags = static_cast<std::uint32_t>(record.Get(4));
    const std::size_t start = tableStart + r.nameOffset;
    if (start >= plain.size()) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(plain.data() + start);
    const std::size_t length = strnlen(text, plain.size() - start);
    if (start + length >= plain.size()) return std::nullopt;
    r.name.assign(text, length);
    sectionEnd = std::max(sectionEnd, start + length + 1);
    list.records.push_back(std::move(r));
  }
  // The tail follows the section in the clear, so it is read from the body.
  list.tailLength = rest.size() - sectionEnd;
  list.tailIsZero = true;
  for (std::size_t i = sectionEnd; i < rest.size(); ++i) list.tailIsZero &= rest[i] == 0;
  return list;
}

}  // namespace zavo_tools

/*
 * Decrypts the token a joining player sends, checks its signature and yields the signed payload.
 * ReadJoinToken takes the token fields from the join message, compares the id with the settings
 * and hands the bytes to OpenClientToken, which decrypts them, splits the text into lines and
 * verifies the second line against the third. The verifying key is assembled on first use and
 * shared by later calls through GetVerifier. Each failure ends as nullopt, so a caller cannot tell
 * a malformed message from a bad signature.
 */
#include "server/network/ClientToken.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "server/ServerConfig.h"

namespace qor {

namespace {

#include "TokenVerifierKey.inc"

constexpr std::size_t kTokenKeyBytes = 16;
constexpr std::uint64_t kTokenIdKey = 0xd5f97bdb6d0d73daULL;
constexpr std::uint64_t kTokenKeyKey = 0xd192a361856e01c2ULL;
constexpr std::uint64_t kCloseOnFailureKey = 0x2e04091dc7771c8cULL;
constexpr std::uint64_t kAppendKey = 0xf97a88d25464ac36ULL;

using Verifier = CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA256>::Verifier;

std::unique_ptr<Verifier> LoadVerifier() {
  std::string text(sizeof kTokenKeyBlocks, '\0');
  for (std::size_t i = 0; i < std::size(kTokenKeyBlocks); ++i) {
    // Each row of four words gives 16 bytes of text: word 0 XOR word 1, then word 2 XOR word 3.
    // Row 2 thus fills bytes 32 to 47.
    const std::uint64_t halves[2] = {kTokenKeyBlocks[i][0] ^ kTokenKeyBlocks[i][1],
                                     kTokenKeyBlocks[i][2] ^ kTokenKeyBlocks[i][3]};
    std::memcpy(text.data() + i * 16, halves, 16);
  }
  // The buffer was sized by the whole table, so the surplus is cut off before the Base64 decoder
  // sees it.
  text.resize(kTokenKeyTextLength);
  std::unique_ptr<Verifier> verifier;
  try {
    CryptoPP::ByteQueue der;
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::Redirector(der)));
    CryptoPP::RSA::PublicKey key;
    key.BERDecode(der);
    verifier = std::make_unique<Verifier>(key);
  } catch (const CryptoPP::Exception&) {
    verifier.reset();
  }
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead just
  // before the string is destroyed. The loop stands after the catch so that a failed load wipes
  // the text too.
  volatile char* wipe = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) wipe[i] = 0;
  return verifier;
}

const Verifier* GetVerifier() {
  // Initialised once, even when threads race here. A failed load is kept as null and not tried
  // again.
  static const std::unique_ptr<Verifier> verifier = LoadVerifier();
  return verifier.get();
}

// Lines split at line feeds; a final line feed adds no line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Empty lines between feeds count: "a\n\nb" gives three lines, the second empty.
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The decimal number at the start of the line; characters after the digits
// do not count.
bool StartsWithFormatNumber(const std::string& line) {
  std::size_t i = 0;
  long value = 0;
  // The bound on value ends the loop once the number is passed, so a long run of digits cannot
  // overflow. With format number 3, "3x" and "03" match, while "31" stops at 31 and fails.
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0 && value <= kTokenFormatNumber) {
    value = value * 10 + (line[i] - '0');
    ++i;
  }
  return i > 0 && value == kTokenFormatNumber;
}

}  // namespace

bool LoadTokenVerifierKey() { return GetVerifier() != nullptr; }

std::optional<std::string> OpenClientToken(std::string_view token, std::string_view key) {
  if (key.size() != kTokenKeyBytes || token.empty()) return std::nullopt;
  const Verifier* verifier = GetVerifier();
  if (verifier == nullptr) return std::nullopt;
  try {
    const CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption(reinterpret_cast<const CryptoPP::byte*>(key.data()),
                                                             key.size(), iv);
    std::string plain;
    // The source pumps all its data in the constructor, so plain is complete on the next line. A
    // bad length or padding throws and is caught below.
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(token.data()), token.size(), true,
                           new CryptoPP::StreamTransformationFilter(decryption, new CryptoPP::StringSink(plain)));
    const std::vector<std::string> lines = Lines(plain);
    if (lines.size() != 3 || !StartsWithFormatNumber(lines[0])) return std::nullopt;
    std::string signature;
    CryptoPP::StringSource(lines[2], true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(signature)));
    // Base64 text can decode to any length, so the size is compared with the key's before the
    // verifier uses it.
    if (signature.size() != verifier->SignatureLength()) return std::nullopt;
    CryptoPP::SecByteBlock recovered(verifier->MaxRecoverableLengthFromSignatureLength(signature.size()));
    const CryptoPP::DecodingResult result = verifier->RecoverMessage(
        recovered, reinterpret_cast<const CryptoPP::byte*>(lines[1].data()), lines[1].size(),
        reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
    if (!result.isValidCoding) return std::nullopt;
    return lines[1];
  } catch (const CryptoPP::Exception&) {
    return std::nullopt;
  }
}

TokenSettings TokenSettings::Load() {
  TokenSettings settings;
  const ServerConfig* config = GetServerConfig();
  // The defaults stand without a configuration; id 0 makes HandleJoin read no token.
  if (config == nullptr) return settings;
  const Json::Value& document = config->GetDocument();
  settings.id = static_cast<std::uint32_t>(config->GetInt(document, kTokenIdKey, 0));
  settings.key = config->GetString(document, kTokenKeyKey, "");
  settings.closeOnFailure = config->GetBool(document, kCloseOnFailureKey, false);
  settings.appendToSocialClubName = config->GetBool(document, kAppendKey, false);
  return settings;
}

std::optional<std::string> ReadJoinToken(RakNet::BitStreamView& in, const TokenSettings& settings) {
  std::uint32_t id = 0;
  if (!in.Read(id) || id != settings.id) return std::nullopt;
  std::uint16_t length = 0;
  // The 16-bit length caps the buffer below at 65535 bytes, whatever the client sends.
  if (!in.Read(length) || length == 0) return std::nullopt;
  std::string token(length, '\0');
  if (!in.Read(token.data(), length)) return std::nullopt;
  return OpenClientToken(token, settings.key);
}

}  // namespace qor

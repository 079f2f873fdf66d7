// zavo-token-keys: the verifying key of client tokens, in the scrambled form
// the server is built with.
//
//   zavo-token-keys OUT_DIR [PUBLIC_KEY_FILE]
//
// With PUBLIC_KEY_FILE (the Base64 text of the issuer's DER-encoded RSA public
// key) that key is used. Without it a fresh 2048-bit pair is made for this
// build: OUT_DIR/token-private.der (for tests that sign tokens; it never
// leaves the build directory) and OUT_DIR/token-public.b64.
// Always writes OUT_DIR/TokenVerifierKey.inc: per 16-byte block of the key
// text two pairs of 64-bit constants whose XOR gives the block's two halves.

#include <cryptopp/base64.h>
#include <cryptopp/files.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/common/Usage.h"

namespace {

constexpr char kUsage[] =
    "usage: zavo-token-keys OUT_DIR [PUBLIC_KEY_FILE]\n"
    "\n"
    "Writes OUT_DIR/TokenVerifierKey.inc, the verifying key of client tokens in\n"
    "the scrambled form the server is built with. With PUBLIC_KEY_FILE (the\n"
    "Base64 text of the issuer's DER-encoded RSA public key) that key is used;\n"
    "without it a fresh 2048-bit pair is made: OUT_DIR/token-private.der and\n"
    "OUT_DIR/token-public.b64.\n";

constexpr std::size_t kMaxKeyText = 399;

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string MakePair(const std::string& dir, CryptoPP::AutoSeededRandomPool& rng) {
  CryptoPP::RSA::PrivateKey privateKey;
  privateKey.GenerateRandomWithKeySize(rng, 2048);
  std::string privateDer;
  CryptoPP::StringSink privateSink(privateDer);
  privateKey.DEREncode(privateSink);
  std::string publicDer;
  CryptoPP::StringSink publicSink(publicDer);
  CryptoPP::RSA::PublicKey(privateKey).DEREncode(publicSink);
  std::string text;
  CryptoPP::StringSource(publicDer, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  Write(dir + "/token-private.der", privateDer);
  Write(dir + "/token-public.b64", text + "\n");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  zavo_tools::CheckPlainArguments(argc, argv, "zavo-token-keys", kUsage);
  if (argc < 2 || argc > 3) zavo_tools::UsageError("zavo-token-keys", "OUT_DIR is needed", kUsage);
  const std::string dir = argv[1];
  CryptoPP::AutoSeededRandomPool rng;
  std::string text;
  if (argc == 3 && argv[2][0] != '\0') {
    std::ifstream in(argv[2], std::ios::binary);
    text = Trim(std::string(std::istreambuf_iterator<char>(in), {}));
  } else {
    text = MakePair(dir, rng);
  }
  if (text.empty() || text.size() > kMaxKeyText) {
    std::fprintf(stderr, "zavo-token-keys: the key text must have 1 to %zu characters\n", kMaxKeyText);
    return 1;
  }

  std::ostringstream inc;
  inc << "// Made by zavo-token-keys for this build.\n";
  inc << "constexpr std::size_t kTokenKeyTextLength = " << text.size() << ";\n";
  inc << "constexpr std::uint64_t kTokenKeyBlocks[][4] = {\n";
  std::string padded = text;
  padded.resize((text.size() + 15) / 16 * 16, '\0');
  for (std::size_t at = 0; at < padded.size(); at += 16) {
    std::uint64_t halves[2];
    std::memcpy(halves, padded.data() + at, 16);
    std::uint64_t masks[2];
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(masks), sizeof masks);
    char line[128];
    std::snprintf(line, sizeof line, "    {0x%016llxULL, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL},\n",
                  static_cast<unsigned long long>(masks[0]), static_cast<unsigned long long>(halves[0] ^ masks[0]),
                  static_cast<unsigned long long>(masks[1]), static_cast<unsigned long long>(halves[1] ^ masks[1]));
    inc << line;
  }
  inc << "};\n";
  if (!Write(dir + "/TokenVerifierKey.inc", inc.str())) {
    std::fprintf(stderr, "zavo-token-keys: cannot write to %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

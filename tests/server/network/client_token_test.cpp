// Client tokens as an issuer makes them: signed with the private half of the
// key pair this build directory made, encrypted under the token key. What a
// valid token yields, and every way a token fails.

#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <string>
#include <vector>

#include "raknet/BitStream.h"
#include "server/network/ClientToken.h"

namespace {

// Sixteen bytes, the length of an AES-128 key.
const std::string kKey = "0123456789abcdef";

// The issuer's side.
class Issuer {
 public:
  // The true makes the source read the whole file at once. Crypto++ throws if the file is missing
  // or cannot be decoded, so a test fails while it builds its issuer.
  Issuer() {
    CryptoPP::FileSource der(ZAVO_BINARY_DIR "/token/token-private.der", true);
    key_.BERDecode(der);
  }

  std::string Sign(const std::string& payload) {
    // PSS mixes in a random salt, so signing the same payload twice gives two different texts.
    // Tests therefore keep a signature and do not compare two.
    CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA256>::Signer signer(key_);
    std::string signature(signer.MaxSignatureLength(), '\0');
    // The null pointer and the 0 mean that no part of the message is hidden in the signature. The
    // buffer has the maximum length and is cut to what was written.
    const std::size_t n = signer.SignMessageWithRecovery(
        rng_, nullptr, 0, reinterpret_cast<const CryptoPP::byte*>(payload.data()), payload.size(),
        reinterpret_cast<CryptoPP::byte*>(signature.data()));
    signature.resize(n);
    std::string text;
    // The false turns off line breaks. The encoder would otherwise split a long signature over
    // several lines, and the token's format counts lines. The filters own what is attached to
    // them, so the bare new leaks nothing.
    CryptoPP::StringSource(signature, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
  }

  // Returns the cipher text alone, with no initialization vector in front. The filter pads to
  // whole 16-byte blocks. It is separate from Token so that tests can encrypt plain text with a
  // wrong layout.
  static std::string Encrypt(const std::string& plain, const std::string& key = kKey) {
    const CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption encryption(reinterpret_cast<const CryptoPP::byte*>(key.data()),
                                                             key.size(), iv);
    std::string out;
    CryptoPP::StringSource(plain, true,
                           new CryptoPP::StreamTransformationFilter(encryption, new CryptoPP::StringSink(out)));
    return out;
  }

  // Three lines: the number, the payload and its signature. The signature covers the payload only,
  // so a payload must not contain a line feed of its own.
  std::string Token(const std::string& payload) { return Encrypt("3\n" + payload + "\n" + Sign(payload)); }

 private:
  CryptoPP::AutoSeededRandomPool rng_;
  CryptoPP::RSA::PrivateKey key_;
};

TEST(ClientToken, AValidTokenYieldsItsPayload) {
  // An assertion, so a verifier key that cannot be loaded stops the test here and does not show up
  // as three failed comparisons.
  ASSERT_TRUE(qor::LoadTokenVerifierKey());
  Issuer issuer;
  const std::string payload = R"({"account":42,"name":"Ann"})";
  EXPECT_EQ(qor::OpenClientToken(issuer.Token(payload), kKey), std::optional<std::string>(payload));
  const std::string signature = issuer.Sign(payload);
  EXPECT_EQ(qor::OpenClientToken(Issuer::Encrypt("3\n" + payload + "\n" + signature + "\n"), kKey),
            std::optional<std::string>(payload))
      << "a final line feed adds no line";
  // The first line is read as a leading number: "3 and more" gives 3, while "30" gives 30 and is
  // refused in the next test.
  EXPECT_EQ(qor::OpenClientToken(Issuer::Encrypt("3 and more\n" + payload + "\n" + signature), kKey),
            std::optional<std::string>(payload))
      << "characters after the number do not count";
}

TEST(ClientToken, EveryWayATokenFails) {
  Issuer issuer;
  const std::string payload = "player-7";
  const std::string signature = issuer.Sign(payload);
  struct Case {
    const char* name;
    std::string token;
    std::string key;
  };
  std::string flipped = issuer.Token(payload);
  // In CBC mode one changed bit garbles its own block and flips one bit in the next. Byte 5 lies
  // in the first block, which holds the number and the payload.
  flipped[5] ^= 1;
  // The first six rows spoil the key or the cipher text. The others are encrypted correctly, so
  // decryption succeeds and only the check of the content can refuse them. The cut token keeps 16
  // bytes, exactly one block, so its length alone does not look wrong.
  const Case cases[] = {
      {"15-byte key", issuer.Token(payload), kKey.substr(0, 15)},
      {"17-byte key", issuer.Token(payload), kKey + "x"},
      {"other key", issuer.Token(payload), "fedcba9876543210"},
      {"damaged cipher text", flipped, kKey},
      {"cut cipher text", issuer.Token(payload).substr(0, 16), kKey},
      {"empty", "", kKey},
      {"a fourth line", Issuer::Encrypt("3\n" + payload + "\n" + signature + "\nextra"), kKey},
      {"two lines", Issuer::Encrypt("3\n" + payload), kKey},
      {"other number", Issuer::Encrypt("4\n" + payload + "\n" + signature), kKey},
      {"30 is not 3", Issuer::Encrypt("30\n" + payload + "\n" + signature), kKey},
      {"no number", Issuer::Encrypt("x3\n" + payload + "\n" + signature), kKey},
      {"payload changed", Issuer::Encrypt("3\nplayer-8\n" + signature), kKey},
      {"signature of another payload", Issuer::Encrypt("3\n" + payload + "\n" + issuer.Sign("other")), kKey},
      {"signature not Base64", Issuer::Encrypt("3\n" + payload + "\n!!!!"), kKey},
  };
  // The caller gets the same empty result for each failure and cannot tell the reasons apart.
  for (const Case& c : cases) EXPECT_EQ(qor::OpenClientToken(c.token, c.key), std::nullopt) << c.name;
}

TEST(ClientToken, TheJoinsTokenFields) {
  Issuer issuer;
  const std::string token = issuer.Token("auth");
  qor::TokenSettings settings;
  settings.id = 9;
  settings.key = kKey;
  struct Case {
    const char* name;
    std::uint32_t id;
    // Kept apart from the bytes, so a row can announce a length that does not match what follows.
    std::uint16_t length;
    std::string bytes;
    std::optional<std::string> payload;
  };
  // Each failing row differs from the valid one in a single respect. A length of 0 yields no
  // payload at all, not an empty one.
  const Case cases[] = {
      {"valid", 9, static_cast<std::uint16_t>(token.size()), token, "auth"},
      {"other token id", 8, static_cast<std::uint16_t>(token.size()), token, std::nullopt},
      {"length 0", 9, 0, "", std::nullopt},
      {"bytes missing", 9, static_cast<std::uint16_t>(token.size() + 1), token, std::nullopt},
  };
  for (const Case& c : cases) {
    RakNet::BitStream out;
    out.Write1();  // the join's peer bit puts the fields off the byte grid
    out.Write(c.id);
    out.Write(c.length);
    out.Write(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    // The view covers whole bytes, so after the single bit and the fields 7 spare bits remain.
    // That is less than a byte, so the row that announces one byte too many cannot be filled from
    // the padding.
    RakNet::BitStreamView in(out.GetData(), out.GetNumberOfBytesUsed());
    // ReadJoinToken starts at the token id, so the bit before it has to be taken off first.
    in.ReadBit();
    EXPECT_EQ(qor::ReadJoinToken(in, settings), c.payload) << c.name;
  }
}

}  // namespace

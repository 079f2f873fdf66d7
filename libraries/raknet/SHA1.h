#pragma once
// SHA-1 with text reports and a keyed form, for the reliability layer's
// datagram digests. The hash itself comes from Crypto++.

#include <cstdint>
#include <memory>
#include <string>

namespace CryptoPP {
class SHA1;
}

namespace RakNet {

class CSHA1 {
 public:
  static constexpr unsigned char REPORT_HEX = 0;        // "0A 1B ..." (59 characters)
  static constexpr unsigned char REPORT_DIGIT = 1;      // "10 27 ..." decimal bytes
  static constexpr unsigned char REPORT_HEX_SHORT = 2;  // "0A1B..." (40 characters)
  static constexpr unsigned kDigestBytes = 20;

  CSHA1();
  ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  void Reset();
  void Update(const unsigned char* data, unsigned int length);
  // Hashes a whole file; false for a null path, an unreadable file or a read error.
  bool HashFile(const char* path);
  void Final();
  void GetHash(unsigned char* out) const;
  // Needs 60 bytes for the hex forms, 80 for the decimal one.
  bool ReportHash(char* out, unsigned char reportType = REPORT_HEX) const;
  std::string ReportHashStl(unsigned char reportType = REPORT_HEX) const;

  // HMAC-SHA-1 over a 64-byte key block; a longer key is cut to its first 64 bytes.
  static void HMAC(const unsigned char* key, unsigned int keyLength, const unsigned char* data,
                   unsigned int dataLength, unsigned char* out);

 private:
  std::unique_ptr<CryptoPP::SHA1> hash_;
  unsigned char digest_[kDigestBytes] = {};
};

}  // namespace RakNet

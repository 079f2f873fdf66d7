#pragma once
// Client tokens: what a token issuer vouches for a player (his auth data).
// A token is AES-128-CBC (zero IV, PKCS #7) under the server's token key and
// holds three lines: the token format number, the payload, and the Base64
// RSA signature (PSS with recovery, SHA-256) of the payload by the issuer,
// checked with the verifying key built into the server. The format is the
// issuer's: it carries no nonce or expiry, so a token can be replayed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "raknet/BitStreamView.h"

namespace qor {

// The number every token's first line carries.
inline constexpr long kTokenFormatNumber = 3;

// Assembles the built-in verifying key once, loads it and wipes the text;
// false when it does not load (every token then fails).
bool LoadTokenVerifierKey();

// The payload of a valid token; nullopt for a key that is not 16 bytes long,
// a token that does not decrypt, lacks or exceeds three lines, carries
// another format number or a signature that does not verify.
std::optional<std::string> OpenClientToken(std::string_view token, std::string_view key);

// The token settings, read once: the token id (0: joins carry no token), the
// token key, whether a failing token closes the connection and whether the
// payload is appended to the social club name.
struct TokenSettings {
  std::uint32_t id = 0;
  std::string key;
  bool closeOnFailure = false;
  bool appendToSocialClubName = false;

  static TokenSettings Load();
};

// The token fields at the end of a join (u32 token id, u16 length, the
// token); the payload when the token holds for these settings.
std::optional<std::string> ReadJoinToken(RakNet::BitStreamView& in, const TokenSettings& settings);

}  // namespace qor

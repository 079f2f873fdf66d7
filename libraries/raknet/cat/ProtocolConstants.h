#pragma once
// Constants of the secure connection protocol. Both ends of a connection (the
// server and every client, including the test clients under tools/) must use
// exactly these values; changing any of them makes old peers unable to connect.

#include <array>
#include <cstdint>

namespace cat::protocol {

// Labels fed to the session key derivation. Each is hashed together with its
// terminating zero byte, so the array sizes below are part of the protocol.
inline constexpr char kKeyName[] = "Zavo transport key v1.00";  // mixed into every session key
inline constexpr char kMacLabelInitiator[] = "mac c2s v1";      // tag key, initiator -> responder
inline constexpr char kMacLabelResponder[] = "mac s2c v1.0";    // tag key, responder -> initiator
inline constexpr char kCipherLabelInitiator[] = "cipher c2s 1";
inline constexpr char kCipherLabelResponder[] = "cipher s2c v1.00";
inline constexpr char kIvLabelInitiator[] = "iv c2s v1.00";
inline constexpr char kIvLabelResponder[] = "iv s2c v1.00";
inline constexpr char kProofLabelInitiator[] = "c2s proof";
inline constexpr char kProofLabelResponder[] = "s2c proof v1";

static_assert(sizeof(kKeyName) == 24 + 1);
static_assert(sizeof(kMacLabelInitiator) == 10 + 1);
static_assert(sizeof(kMacLabelResponder) == 12 + 1);
static_assert(sizeof(kCipherLabelInitiator) == 12 + 1);
static_assert(sizeof(kCipherLabelResponder) == 16 + 1);
static_assert(sizeof(kIvLabelInitiator) == 12 + 1);
static_assert(sizeof(kIvLabelResponder) == 12 + 1);
static_assert(sizeof(kProofLabelInitiator) == 9 + 1);
static_assert(sizeof(kProofLabelResponder) == 12 + 1);

// XORed into the 24-bit IV trailer of every datagram.
inline constexpr std::uint32_t kIvObfuscation = 0x5A3C96;
static_assert(kIvObfuscation <= 0xFFFFFF);

// Handshake variant value that selects the AES datagram path for a connection.
inline constexpr std::uint32_t kAesHandshakeVariant = 0x41455331;  // "AES1"

// Starting chaining value of the datagram MAC, used in place of MD5's.
inline constexpr std::array<std::uint32_t, 4> kMacInitialValue = {
    0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C};

// Starting words of the ChaCha key block; the key is XORed over the first ones.
inline constexpr std::array<std::uint32_t, 12> kChaChaKeyWords = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1,
    0x923F82A4, 0xAB1C5ED5, 0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3};

}  // namespace cat::protocol

#pragma once
// Reads the server's file list the way a client does: the header in the
// clear, the list key with the private half of the list key pair, then the
// records and names. The tests and the protocol test client use it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavo_tools {

struct PackageListRecord {
  std::uint64_t size = 0;
  std::uint64_t sentSize = 0;
  std::uint64_t fileHash = 0;
  std::uint64_t sentHash = 0;
  std::uint32_t nameOffset = 0;
  std::uint32_t flags = 0;
  std::string name;  // read from the name table at nameOffset
};

struct PackageList {
  std::uint32_t magic = 0;
  std::uint32_t version = 0;
  std::optional<std::string> host;        // present when its flag is 1
  std::optional<std::string> secondText;  // present when its flag is 1
  std::uint8_t reserved = 0;
  std::array<std::uint8_t, 16> key{};  // the decrypted list key
  std::vector<PackageListRecord> records;
  std::size_t tailLength = 0;  // zero bytes after the encrypted section
  bool tailIsZero = false;
};

// Nothing when the body is malformed (short, a name that does not end in the
// table, a key block that does not decrypt).
std::optional<PackageList> ReadPackageList(std::span<const std::uint8_t> body);

// AES-128-CTR with a zero initial counter: what a client applies to a served
// file with its key.
std::vector<std::uint8_t> DecryptCtr(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 16>& key);

}  // namespace zavo_tools

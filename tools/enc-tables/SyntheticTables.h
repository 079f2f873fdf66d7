#pragma once
// Synthetic archive cipher tables in the shape of the game's bin/enc.dat: one
// zstd frame of 54,062,192 bytes whose keys are arbitrary and whose encryption
// and decryption tables undo each other (byte substitutions per round and
// position). The game's own file cannot be shipped; these serve the tests and
// trying a server locally, never real clients.

#include <cstdint>
#include <string>
#include <vector>

namespace zavo_tools {

// The decompressed tables.
std::vector<std::uint8_t> MakeSyntheticTables(std::uint32_t seed = 1);
// The tables as bin/enc.dat holds them (one zstd frame).
std::vector<std::uint8_t> CompressTables(const std::vector<std::uint8_t>& tables);
// Writes the compressed tables to `path`; false when it cannot.
bool WriteSyntheticTables(const std::string& path, std::uint32_t seed = 1);

}  // namespace zavo_tools

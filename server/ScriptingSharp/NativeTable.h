#pragma once
// The native table handed to the managed side: 256 entries, each a name
// (hashed with XXH64, seed 0, over its bytes as written) and an entry point.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace bridge {

inline constexpr std::size_t kNativeCount = 256;

struct NativeEntry {
  const char* name;
  const void* entry;
};

std::span<const NativeEntry> NativeEntries() noexcept;

// Receives (count, hashes, entry points); both arrays live only for the call.
using InitializeApi = std::function<void(std::int64_t count, const std::uint64_t* hashes, const void* const* entries)>;

// Builds the table and hands it to `initialize` once.
void RegisterNatives(const InitializeApi& initialize);
// Hands the table to the managed InitializeAPI, when it is bound.
void RegisterNatives();

}  // namespace bridge

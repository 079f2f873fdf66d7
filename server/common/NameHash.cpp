#include "server/common/NameHash.h"

#include <xxhash.h>

namespace qor {

std::uint64_t NameHashRt(std::string_view name) noexcept { return XXH64(name.data(), name.size(), 0); }

std::uint64_t HashBytes(const void* data, std::size_t size, std::uint64_t seed) noexcept {
  return XXH64(data, size, seed);
}

}  // namespace qor

#include "server/common/NameHash.h"

#include <xxhash.h>

namespace qor {

std::uint64_t NameHashRt(std::string_view name) noexcept { return XXH64(name.data(), name.size(), 0); }

}  // namespace qor

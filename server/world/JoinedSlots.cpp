#include "server/world/JoinedSlots.h"

#include <atomic>
#include <cstddef>

namespace qor {

namespace {

// Every 16-bit slot has its mark: no bound to check and no resizing while
// other threads read.
constexpr std::size_t kSlots = 65536;
std::atomic<bool> g_joined[kSlots];

}  // namespace

void SetSlotJoined(std::uint16_t slot, bool joined) noexcept { g_joined[slot].store(joined, std::memory_order_release); }

bool IsSlotJoined(std::uint16_t slot) noexcept { return g_joined[slot].load(std::memory_order_acquire); }

}  // namespace qor

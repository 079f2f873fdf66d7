#pragma once
// One mark per connection slot, set while the slot holds a joined player.
// Senders on other threads that address a connection slot directly (the
// thread-safe client events of C# scripts) read it, so that a client still
// connecting, or a new client in a departed player's slot, never gets what
// was meant for a player.
//
// The main thread keeps it: the network marks a slot once it has accepted the
// player in it and clears it when he goes; a player's creation and removal
// set and clear it as well.

#include <cstdint>

namespace qor {

void SetSlotJoined(std::uint16_t slot, bool joined) noexcept;
// Any thread.
bool IsSlotJoined(std::uint16_t slot) noexcept;

}  // namespace qor

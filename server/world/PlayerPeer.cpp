/*
 * Holds one process-wide peer pointer, null until set, and never deletes it.
 */
#include "server/world/PlayerPeer.h"

namespace qor {

namespace {
PlayerPeer* g_playerPeer = nullptr;
}  // namespace

void SetPlayerPeer(PlayerPeer* peer) { g_playerPeer = peer; }
PlayerPeer* GetPlayerPeer() { return g_playerPeer; }

}  // namespace qor

#pragma once
// The game protocol's resources-updated broadcast, which a rescan asks for:
// every player is sent the new list hash so that his client downloads what
// changed.

namespace qor {

void SendResourcesUpdated();

}  // namespace qor

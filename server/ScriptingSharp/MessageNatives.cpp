// Batches, the chat broadcast and the resource rescan: main-thread state,
// called without the guard.

#include <string>

#include "server/PluginManager.h"
#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/network/SendQueues.h"
#include "server/resources/ResourceTransfer.h"
#include "zavo/IPlayerPool.h"

namespace bridge::natives {

void StartBatch() {
  Shielded([] { server::StartBatch(); });
}

void EndBatch() {
  Shielded([] { server::EndBatch(); });
}

void BroadcastMessage(const char* text) {
  Shielded([&] { qor::PluginManager::GetInstance()->GetPlayerPool().Broadcast(TextOrEmpty(text)); });
}

void ReloadPlayerResources(Bool notify) {
  Shielded([&] { server::ResourceTransfer::GetInstance()->Rescan(ToBool(notify)); });
}

}  // namespace bridge::natives

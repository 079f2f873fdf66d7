// Client events and native invocations with the main list, the thread-safe
// client events with a thread list, and the remote procedures.

#include <vector>

#include "server/PlayerPool.h"
#include "server/PluginManager.h"
#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/ScriptingSharp/ThreadGuard.h"
#include "server/world/JoinedSlots.h"
#include "server/world/Player.h"
#include "zavo/IPlayerPool.h"

namespace bridge::natives {

namespace {

// The all-ones value serves as a wildcard in HasPendingRpc and CancelPendingRpc, so a procedure
// whose hash has every bit set cannot be addressed on its own there.
constexpr Hash kAnyProcedure = ~Hash{0};

zavo::IPlayerPool& PlayerPool() { return qor::PluginManager::GetInstance()->GetPlayerPool(); }

// The players of an identifier list, in order: missing ones skipped, repeats
// kept. The guard runs before each lookup. A null list reads as empty.
const std::vector<zavo::IPlayer*>& SelectPlayers(const char* name, const std::uint16_t* ids, std::int32_t count) {
  // The vector keeps its capacity between calls, one per thread. The returned reference holds good
  // only until the next call on the same thread, and its raw player pointers are meant for
  // immediate use. With identifiers 5, 9, 5 and no player 9, the result is player 5 twice.
  thread_local std::vector<zavo::IPlayer*> players;
  players.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    CheckMainThread(name);
    if (qor::Player* player = Find<qor::Player>(ids[i])) players.push_back(player);
  }
  return players;
}

// A main-list consumer aimed at one player: guard, lookup, the call when he
// exists; the list is consumed on every path.
template <class Call>
void ForPlayer(const char* name, Id id, Call&& call) {
  // The call runs inside Shielded and returns nothing, so a native with a result has to carry it
  // out through a captured variable, as TriggerClientProcedure does.
  Shielded([&] {
    CheckMainThread(name);
    // Declared before the lookup, so that a missing player still leaves through the list's scope
    // and his arguments do not remain for the next native.
    ConsumeMainList list;
    if (qor::Player* player = Find<qor::Player>(id)) call(*player, list);
  });
}

// A main-list consumer aimed at the pool.
template <class Call>
void ForPool(const char* name, Call&& call) {
  Shielded([&] {
    CheckMainThread(name);
    ConsumeMainList list;
    call(PlayerPool(), list);
  });
}

// Sends message 35 with a thread list's cells to one connection slot, when
// the slot holds a joined player.
void SendToSlot(RakNet::RakPeer& peer, std::uint16_t slot, Hash event, std::span<const Cell> cells) {
  // Works from the slot number alone and looks up no Player object, which is why the thread-list
  // natives use it instead of ForPlayer.
  if (!qor::IsSlotJoined(slot)) return;
  qor::TriggerClientEventForPlayer(peer, event, slot, cells.data(), static_cast<int>(cells.size()));
}

}  // namespace

// --- main list ---

void TriggerClientEventForAll(Hash event) {
  ForPool("TriggerClientEventForAll",
          [&](zavo::IPlayerPool& pool, ConsumeMainList& list) { pool.CallHash(event, list.Cells(), list.Count()); });
}

void TriggerClientEventInDimension(std::uint32_t dimension, Hash event) {
  ForPool("TriggerClientEventInDimension", [&](zavo::IPlayerPool& pool, ConsumeMainList& list) {
    pool.CallHashInDimension(dimension, event, list.Cells(), list.Count());
  });
}

void TriggerClientEventInRange(std::uint32_t dimension, Hash event, float x, float y, float z, float range) {
  ForPool("TriggerClientEventInRange", [&](zavo::IPlayerPool& pool, ConsumeMainList& list) {
    // The pool takes position and range before the dimension, while the native receives the
    // dimension first. Keep the two orders apart when changing either side.
    pool.CallHashInRange(Vector{x, y, z}, range, dimension, event, list.Cells(), list.Count());
  });
}

void TriggerClientEvent(Id player, Hash event, Bool reliable) {
  // The cells and count are read from the list inside the callback, while the list object is still
  // alive. The same holds for every native built on ForPlayer or ForPool.
  ForPlayer("TriggerClientEvent", player, [&](qor::Player& p, ConsumeMainList& list) {
    p.CallHash(event, list.Cells(), list.Count(), ToBool(reliable));
  });
}

void TriggerClientEventToStreamed(Id player, Bool includeSelf, Hash event, Bool reliable) {
  ForPlayer("TriggerClientEventToStreamed", player, [&](qor::Player& p, ConsumeMainList& list) {
    p.CallToStreamedHash(ToBool(includeSelf), event, list.Cells(), list.Count(), ToBool(reliable));
  });
}

void TriggerClientEventForPlayers(const std::uint16_t* players, std::int32_t count, Hash event, Bool reliable) {
  Shielded([&] {
    // The list comes first so that the early return below consumes it too.
    ConsumeMainList list;
    // SelectPlayers indexes the array without a check of its own, so null is turned away here. An
    // empty selection ends here as well, before any per-player guard has run.
    if (players == nullptr || count <= 0) return;
    const auto& selected = SelectPlayers("TriggerClientEventForPlayers", players, count);
    // The pool is called once with the whole selection, even when none of the identifiers matched
    // a player and the selection is empty.
    PlayerPool().CallHashFor(selected, event, ToBool(reliable), list.Cells(), list.Count());
  });
}

void InvokeNativeToAll(Hash native) {
  ForPool("InvokeNativeToAll",
          [&](zavo::IPlayerPool& pool, ConsumeMainList& list) { pool.Invoke(native, list.Cells(), list.Count()); });
}

void InvokeNativeToPlayersInDimension(std::uint32_t dimension, Hash native) {
  ForPool("InvokeNativeToPlayersInDimension", [&](zavo::IPlayerPool& pool, ConsumeMainList& list) {
    pool.InvokeInDimension(dimension, native, list.Cells(), list.Count());
  });
}

void InvokeNativeToPlayersInRange(std::uint32_t dimension, Hash native, float x, float y, float z, float range) {
  ForPool("InvokeNativeToPlayersInRange", [&](zavo::IPlayerPool& pool, ConsumeMainList& list) {
    pool.InvokeInRange(Vector{x, y, z}, range, dimension, native, list.Cells(), list.Count());
  });
}

void InvokeNativeForPlayer(Id player, Hash native) {
  ForPlayer("InvokeNativeForPlayer", player,
            [&](qor::Player& p, ConsumeMainList& list) { p.Invoke(native, list.Cells(), list.Count()); });
}

void InvokeNativeForPlayers(const std::uint16_t* players, std::int32_t count, Hash native) {
  Shielded([&] {
    // Unlike TriggerClientEventForPlayers, this checks the thread up front, so the guard also runs
    // for a null or empty list; SelectPlayers then repeats it for each identifier.
    CheckMainThread("InvokeNativeForPlayers");
    ConsumeMainList list;
    if (players == nullptr || count <= 0) return;
    const auto& selected = SelectPlayers("InvokeNativeForPlayers", players, count);
    PlayerPool().InvokeFor(selected, native, list.Cells(), list.Count());
  });
}

// --- procedures ---

std::uint32_t TriggerClientProcedure(Id player, Hash procedure) {
  // Stays 0 when the player does not exist, so 0 tells the caller that no call was made.
  std::uint32_t callId = 0;
  ForPlayer("TriggerClientProcedure", player, [&](qor::Player& p, ConsumeMainList& list) {
    // The signed call number travels as its unsigned bit pattern and is cast back in ReplyRpc and
    // RejectRpc: -1 would leave here as 4294967295 and return as -1.
    callId = static_cast<std::uint32_t>(p.CallProcHash(procedure, list.Cells(), list.Count()));
  });
  return callId;
}

void ReplyRpc(Id player, std::uint32_t callId) {
  ForPlayer("ReplyRpc", player, [&](qor::Player& p, ConsumeMainList& list) {
    // Only the first cell is handed on as the answer; further cells are consumed unused. An empty
    // list gives a null pointer, and First is not called on it.
    p.ReplyProc(0, static_cast<std::int32_t>(callId), list.Count() > 0 ? &list.First() : nullptr);
  });
}

void RejectRpc(Id player, std::uint32_t callId) {
  // A rejection carries no values, but it still goes through ForPlayer, so cells left in the main
  // list are consumed with it.
  ForPlayer("RejectRpc", player,
            [&](qor::Player& p, ConsumeMainList&) { p.RejectProc(0, static_cast<std::int32_t>(callId)); });
}

bool HasPendingRpc(Id player, Hash procedure) {
  // The first argument is the fallback Shielded returns when the body does not finish. No main
  // list is consumed here, because the query takes no arguments from it.
  return Shielded(false, [&] {
    CheckMainThread("HasPendingRpc");
    qor::Player* p = Find<qor::Player>(player);
    if (p == nullptr) return false;
    return procedure == kAnyProcedure ? p->HasAnyPendingProc() : p->HasPendingProc(procedure);
  });
}

void CancelPendingRpc(Id player, Hash procedure) {
  Shielded([&] {
    CheckMainThread("CancelPendingRpc");
    qor::Player* p = Find<qor::Player>(player);
    if (p == nullptr) return;
    // The wildcard has to be tested before the single-procedure call, which would otherwise look
    // for a procedure with that very hash.
    if (procedure == kAnyProcedure) {
      p->CancelAllPendingProcs();
    } else {
      p->CancelPendingProc(procedure);
    }
  });
}

// --- thread lists ---

void TriggerClientEventForAll_TS(const Cell* cells, std::int32_t count, Hash event) {
  Shielded([&] {
    // The cells come from the caller's own thread list, not the main list, so there is no
    // main-thread guard and no ConsumeMainList. Range checks the pointer and count, and its ok
    // flag must be tested before the cells are used.
    const auto list = ThreadLists().Range(cells, count);
    RakNet::RakPeer* peer = qor::GetDirectSendPeer();
    if (!list.ok || peer == nullptr) return;
    qor::TriggerClientEventForAll(*peer, event, list.cells.data(), static_cast<int>(list.cells.size()));
  });
}

void TriggerClientEventForPlayers_TS(const Cell* cells, std::int32_t count, const std::uint16_t* players,
                                     std::int32_t playerCount, Hash event) {
  Shielded([&] {
    const auto list = ThreadLists().Range(cells, count);
    RakNet::RakPeer* peer = qor::GetDirectSendPeer();
    if (!list.ok || peer == nullptr || players == nullptr) return;
    // A playerCount of zero or less sends nothing. Slots without a joined player are skipped one
    // by one, and a slot listed twice gets the message twice.
    for (std::int32_t i = 0; i < playerCount; ++i) SendToSlot(*peer, players[i], event, list.cells);
  });
}

void TriggerClientEvent_TS(const Cell* cells, std::int32_t count, Id player, Hash event) {
  Shielded([&] {
    const auto list = ThreadLists().Range(cells, count);
    RakNet::RakPeer* peer = qor::GetDirectSendPeer();
    if (!list.ok || peer == nullptr) return;
    // The identifier doubles as the connection slot, narrowed by ToId; an unjoined slot is dropped
    // silently in SendToSlot.
    SendToSlot(*peer, ToId(player), event, list.cells);
  });
}

}  // namespace bridge::natives

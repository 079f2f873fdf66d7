#include "server/world/GameState.h"

#include <unistd.h>

#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "server/ScriptingSharp/MainThread.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/network/SyncHandlers.h"
#include "server/network/ClientMessages.h"
#include "server/world/MapLoader.h"

namespace qor {

namespace {

// The tables sized by the player count. They live as long as the process:
// players and vehicles keep pointers into them.
struct PlayerTables {
  std::unique_ptr<VehicleStreamedByTable> vehicleStreamedBy;
  std::unique_ptr<PairFlagMatrix> pairFlags;
};

PlayerTables& Tables() {
  static PlayerTables tables;
  return tables;
}

constexpr std::uint16_t kDefaultMaxPlayers = 100;
constexpr std::size_t kMegabyte = 1024 * 1024;

[[noreturn]] void FailStartup(const std::string& message) {
  std::cout << ErrorPrefix() << message << std::endl;
  throw std::runtime_error(message);
}

}  // namespace

WorldState& WorldState::GetInstance() {
  static WorldState state;
  return state;
}

WorldState::WorldState() : streamTables_(std::make_unique<StreamTables>()) { SetStreamTables(streamTables_.get()); }

WorldState::~WorldState() {
  if (qor::GetStreamTables() == streamTables_.get()) SetStreamTables(nullptr);
}

PairFlagMatrix::PairFlagMatrix(std::uint16_t players)
    : players_(players), bytes_(std::size_t{players} * players) {}

PairFlagMatrix* GetPairFlagMatrix() { return Tables().pairFlags.get(); }

std::size_t PlayerTablesBytes(std::uint16_t maxPlayers) {
  const std::size_t n = maxPlayers;
  const std::size_t streamRows = n * StreamTables::RowBytes(n);
  const std::size_t pairFlags = n * n;
  const std::size_t vehicleTable = VehicleStreamedByTable::kVehicleIds * sizeof(void*);
  return streamRows + pairFlags + vehicleTable;
}

void CheckPlayerTablesFit(std::uint16_t maxPlayers, std::size_t memoryBytes) {
  // The send queues and the entities grow with the player count too: the
  // tables may take half of the memory.
  const std::size_t needed = PlayerTablesBytes(maxPlayers);
  if (needed <= memoryBytes / 2) return;
  std::ostringstream message;
  message << "\"maxplayers\" " << maxPlayers << " needs " << needed / kMegabyte
          << " MB for its per-player tables, more than half of the " << memoryBytes / kMegabyte
          << " MB of memory of this machine. Lower \"maxplayers\".";
  throw std::runtime_error(message.str());
}

std::size_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return SIZE_MAX;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

void InitializeGameState(WorldState& state) {
  // This thread owns the world from now on: the C# natives report calls
  // from any other.
  bridge::MarkMainThread();
  static const bool handlersRegistered = [] {
    RegisterClientMessageHandlers();
    InstallSyncHandlers();
    return true;
  }();
  (void)handlersRegistered;

  const ServerConfig* config = GetServerConfig();
  const std::uint16_t players = config != nullptr ? config->GetMaxPlayers() : kDefaultMaxPlayers;
  try {
    CheckPlayerTablesFit(players, PhysicalMemoryBytes());
    state.GetStreamTables().Init(players);
    PlayerTables& tables = Tables();
    tables.vehicleStreamedBy = std::make_unique<VehicleStreamedByTable>(players);
    SetVehicleStreamedByTable(tables.vehicleStreamedBy.get());
    tables.pairFlags = std::make_unique<PairFlagMatrix>(players);
  } catch (const std::bad_alloc&) {
    FailStartup("Out of memory while allocating the per-player tables for \"maxplayers\" " + std::to_string(players) +
                ". Lower \"maxplayers\".");
  } catch (const std::runtime_error& error) {
    FailStartup(error.what());
  }

  // Last: a vehicle of a map file needs the tables above.
  LoadMaps();
}

}  // namespace qor

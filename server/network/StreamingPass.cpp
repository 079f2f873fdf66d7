/*
 * Works out, player by player, which players and vehicles have entered or left his streaming
 * range, and sends him the difference. Each worker runs a PlayerPass per player: it finds leavers
 * and candidates, cuts the candidates to the player's limits, marks the rest as streamed and
 * writes the messages. What a client has been told lives on between passes in the player's stream
 * row and in the vehicles' streamed flags, while the lists of one pass live in a scratch set kept
 * per thread. The steps in Run depend on their order, because each reads flags and lists the
 * earlier ones have updated.
 */
#include "server/network/StreamingPass.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "raknet/BitStream.h"
#include "server/network/SyncDivider.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/StreamTables.h"
#include "server/world/StreamingGrid.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

struct Point {
  float x;
  float y;
};

Point PlaneOf(const _vector3<float>& v) { return {v.x, v.y}; }

// Squared horizontal distance; height never matters for streaming.
float SquaredDistance(Point a, Point b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// wasStreamed is read when the candidate is collected and is not refreshed, so later steps can
// still tell a new vehicle from a known one after the flag on the vehicle has changed.
struct VehicleCandidate {
  Vehicle* vehicle;
  float squaredDistance;
  bool wasStreamed;
};

// One set per worker thread, reused for every player: a pass allocates only
// while a list outgrows what earlier players needed.
struct Scratch {
  std::vector<std::uint16_t> playerCandidates;
  std::vector<VehicleCandidate> vehicleCandidates;
  std::vector<std::uint16_t> playersOut;
  std::vector<std::uint16_t> playersIn;
  std::vector<std::uint16_t> vehiclesOut;
  // Pointers rather than ids, because Send also writes each vehicle's sync data.
  std::vector<Vehicle*> vehiclesIn;

  void Clear() {
    playerCandidates.clear();
    vehicleCandidates.clear();
    playersOut.clear();
    playersIn.clear();
    vehiclesOut.clear();
    vehiclesIn.clear();
  }
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// A limit as the scripts set it: negative means none.
std::uint64_t LimitOf(std::uint32_t stored) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(stored)));
}

// Removes `id` from a list, keeping the order of the others.
void EraseId(std::vector<std::uint16_t>& list, std::uint16_t id) {
  const auto at = std::find(list.begin(), list.end(), id);
  if (at != list.end()) list.erase(at);
}

void AppendOnce(std::vector<std::uint16_t>& list, std::uint16_t id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

class PlayerPass {
 public:
  // Dereferences the player's stream row, so the caller has to make sure that he has one.
  PlayerPass(Player& player, std::uint64_t now, const StreamingSettings& settings, Scratch& scratch)
      : p_(player),
        id_(player.GetId()),
        row_(*player.GetStreamRow()),
        settings_(settings),
        s_(scratch),
        players_(EntityRegistry<Player>::Get()),
        vehicles_(EntityRegistry<Vehicle>::Get()) {
    // With an interval of 1000 and now = 50,000, the next full update is due after 71,000. The
    // comparison is strict, so a pass at exactly 71,000 is still incremental.
    full_ = p_.GetNextStreamingTime() < now;
    if (full_) p_.SetNextStreamingTime(now + kFullUpdateIntervals * settings.interval);
    seatedIn_ = static_cast<Vehicle*>(p_.GetVehicle());
    predicted_ = settings.prediction && seatedIn_ != nullptr;
    own_ = PlaneOf(p_.GetEffectivePosition());
    real_ = predicted_ ? PlaneOf(seatedIn_->GetSavedPosition()) : own_;
    // Ids from rowSize_ up are kept out of the row's arrays; every access is guarded by a test
    // against it. The tables' own row count takes precedence over the registry's slot limit.
    rowSize_ = EntityRegistry<Player>::Get().SlotLimit();
    if (const StreamTables* tables = GetStreamTables()) rowSize_ = tables->RowCount();
  }

  template <bool Grid>
  void Run() {
    // Held until the messages are written, so whoever takes this lock never sees a half-updated
    // row. Outgoing records are therefore requested with the row lock held.
    std::lock_guard guard(row_.lock);
    s_.Clear();
    if constexpr (Grid) {
      // Leavers go first. CollectFromCells copies the streamed flags into its candidates, so a
      // vehicle dropped here but still near the predicted position counts as new and is announced
      // again.
      DropLeftPlayers();
      DropLeftVehicles();
      CollectFromCells();
    } else {
      // These loops visit every live entity, so they find leavers and candidates in one go.
      CollectAllPlayers();
      CollectAllVehicles();
    }
    ApplyPlayerLimit();
    ChoosePlayersIn();
    ApplyVehicleLimit<Grid>();
    ChooseVehiclesIn<Grid>();
    Send();
  }

 private:
  // The limit itself is outside: with 250000, an offset of 300 by 400 gives 90000 + 160000 =
  // 250000 and is not in range.
  bool InRange(float squaredDistance) const { return squaredDistance < settings_.squaredDistance; }
  bool Streamed(std::uint16_t id) const { return id < rowSize_ && row_.streamed[id] != 0; }

  // Where another player counts as standing for the keep test: the real
  // position of his vehicle while the vehicles are moved ahead.
  Point ReferenceOf(const Player& other) const {
    const auto* vehicle = static_cast<const Vehicle*>(other.GetVehicle());
    // Tests the setting and not predicted_, because the other player may be in a vehicle while
    // this one is on foot.
    if (settings_.prediction && vehicle != nullptr) return PlaneOf(vehicle->GetSavedPosition());
    return PlaneOf(other.GetEffectivePosition());
  }
  Point ReferenceOf(const Vehicle& vehicle) const {
    return PlaneOf(settings_.prediction ? vehicle.GetSavedPosition() : vehicle.GetPosition());
  }

  // ApplyPlayerLimit sorts by the distance stored here, so this has to run for a player before he
  // becomes a candidate.
  void StorePlayerDistance(std::uint16_t id, float squaredDistance) {
    row_.squaredDistance[id] = squaredDistance;
    row_.syncDivider[id] = GetSyncDivider(squaredDistance);
  }

  // Leaves row_.players alone; the caller has to take the id out of it, or the list and the flags
  // disagree.
  void StreamOutPlayer(std::uint16_t id) {
    row_.streamed[id] = 0;
    s_.playersOut.push_back(id);
  }

  // A player who no longer has the vehicle streamed cannot go on controlling it, so his control is
  // given up as well. The row's vehicle list is left to the caller.
  void StreamOutVehicle(Vehicle& vehicle) {
    vehicle.SetStreamedBy(id_, false);
    if (vehicle.GetControllerId() == id_) vehicle.SetControllerFromWorker(Entity::kNoController, 0);
    s_.vehiclesOut.push_back(vehicle.GetId());
  }

  // Grid pass: the players streamed so far that left the dimension or the
  // range. While the vehicles are moved ahead, a player is kept while either
  // the real or the predicted position is in range of this player's real
  // position.
  void DropLeftPlayers() {
    std::vector<std::uint16_t>& list = row_.players;
    // The list is compacted in place. kept never passes the read position, so no unread id is
    // overwritten: for {4, 7, 9} with 7 gone, 4 stays in slot 0, 9 moves to slot 1 and the list is
    // cut to 2.
    std::size_t kept = 0;
    for (std::uint16_t id : list) {
      const Player* other = players_.At(id);
      // The null test comes first because an id in the list may no longer belong to a registered
      // player.
      bool keep = other != nullptr && other != &p_ && Streamed(id) && other->GetDimension() == p_.GetDimension();
      if (keep) {
        keep = InRange(SquaredDistance(real_, ReferenceOf(*other))) ||
               (predicted_ && InRange(SquaredDistance(real_, PlaneOf(other->GetEffectivePosition()))));
      }
      if (keep) {
        list[kept++] = id;
      } else {
        if (id < rowSize_) row_.streamed[id] = 0;
        s_.playersOut.push_back(id);
      }
    }
    list.resize(kept);
  }

  void DropLeftVehicles() {
    std::vector<std::uint16_t>& list = row_.vehicles;
    std::size_t kept = 0;
    for (std::uint16_t id : list) {
      Vehicle* vehicle = vehicles_.At(id);
      // With the vehicle gone or its flag already cleared, the id only has to be reported; there
      // is no flag left to clear, and the controller is not touched.
      if (vehicle == nullptr || !vehicle->IsStreamedBy(id_)) {
        s_.vehiclesOut.push_back(id);
        continue;
      }
      const bool inRange = InRange(SquaredDistance(real_, ReferenceOf(*vehicle))) ||
                           (predicted_ && InRange(SquaredDistance(real_, PlaneOf(vehicle->GetPosition()))));
      if (vehicle->GetDimension() != p_.GetDimension() || !inRange) {
        StreamOutVehicle(*vehicle);
        continue;
      }
      list[kept++] = id;
    }
    list.resize(kept);
  }

  void CollectFromCells() {
    GridCell* cell = p_.GetGridCell();
    // A player without a cell of his own is looked up by the position that candidates are measured
    // from.
    if (cell == nullptr) cell = StreamingGrid::GetInstance().GetCell(own_.x, own_.y);
    for (GridCell* near : cell->neighbours) {
      if (near == nullptr) continue;
      for (Entity* member : near->players) {
        auto* other = static_cast<Player*>(member);
        if (other == &p_ || other->GetDimension() != p_.GetDimension()) continue;
        const std::uint16_t id = other->GetId();
        if (id >= rowSize_) continue;
        const float d = SquaredDistance(own_, PlaneOf(other->GetEffectivePosition()));
        if (!InRange(d)) continue;
        StorePlayerDistance(id, d);
        // Such a player does not become a candidate, so he takes no place under the player limit
        // either.
        if (other->IsOutgoingSyncDisabled()) {
          // Listed for the relays' tables, never announced to the client.
          if (row_.streamed[id] == 0) {
            row_.streamed[id] = 1;
            row_.players.push_back(id);
          }
          continue;
        }
        s_.playerCandidates.push_back(id);
      }
      for (Entity* member : near->vehicles) {
        auto* vehicle = static_cast<Vehicle*>(member);
        if (vehicle->GetDimension() != p_.GetDimension()) continue;
        const float d = SquaredDistance(own_, PlaneOf(vehicle->GetPosition()));
        if (InRange(d)) s_.vehicleCandidates.push_back({vehicle, d, vehicle->IsStreamedBy(id_)});
      }
    }
  }

  void CollectAllPlayers() {
    for (Entity* entity : players_.Live()) {
      auto* other = static_cast<Player*>(entity);
      if (other == &p_) continue;
      const std::uint16_t id = other->GetId();
      if (id >= rowSize_) continue;
      const float d = SquaredDistance(own_, PlaneOf(other->GetEffectivePosition()));
      if (other->GetDimension() == p_.GetDimension() && InRange(d)) {
        StorePlayerDistance(id, d);
        s_.playerCandidates.push_back(id);
      } else if (row_.streamed[id] != 0) {
        // The flag and the list entry go together, so that ChoosePlayersIn can add the id again
        // later without a duplicate.
        StreamOutPlayer(id);
        EraseId(row_.players, id);
      }
    }
  }

  // The vehicle this player sits in is left as it is.
  void CollectAllVehicles() {
    for (Entity* entity : vehicles_.Live()) {
      auto* vehicle = static_cast<Vehicle*>(entity);
      // As he is never a candidate here, his own vehicle can be streamed out neither by range nor
      // by the limit, and it takes no place under the limit.
      if (vehicle == seatedIn_) continue;
      const float d = SquaredDistance(own_, PlaneOf(vehicle->GetPosition()));
      if (vehicle->GetDimension() == p_.GetDimension() && InRange(d)) {
        s_.vehicleCandidates.push_back({vehicle, d, vehicle->IsStreamedBy(id_)});
      } else if (vehicle->IsStreamedBy(id_)) {
        StreamOutVehicle(*vehicle);
      }
    }
  }

  // The nearest candidates up to the limit stay; the others streamed so far
  // are streamed out.
  void ApplyPlayerLimit() {
    std::vector<std::uint16_t>& candidates = s_.playerCandidates;
    const std::uint64_t limit = LimitOf(p_.GetMaxStreamedPlayers());
    // Also the way out when there is no limit. At exactly the limit the code below sorts but drops
    // nothing.
    if (candidates.size() < limit) return;
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uint16_t a, std::uint16_t b) { return row_.squaredDistance[a] < row_.squaredDistance[b]; });
    // With a limit of 2 and squared distances 900, 100 and 400, the order becomes 100, 400, 900
    // and the last one goes. A candidate that was not streamed yet is left out silently, since the
    // client has not been told about him.
    for (std::size_t i = limit; i < candidates.size(); ++i) {
      const std::uint16_t id = candidates[i];
      if (row_.streamed[id] == 0) continue;
      StreamOutPlayer(id);
      EraseId(row_.players, id);
    }
    // Cutting the list keeps ChoosePlayersIn from streaming the dropped players straight back in.
    candidates.resize(limit);
  }

  // A full update names every candidate; an incremental one only the new.
  void ChoosePlayersIn() {
    for (std::uint16_t id : s_.playerCandidates) {
      const bool fresh = row_.streamed[id] == 0;
      if (fresh) {
        row_.streamed[id] = 1;
        row_.players.push_back(id);
      }
      if (full_ || fresh) s_.playersIn.push_back(id);
    }
  }

  // Works like the player limit, but clears the flag directly instead of calling StreamOutVehicle,
  // which would also take the controller away. Only the grid pass maintains row_.vehicles, so only
  // it removes the id there.
  template <bool Grid>
  void ApplyVehicleLimit() {
    std::vector<VehicleCandidate>& candidates = s_.vehicleCandidates;
    const std::uint64_t limit = LimitOf(p_.GetMaxStreamedVehicles());
    if (candidates.size() < limit) return;
    std::sort(candidates.begin(), candidates.end(), [](const VehicleCandidate& a, const VehicleCandidate& b) {
      return a.squaredDistance < b.squaredDistance;
    });
    for (std::size_t i = limit; i < candidates.size(); ++i) {
      const VehicleCandidate& dropped = candidates[i];
      if (!dropped.wasStreamed) continue;
      // The controller stays: the limit only thins what the client draws.
      dropped.vehicle->SetStreamedBy(id_, false);
      if constexpr (Grid) EraseId(row_.vehicles, dropped.vehicle->GetId());
      s_.vehiclesOut.push_back(dropped.vehicle->GetId());
    }
    candidates.resize(limit);
  }

  template <bool Grid>
  void ChooseVehiclesIn() {
    for (const VehicleCandidate& c : s_.vehicleCandidates) {
      if (!c.wasStreamed) {
        if constexpr (Grid) AppendOnce(row_.vehicles, c.vehicle->GetId());
      }
      // The grid pass writes the flag for new vehicles only; the full pass sets it for every
      // candidate that is left.
      if (!c.wasStreamed || !Grid) c.vehicle->SetStreamedBy(id_, true);
      if (full_ || !c.wasStreamed) s_.vehiclesIn.push_back(c.vehicle);
    }
  }

  // One message 19 when every section fits its one-byte count; a longer
  // section continues in further messages, each carrying the next slice of
  // every section.
  void Send() {
    // The longest section decides the number of messages, and with all four empty none is sent.
    // For 600 vehicles in and 10 players out, first takes 0, 255 and 510: the vehicle counts are
    // 255, 255 and 90, the player counts 10, 0 and 0. A section that has run out still writes its
    // zero count, so the layout stays the same.
    const std::size_t longest = std::max({s_.playersOut.size(), s_.playersIn.size(), s_.vehiclesOut.size(),
                                          s_.vehiclesIn.size()});
    for (std::size_t first = 0; first < longest; first += kMaxStreamSectionEntries) {
      server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::StreamUpdate, true);
      RakNet::BitStream& out = *record.stream;
      WriteIds(out, s_.playersOut, first);
      WriteIds(out, s_.playersIn, first);
      WriteIds(out, s_.vehiclesOut, first);
      const std::size_t count = SliceCount(s_.vehiclesIn.size(), first);
      out.Write(static_cast<std::uint8_t>(count));
      for (std::size_t i = first; i < first + count; ++i) {
        out.Write(s_.vehiclesIn[i]->GetId());
        s_.vehiclesIn[i]->WriteSync(out, settings_.prediction);
      }
      p_.DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
    }
  }

  static std::size_t SliceCount(std::size_t size, std::size_t first) {
    // The test comes before the subtraction because the sizes are unsigned: 10 - 255 would wrap
    // round to a huge count.
    return first >= size ? 0 : std::min(size - first, kMaxStreamSectionEntries);
  }
  static void WriteIds(RakNet::BitStream& out, const std::vector<std::uint16_t>& ids, std::size_t first) {
    const std::size_t count = SliceCount(ids.size(), first);
    out.Write(static_cast<std::uint8_t>(count));
    for (std::size_t i = first; i < first + count; ++i) out.Write(ids[i]);
  }

  Player& p_;
  std::uint16_t id_;
  StreamRow& row_;
  const StreamingSettings& settings_;
  Scratch& s_;
  const EntityRegistry<Player>& players_;
  const EntityRegistry<Vehicle>& vehicles_;
  std::uint16_t rowSize_ = 0;
  bool full_ = false;
  bool predicted_ = false;
  Vehicle* seatedIn_ = nullptr;
  // Candidates are measured from own_, the effective position. The grid pass measures what is
  // already streamed from real_, which differs from own_ only while predicted_ is set.
  Point own_{};
  Point real_{};
};

template <bool Grid>
void RunPass(std::span<Entity* const> players, std::uint64_t now, const StreamingSettings& settings) {
  Scratch& scratch = ThreadScratch();
  for (Entity* entity : players) {
    auto* player = static_cast<Player*>(entity);
    // A player without a stream row is skipped because PlayerPass dereferences the row when it is
    // built.
    if (!player->IsReady() || player->GetStreamRow() == nullptr) continue;
    PlayerPass(*player, now, settings, scratch).Run<Grid>();
  }
}

}  // namespace

void RunGridStreamingPass(std::span<Entity* const> players, std::uint64_t now, const StreamingSettings& settings) {
  RunPass<true>(players, now, settings);
}

void RunFullStreamingPass(std::span<Entity* const> players, std::uint64_t now, const StreamingSettings& settings) {
  RunPass<false>(players, now, settings);
}

}  // namespace qor

/*
 * Holds the time, weather, map sections and traffic lights, and tells clients about changes to the
 * first three. Those setters mark the cached snapshot as outdated, update the stored state and
 * broadcast a message. WriteSnapshot rebuilds the cache only if something was marked since the
 * last call, then appends it to the caller's stream. The traffic-light setters just store their
 * value: they send nothing, and the lights are not part of the snapshot.
 */
#include "server/world/World.h"

#include <array>

#include "raknet/GameMessage.h"
#include "raknet/PacketPriority.h"
#include "server/world/EntityMessage.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

constexpr std::uint64_t kTrafficLightStepMs = 2000;
// A state that lasts longer than one step fills neighbouring entries: 1792 stands three times and
// so holds for three steps, more than six seconds.
constexpr std::array<std::int32_t, 10> kTrafficLightCycle{64, 64, 64, 224, 48, 1792, 1792, 1792, 48, 224};

// A message for every connected client. Joins an open batch.
template <class WriteFields>
void Broadcast(GameMessageId id, WriteFields&& writeFields) {
  server::OutgoingPacketInfo& record = BeginBatchedMessage(id);
  writeFields(*record.stream);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

}  // namespace

// The cache starts empty, but dirty_ starts at 1, so the first WriteSnapshot fills it before it is
// copied.
World::World() : snapshotCache_(std::make_unique<RakNet::BitStream>()) {}

zavo::worldTime_t World::GetTime() { return {hour_, minute_, second_}; }

void World::SetTime(zavo::worldTime_t time) {
  Changed();
  hour_ = time.hour;
  minute_ = time.minute;
  second_ = time.second;
  // BroadcastTime sends the stored fields, so they must be set before this call.
  BroadcastTime();
}

void World::BroadcastTime() {
  Changed();
  Broadcast(GameMessageId::SetTime, [&](RakNet::BitStream& s) {
    s.Write(hour_);
    s.Write(minute_);
    s.Write(second_);
  });
}

const std::string& World::GetWeather() { return weather_; }

void World::SetWeather(const std::string& weather) {
  Changed();
  weather_ = weather;
  Broadcast(GameMessageId::SetWeather, [&](RakNet::BitStream& s) { WriteWireText(s, weather_); });
}

// Uses the same message id as SetWeather, with the transition time appended. Only the target
// weather is stored, so a snapshot written during the transition names the new weather and no
// time.
void World::SetWeatherTransition(const std::string& weather, float time) {
  Changed();
  weather_ = weather;
  Broadcast(GameMessageId::SetWeather, [&](RakNet::BitStream& s) {
    WriteWireText(s, weather_);
    s.Write(time);
  });
}

void World::RequestIpl(const std::string& name) {
  Changed();
  Broadcast(GameMessageId::RequestIpl, [&](RakNet::BitStream& s) { WriteWireText(s, name); });
  ipls_[name] = true;
}

void World::RemoveIpl(const std::string& name) {
  Changed();
  Broadcast(GameMessageId::RemoveIpl, [&](RakNet::BitStream& s) { WriteWireText(s, name); });
  // The entry is kept as false, not erased, so that the snapshot also tells joining players which
  // sections were removed.
  ipls_[name] = false;
}

bool World::GetTrafficLightsLocked() { return trafficLightsLocked_ != 0; }
void World::SetTrafficLightsLocked(bool locked) { trafficLightsLocked_ = locked ? 1 : 0; }
int World::GetTrafficLightsState() { return trafficLightsState_; }
void World::SetTrafficLightsState(int state) { trafficLightsState_ = state; }

void World::CycleTrafficLights(std::uint64_t nowMs) {
  // The comparison is strict: 2000 ms after the last step nothing happens, at 2001 ms the cycle
  // moves on.
  if (trafficLightsLocked_ != 0 || nowMs - lastLightStepMs_ <= kTrafficLightStepMs) return;
  lastLightStepMs_ = nowMs;
  // The index moves before the table is read, so the first step takes entry 1. From entry 9, (9 +
  // 1) % 10 leads back to 0.
  lightIndex_ = static_cast<std::uint8_t>((lightIndex_ + 1) % kTrafficLightCycle.size());
  SetTrafficLightsState(kTrafficLightCycle[lightIndex_]);
}

void World::WriteSnapshot(RakNet::BitStream& target) {
  if (dirty_ != 0) {
    dirty_ = 0;
    RakNet::BitStream& cache = *snapshotCache_;
    cache.Reset();
    cache.Write(hour_);
    cache.Write(minute_);
    cache.Write(second_);
    WriteWireText(cache, weather_);
    // The count goes first so a reader knows how many pairs follow. The pairs come in the map's
    // own, unspecified order. A bool takes a single bit in the stream, so texts after the first
    // pair need not start on a byte boundary.
    cache.Write(static_cast<std::uint32_t>(ipls_.size()));
    for (const auto& [name, requested] : ipls_) {
      WriteWireText(cache, name);
      cache.Write(requested);
    }
  }
  // The cache's last byte holds its bits from the top, as the stream wrote
  // them: copy them as they are, not as right-aligned input.
  target.WriteBits(snapshotCache_->GetData(), snapshotCache_->GetNumberOfBitsUsed(), false);
}

}  // namespace qor

// Values only the player's own client sees, and the players his voice goes
// to.

#include <algorithm>

#include "server/world/ArgumentWriter.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/network/SyncCache.h"
#include "server/world/Player.h"

namespace qor {

namespace {

// The voice target ids are rebuilt when the counter reaches this value: on
// every tenth query, and on the next one after a change.
constexpr std::int32_t kVoiceRebuildAt = 9;

}  // namespace

// --- own variables ---

const zavo::arg_t& Player::GetOwnVariable(std::uint64_t key) const {
  for (std::size_t i = 0; i < ownVariableKeys_.size(); ++i) {
    if (ownVariableKeys_[i] == key) return ownVariableValues_[i];
  }
  static const zavo::arg_t null;
  return null;
}

bool Player::HasOwnVariable(std::uint64_t key) const {
  return std::find(ownVariableKeys_.begin(), ownVariableKeys_.end(), key) != ownVariableKeys_.end();
}

void Player::StoreOwnVariable(std::uint64_t key, const zavo::arg_t& value) {
  const auto it = std::find(ownVariableKeys_.begin(), ownVariableKeys_.end(), key);
  if (it != ownVariableKeys_.end()) {
    ownVariableValues_[static_cast<std::size_t>(it - ownVariableKeys_.begin())] = value;
    return;
  }
  // Copy and room first, so that keys and values stay parallel if either
  // allocation fails.
  zavo::arg_t copy(value);
  ownVariableValues_.reserve(ownVariableValues_.size() + 1);
  ownVariableKeys_.push_back(key);
  ownVariableValues_.push_back(std::move(copy));
}

// Message 54 as for shared variables, but to this player alone; the snapshot
// record holds no own variables, so it stays valid.
void Player::SetOwnVariable(std::uint64_t key, const zavo::arg_t& value) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetEntitySharedData);
  FixedFields().Put(kind_).Put(id_).Put(key).AppendTo(*record.stream);
  WriteSharedValue(*record.stream, value);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
  StoreOwnVariable(key, value);
}

void Player::SetOwnVariables(const zavo::VariablePairs& values) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetEntitySharedData);
  RakNet::BitStream& out = *record.stream;
  FixedFields().Put(kind_).Put(id_).AppendTo(out);
  for (const auto& [key, value] : values) {
    out.Write(key);
    WriteSharedValue(out, value);
    StoreOwnVariable(key, value);
  }
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

// --- voice ---

void Player::AddVoiceListener(zavo::IPlayer* target) {
  if (target == nullptr) return;
  const std::uint64_t uniqueId = target->GetUniqueId();
  for (const auto& [id, unique] : voiceTargets_) {
    if (unique == uniqueId) return;
  }
  voiceTargets_.emplace_back(target->GetId(), uniqueId);
  VoiceTargetsChanged();
}

void Player::RemoveVoiceListener(zavo::IPlayer* target) {
  if (target == nullptr) return;
  const std::uint64_t uniqueId = target->GetUniqueId();
  if (std::erase_if(voiceTargets_, [uniqueId](const auto& record) { return record.second == uniqueId; }) > 0) {
    VoiceTargetsChanged();
  }
}

void Player::VoiceTargetsChanged() {
  voiceRebuildCounter_ = kVoiceRebuildAt;
  // The network sync thread relays voice from its own copy of the targets:
  // it follows at once, so a removed target hears nothing more and a new one
  // hears the next packet. The main thread's ids are rebuilt at its next
  // query, as before.
  if (!IsThreadedSyncMode()) return;
  std::vector<std::uint16_t> ids;
  for (const auto& [id, unique] : voiceTargets_) {
    const Player* player = EntityRegistry<Player>::Get().At(id);
    if (player != nullptr && player->GetUniqueId() == unique) ids.push_back(id);
  }
  SyncCache::SetVoiceTargets(id_, ids);
}

void Player::ForgetLeavingVoiceTarget() {
  // The slot may soon hold another player: nobody's voice may still go
  // there. The other lists drop the record at their next rebuild, which is
  // due now.
  for (Entity* entity : EntityRegistry<Player>::Get().Live()) {
    auto* other = static_cast<Player*>(entity);
    if (other == this) continue;
    for (const auto& [id, unique] : other->voiceTargets_) {
      if (unique == uniqueId_) {
        other->voiceRebuildCounter_ = kVoiceRebuildAt;
        break;
      }
    }
  }
  if (IsThreadedSyncMode()) SyncCache::ForgetVoiceTarget(id_);
}

std::vector<zavo::IPlayer*> Player::GetVoiceListeners() const {
  std::vector<zavo::IPlayer*> listeners;
  listeners.reserve(voiceTargets_.size());
  // A later player in a departed listener's slot is not that listener.
  for (const auto& [id, unique] : voiceTargets_) {
    Player* player = EntityRegistry<Player>::Get().At(id);
    if (player != nullptr && player->GetUniqueId() == unique) listeners.push_back(player);
  }
  return listeners;
}

void Player::RebuildVoiceTargetIds() {
  voiceRebuildCounter_ = 0;
  voiceTargetIds_.clear();
  // A record whose slot is empty or holds a later player is dropped for good.
  std::size_t kept = 0;
  for (const auto& record : voiceTargets_) {
    const Player* player = EntityRegistry<Player>::Get().At(record.first);
    if (player == nullptr || player->GetUniqueId() != record.second) continue;
    voiceTargetIds_.push_back(record.first);
    voiceTargets_[kept++] = record;
  }
  voiceTargets_.resize(kept);
}

const std::vector<std::uint16_t>& Player::GetVoiceTargetIds() {
  bool rebuilt = false;
  return GetVoiceTargetIdsChecked(rebuilt);
}

const std::vector<std::uint16_t>& Player::GetVoiceTargetIdsChecked(bool& rebuilt) {
  if (voiceRebuildCounter_++ == kVoiceRebuildAt) {
    RebuildVoiceTargetIds();
    rebuilt = true;
  }
  return voiceTargetIds_;
}

}  // namespace qor

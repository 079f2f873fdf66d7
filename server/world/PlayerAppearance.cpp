// Clothes, props, the freemode face and decorations. Every setter stores
// first and then queues one message to every player; the setters of values
// the join-snapshot record holds drop the cached record before storing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>

#include "raknet/BitStream.h"
#include "server/world/EntityMessage.h"
#include "server/world/Player.h"

namespace qor {

namespace {

constexpr float kFaceFeatureScale = 32767.0f;
constexpr float kOpacityScale = 65535.0f;

// Clamped to -1..1 and scaled; a value that is not a number counts as 0.
std::int16_t StoredFaceFeature(float value) {
  if (std::isnan(value)) return 0;
  const float clamped = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
  return static_cast<std::int16_t>(clamped * kFaceFeatureScale);
}

// Capped at 1 but not below 0: a negative opacity wraps as the client's own
// 32-bit truncation does, and a product past the 32-bit range becomes 0
// instead of undefined behaviour.
std::uint16_t StoredOpacity(float opacity) {
  if (std::isnan(opacity)) return 0;
  const float scaled = (opacity > 1.0f ? 1.0f : opacity) * kOpacityScale;
  constexpr float kLowest = static_cast<float>(std::numeric_limits<std::int32_t>::min());
  const std::int32_t truncated = scaled >= kLowest ? static_cast<std::int32_t>(scaled) : 0;
  return static_cast<std::uint16_t>(truncated);
}

// Stores one overlay and its presence bit in the appearance mask.
void StoreOverlay(std::uint8_t overlay, const zavo::headOverlay_t& value, StoredOverlay& stored,
                  std::uint64_t& mask) {
  const std::uint64_t bit = std::uint64_t{1} << overlay;
  if (value.value == 255) {
    mask &= ~bit;
  } else {
    mask |= bit;
  }
  stored = StoredOverlay{value.value, StoredOpacity(value.opacity), value.color, value.secondaryColor};
}

bool IsFreemodeModel(std::uint32_t model) {
  return model == Player::kFreemodeMaleModel || model == Player::kFreemodeFemaleModel;
}

// Stores and writes each (index, value) record whose index has a slot, in
// the given order; the others are neither stored nor sent.
template <class Records, class Slots>
void StoreAndWriteRecords(const Records& records, Slots& slots, RakNet::BitStream& out) {
  for (const auto& [index, value] : records) {
    if (index >= slots.size()) continue;
    slots[index] = value;
    FixedFields().Put(index).Put(value).AppendTo(out);
  }
}

// Palette indexes are signed: negative ones are refused like those above 3.
bool IsPaletteIndex(int index) { return index >= 0 && index < static_cast<int>(Player::kPaletteColors); }

void WriteDecorationPairs(RakNet::BitStream& out, std::span<const zavo::decoration_t> pairs) {
  AppendBytes(out, pairs.data(), pairs.size_bytes());
}

// The caller may hand in the player's own list: reserving first keeps the
// source valid, and only the pairs it had are copied.
void AppendDecorations(std::vector<zavo::decoration_t>& list, const std::vector<zavo::decoration_t>& given) {
  const std::size_t n = given.size();
  list.reserve(list.size() + n);
  for (std::size_t i = 0; i < n; ++i) list.push_back(given[i]);
}

}  // namespace

// --- clothes and props ---

const zavo::clothData_t& Player::GetClothes(std::uint8_t component) const {
  return clothes_[component < clothes_.size() ? component : 0];
}

const zavo::propData_t& Player::GetProp(std::uint8_t prop) const { return props_[prop < props_.size() ? prop : 0]; }

void Player::SetClothes(std::uint8_t component, zavo::clothData_t clothes) {
  if (component >= clothes_.size()) return;
  createRecordValid_ = false;
  clothes_[component] = clothes;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetClothes);
  FixedFields().Put(id_).Put(component).Put(clothes).AppendTo(*record.stream);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetClothesBatchable(std::uint8_t component, zavo::clothData_t clothes) {
  if (component >= clothes_.size()) return;
  createRecordValid_ = false;
  clothes_[component] = clothes;
  QueueToAll(GameMessageId::SetClothes, FixedFields().Put(id_).Put(component).Put(clothes), MEDIUM_PRIORITY,
             RELIABLE);
}

void Player::SetMultipleClothes(const zavo::ClothesRecords& clothes) {
  createRecordValid_ = false;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetClothes);
  record.stream->Write(id_);
  StoreAndWriteRecords(clothes, clothes_, *record.stream);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetProp(std::uint8_t prop, zavo::propData_t data) {
  if (prop >= props_.size()) return;
  createRecordValid_ = false;
  props_[prop] = data;
  QueueToAll(GameMessageId::SetProp, FixedFields().Put(id_).Put(prop).Put(data), MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetMultipleProps(const zavo::PropRecords& props) {
  createRecordValid_ = false;
  server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::SetProp);
  record.stream->Write(id_);
  StoreAndWriteRecords(props, props_, *record.stream);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetModelFromScript(std::uint32_t model) {
  SetModel(model);
  for (zavo::clothData_t& c : clothes_) c.drawable = zavo::clothData_t::kNoDrawable;
  for (zavo::propData_t& p : props_) p.drawable = zavo::propData_t::kNoProp;
  customizable_ = IsFreemodeModel(model);
  if (!customizable_) return;
  // A neutral face; the third mix, the overlays, the palette and the
  // decorations stay.
  headBlend_.shapeFirst = headBlend_.shapeSecond = headBlend_.shapeThird = 255;
  headBlend_.skinFirst = headBlend_.skinSecond = headBlend_.skinThird = 0;
  headBlend_.shapeMix = 0.0f;
  headBlend_.skinMix = 0.0f;
  eyeColor_ = hairColor_ = highlightColor_ = 255;
  faceFeatures_.fill(0);
}

// --- the whole freemode look at once ---

void Player::SetCustomization(bool male, const zavo::headBlend_t& headBlend, std::uint8_t eyeColor,
                              std::uint8_t hairColor, std::uint8_t highlightColor,
                              const std::vector<float>& faceFeatures,
                              const std::map<std::uint8_t, zavo::headOverlay_t>& headOverlays,
                              const std::vector<zavo::decoration_t>& decorations) {
  createRecordValid_ = false;
  customizable_ = true;
  // Clients learn the model from this message: no model message, no event.
  model_ = male ? kFreemodeMaleModel : kFreemodeFemaleModel;
  headBlend_ = headBlend;
  eyeColor_ = eyeColor;
  hairColor_ = hairColor;
  highlightColor_ = highlightColor;
  // Features the caller left out are neutral.
  for (std::size_t i = 0; i < faceFeatures_.size(); ++i) {
    faceFeatures_[i] = StoredFaceFeature(i < faceFeatures.size() ? faceFeatures[i] : 0.0f);
  }

  server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::SetCustomization);
  RakNet::BitStream& out = *record.stream;
  FixedFields().Put(id_).Put(headBlend_).Put(eyeColor_).Put(hairColor_).Put(highlightColor_).AppendTo(out);
  AppendBytes(out, faceFeatures_.data(), sizeof faceFeatures_);
  out.Write(male);

  // The count goes before the entries, so overlays the player cannot store
  // are left out before it is written.
  const auto storable = headOverlays.lower_bound(static_cast<std::uint8_t>(kHeadOverlays));
  const auto overlayCount = static_cast<std::uint32_t>(std::distance(headOverlays.begin(), storable));
  out.Write(overlayCount != 0);
  if (overlayCount != 0) {
    out.Write(overlayCount);
    for (auto it = headOverlays.begin(); it != storable; ++it) {
      const std::uint8_t overlay = it->first;
      StoreOverlay(overlay, it->second, headOverlays_[overlay], appearanceMask_);
      FixedFields().Put(overlay).Put(headOverlays_[overlay]).AppendTo(out);
    }
  }

  out.Write(!decorations.empty());
  if (!decorations.empty()) {
    out.Write(static_cast<std::uint32_t>(decorations.size()));
    WriteDecorationPairs(out, decorations);
    AppendDecorations(decorations_, decorations);
  }
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE_ORDERED);
}

// --- decorations ---

bool Player::HasDecoration(std::uint32_t collection, std::uint32_t overlay) const {
  for (const zavo::decoration_t& d : decorations_) {
    if (d.collection == collection && d.overlay == overlay) return true;
  }
  return false;
}

void Player::RemoveDecoration(std::uint32_t collection, std::uint32_t overlay) {
  createRecordValid_ = false;
  const zavo::decoration_t pair{collection, overlay};
  if (auto it = std::find(decorations_.begin(), decorations_.end(), pair); it != decorations_.end()) {
    decorations_.erase(it);
  }
  // Sent whether or not the pair was there.
  QueueToAll(GameMessageId::RemoveDecoration, FixedFields().Put(id_).Put(pair), MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetDecoration(std::uint32_t collection, std::uint32_t overlay) {
  createRecordValid_ = false;
  const zavo::decoration_t pair{collection, overlay};
  decorations_.push_back(pair);
  QueueToAll(GameMessageId::SetDecoration, FixedFields().Put(id_).Put(pair), MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetDecorations(const std::vector<zavo::decoration_t>& decorations) {
  createRecordValid_ = false;
  // Clients add what the message carries to what they show.
  server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::SetDecoration);
  record.stream->Write(id_);
  WriteDecorationPairs(*record.stream, decorations);
  AppendDecorations(decorations_, decorations);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::ClearDecorations() {
  createRecordValid_ = false;
  decorations_.clear();
  // Without pairs the message tells clients the list was emptied.
  QueueToAll(GameMessageId::SetDecoration, FixedFields().Put(id_), MEDIUM_PRIORITY, RELIABLE);
}

// --- the freemode face ---

std::uint8_t Player::GetEyeColor() const { return eyeColor_; }

void Player::SetEyeColor(std::uint8_t color) {
  if (!customizable_) return;
  createRecordValid_ = false;
  eyeColor_ = color;
  QueueToAll(GameMessageId::SetEyeColor, FixedFields().Put(id_).Put(color), MEDIUM_PRIORITY, RELIABLE);
}

std::uint8_t Player::GetHairColor() const { return hairColor_; }
std::uint8_t Player::GetHairHighlightColor() const { return highlightColor_; }

void Player::SetHairColor(std::uint8_t color, std::uint8_t highlightColor) {
  if (!customizable_) return;
  createRecordValid_ = false;
  hairColor_ = color;
  highlightColor_ = highlightColor;
  QueueToAll(GameMessageId::SetHairColor, FixedFields().Put(id_).Put(color).Put(highlightColor), MEDIUM_PRIORITY,
             RELIABLE);
}

float Player::GetFaceFeature(std::uint8_t index) const {
  if (index >= faceFeatures_.size() || !customizable_) return 0.0f;
  return static_cast<float>(faceFeatures_[index]) / kFaceFeatureScale;
}

void Player::SetFaceFeature(std::uint8_t index, float value) {
  if (index >= faceFeatures_.size() || !customizable_) return;
  createRecordValid_ = false;
  faceFeatures_[index] = StoredFaceFeature(value);
  QueueToAll(GameMessageId::SetFaceFeature, FixedFields().Put(id_).Put(index).Put(faceFeatures_[index]),
             MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetHeadBlend(std::uint8_t shapeFirst, std::uint8_t shapeSecond, std::uint8_t shapeThird,
                          std::uint8_t skinFirst, std::uint8_t skinSecond, std::uint8_t skinThird, float shapeMix,
                          float skinMix, float thirdMix) {
  if (!customizable_) return;
  createRecordValid_ = false;
  headBlend_ = zavo::headBlend_t{shapeFirst, shapeSecond, shapeThird, skinFirst, skinSecond,
                                 skinThird,  shapeMix,    skinMix,    thirdMix};
  QueueToAll(GameMessageId::SetHeadBlend, FixedFields().Put(id_).Put(headBlend_), MEDIUM_PRIORITY, RELIABLE);
}

void Player::UpdateHeadBlend(float shapeMix, float skinMix, float thirdMix) {
  if (!customizable_) return;
  createRecordValid_ = false;
  headBlend_.shapeMix = shapeMix;
  headBlend_.skinMix = skinMix;
  headBlend_.thirdMix = thirdMix;
  QueueToAll(GameMessageId::UpdateHeadBlend, FixedFields().Put(id_).Put(shapeMix).Put(skinMix).Put(thirdMix),
             MEDIUM_PRIORITY, RELIABLE);
}

std::uint32_t Player::GetHeadBlendPaletteColor(int index) const {
  if (!customizable_ || !IsPaletteIndex(index)) return 0;
  // The stored bytes are read whether or not the colour is set.
  const auto& c = paletteColors_[static_cast<std::size_t>(index)];
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
}

void Player::SetHeadBlendPaletteColor(std::uint32_t color, int index) {
  if (!customizable_ || !IsPaletteIndex(index)) return;
  createRecordValid_ = false;
  auto& c = paletteColors_[static_cast<std::size_t>(index)];
  c = {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8), static_cast<std::uint8_t>(color >> 16)};
  appearanceMask_ |= std::uint64_t{1} << (kPaletteMaskBit + index);
  QueueToAll(GameMessageId::SetHeadBlendPaletteColor,
             FixedFields().Put(id_).Put(static_cast<std::uint8_t>(index)).Put(c), MEDIUM_PRIORITY, RELIABLE);
}

void Player::RemoveHeadBlendPaletteColor(int index) {
  if (!customizable_ || !IsPaletteIndex(index)) return;
  createRecordValid_ = false;
  // The bytes stay; only the presence bit goes.
  appearanceMask_ &= ~(std::uint64_t{1} << (kPaletteMaskBit + index));
  QueueToAll(GameMessageId::RemoveHeadBlendPaletteColor, FixedFields().Put(id_).Put(static_cast<std::uint8_t>(index)),
             MEDIUM_PRIORITY, RELIABLE);
}

zavo::headOverlay_t Player::GetHeadOverlay(std::uint8_t overlay) const {
  if (overlay >= headOverlays_.size()) return zavo::headOverlay_t{0, 0.0f, 0, 0};
  const StoredOverlay& o = headOverlays_[overlay];
  return zavo::headOverlay_t{o.value, static_cast<float>(o.opacity) / kOpacityScale, o.color, o.secondaryColor};
}

// Overlays need no freemode model.
void Player::SetHeadOverlay(std::uint8_t overlay, zavo::headOverlay_t value) {
  if (overlay >= headOverlays_.size()) return;
  createRecordValid_ = false;
  StoreOverlay(overlay, value, headOverlays_[overlay], appearanceMask_);
  QueueToAll(GameMessageId::SetHeadOverlay, FixedFields().Put(id_).Put(overlay).Put(headOverlays_[overlay]),
             MEDIUM_PRIORITY, RELIABLE);
}

}  // namespace qor

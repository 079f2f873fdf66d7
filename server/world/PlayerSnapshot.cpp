// The player's record in the join snapshot. It is encoded into the cached
// create record once per change and copied bit for bit into every snapshot
// after that.
//
// Layout: base fields, name, a u32 of presence flags, then the parts the
// flags announce (shared address, each clothing component and prop, the
// customisation block with the head blend inside it), with the shared
// variables after the address.

#include <cassert>
#include <cstring>

#include "raknet/BitStream.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/world/FixedFields.h"
#include "server/world/Player.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

constexpr std::uint32_t kFlagSharedAddress = 1u << 0;
constexpr int kFlagFirstClothes = 1;
constexpr int kFlagFirstProp = 13;
constexpr std::uint32_t kFlagCustomization = 1u << 21;
constexpr std::uint32_t kFlagHeadBlend = 1u << 22;

// Appearance word: overlays in bits 0..12, bit 13 while there are
// decorations, palette colours 0 and 1 in bits 14 and 15.
constexpr std::uint16_t kWordDecorations = 1u << 13;

bool NamesHidden() {
  static const bool hidden = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr && config->GetBool(config->GetDocument(), config_key::kHideGlobalPlayerNames, false);
  }();
  return hidden;
}

}  // namespace

void Player::WriteSnapshot(RakNet::BitStream& out) {
  RakNet::BitStream& record = CreateRecord();
  if (!IsCreateRecordValid()) {
    record.Reset();
    MarkCreateRecordValid();
    EncodeSnapshot(record);
  }
  out.WriteBits(record.GetData(), record.GetNumberOfBitsUsed(), false);
}

void Player::EncodeSnapshot(RakNet::BitStream& record) const {
  WriteBaseFields(record);
  WriteWireText(record, NamesHidden() ? std::string_view() : std::string_view(name_));

  // Every field so far is whole bytes, so the flags can be stored in place
  // once they are known.
  const RakNet::BitSize_t flagsAt = record.GetWriteOffset();
  assert(flagsAt % 8 == 0);
  std::uint32_t flags = 0;
  record.Write(flags);

  if (shareAddress_) {
    flags |= kFlagSharedAddress;
    FixedFields().Put(ipv4_).Put(sharedPort_).AppendTo(record);
  }

  WriteVariables(record);

  for (std::size_t c = 0; c < clothes_.size(); ++c) {
    if (clothes_[c].drawable == zavo::clothData_t::kNoDrawable) continue;
    flags |= 1u << (kFlagFirstClothes + c);
    AppendBytes(record, &clothes_[c], sizeof clothes_[c]);
  }
  for (std::size_t p = 0; p < props_.size(); ++p) {
    if (props_[p].drawable == zavo::propData_t::kNoProp) continue;
    flags |= 1u << (kFlagFirstProp + p);
    AppendBytes(record, &props_[p], sizeof props_[p]);
  }

  if (customizable_) {
    flags |= kFlagCustomization;
    FixedFields().Put(eyeColor_).Put(hairColor_).Put(highlightColor_).AppendTo(record);
    if (headBlend_.shapeFirst != 255) {
      flags |= kFlagHeadBlend;
      AppendBytes(record, &headBlend_, sizeof headBlend_);
    }
    AppendBytes(record, faceFeatures_.data(), sizeof faceFeatures_);

    std::uint16_t word = static_cast<std::uint16_t>(appearanceMask_) & ~kWordDecorations;
    if (!decorations_.empty()) word |= kWordDecorations;
    record.Write(word);

    for (std::size_t o = 0; o < headOverlays_.size(); ++o) {
      if (word & (1u << o)) AppendBytes(record, &headOverlays_[o], sizeof headOverlays_[o]);
    }
    if (!decorations_.empty()) {
      record.Write(static_cast<std::uint32_t>(decorations_.size()));
      AppendBytes(record, decorations_.data(), decorations_.size() * sizeof(zavo::decoration_t));
    }
    // Only palette colours 0 and 1 have a bit in the word. Colours 2 and 3
    // stay out of the record: bytes that nothing announces would leave a
    // client unable to read the records after this one.
    for (std::size_t i = 0; i < 2; ++i) {
      if (word & (1u << (kPaletteMaskBit + i))) AppendBytes(record, paletteColors_[i].data(), 3);
    }
  }

  std::memcpy(record.GetData() + flagsAt / 8, &flags, sizeof flags);
}

}  // namespace qor

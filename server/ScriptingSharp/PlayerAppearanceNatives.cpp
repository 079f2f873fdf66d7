// Natives of a player's appearance: clothes and props as their packed records,
// hair and eyes, the head blend, face features, head overlays, palette
// colours and decorations. A missing player gives the zero result (for the
// records returned by pointer: a process-wide zero record).

#include <cstring>
#include <map>
#include <vector>

#include "server/ScriptingSharp/Natives.h"
#include "server/world/Player.h"

namespace bridge::natives {

namespace {

using qor::Player;

// The records handed out for a missing player: all bytes zero.
const zavo::headBlend_t* ZeroHeadBlend() {
  // A function-local static is built on the first call and, being const, stays as built, so the
  // same address can be handed out for the rest of the process.
  static const zavo::headBlend_t zero{0, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f};
  return &zero;
}

// The fields run value, opacity, colour, secondary colour, which is why the float stands second.
// SetPlayerHeadOverlay fills the record in the same order.
const zavo::headOverlay_t* ZeroHeadOverlay() {
  static const zavo::headOverlay_t zero{0, 0.0f, 0, 0};
  return &zero;
}

// What the last GetPlayerHeadOverlay returned.
zavo::headOverlay_t headOverlayCopy{};

// The drawable takes bits 0 to 15, the texture bits 16 to 23 and the palette bits 24 to 31.
// Drawable 300, texture 2 and palette 1 give 0x0102012C. Each part is widened to unsigned 32 bits
// before its shift, so a palette of 128 or more doesn't run into the sign bit of an int.
std::uint32_t Packed(const zavo::clothData_t& c) {
  return std::uint32_t{c.drawable} | std::uint32_t{c.texture} << 16 | std::uint32_t{c.palette} << 24;
}

// The drawable is the low byte and the texture the high byte: drawable 5 with texture 3 gives
// 0x0305. The shift and the OR are done in int, hence the cast back to 16 bits.
std::uint16_t Packed(const zavo::propData_t& p) {
  return static_cast<std::uint16_t>(p.drawable | p.texture << 8);
}

// Keeps the low 16 bits of the drawable and the low 8 bits of the texture, so 65537 becomes
// drawable 1 and 256 becomes texture 0. The palette is fixed at 0: clothes set through these
// natives carry no other palette.
zavo::clothData_t Clothing(std::uint32_t drawable, std::uint32_t texture) {
  return zavo::clothData_t{static_cast<std::uint16_t>(drawable), static_cast<std::uint8_t>(texture), 0};
}

// Pairs of (collection, overlay); none for a count of 0 or less or a missing
// array.
std::vector<zavo::decoration_t> Decorations(std::int32_t count, const std::uint32_t* collections,
                                            const std::uint32_t* overlays) {
  std::vector<zavo::decoration_t> list;
  // This test must stay ahead of the reserve, because a negative count cast to size_t would ask
  // for an enormous block.
  if (count <= 0 || collections == nullptr || overlays == nullptr) return list;
  list.reserve(static_cast<std::size_t>(count));
  // Entries are paired by index, and their order and any duplicates are kept. Both arrays must
  // hold at least count elements.
  for (std::int32_t i = 0; i < count; ++i) list.push_back({collections[i], overlays[i]});
  return list;
}

}  // namespace

void SetPlayerClothes(Id id, Byte component, Word drawable, Byte texture) {
  // The drawable and texture go in as they came, since Clothing does the narrowing; the component
  // is narrowed here.
  WithKind<Player>("SetPlayerClothes", id, [&](Player& p) { p.SetClothes(ToByte(component), Clothing(drawable, texture)); });
}

std::uint32_t GetPlayerClothes(Id id, Byte component) {
  // The result 0 is ambiguous: it stands for a missing player and also for drawable 0 with texture
  // 0 and palette 0.
  return WithKind<Player>("GetPlayerClothes", id, std::uint32_t{0},
                    [&](Player& p) { return Packed(p.GetClothes(ToByte(component))); });
}

void SetPlayerMultipleClothes(Id id, std::int32_t count, const std::int32_t* components,
                              const std::int32_t* drawables, const std::int32_t* textures) {
  WithKind<Player>("SetPlayerMultipleClothes", id, [&](Player& p) {
    // Filled in array order and handed over in a single call, so the player object sees the whole
    // set at once.
    zavo::ClothesRecords clothes;
    // A negative count or a missing array is read as no entries; the
    // operation is still called, as with a count of 0.
    if (count > 0 && components != nullptr && drawables != nullptr && textures != nullptr) {
      clothes.reserve(static_cast<std::size_t>(count));
      for (std::int32_t i = 0; i < count; ++i) {
        // A component named twice is passed on twice, not merged. Negative numbers wrap in the
        // casts: a drawable of -1 becomes 65535 and a texture of -1 becomes 255.
        clothes.emplace_back(static_cast<std::uint8_t>(components[i]),
                             Clothing(static_cast<std::uint32_t>(drawables[i]), static_cast<std::uint32_t>(textures[i])));
      }
    }
    p.SetMultipleClothes(clothes);
  });
}

void SetPlayerAccessory(Id id, Byte prop, Byte drawable, Byte texture) {
  // A prop's drawable is narrowed to 8 bits, unlike the 16 bits of a clothes drawable, so 256
  // would arrive as 0.
  WithKind<Player>("SetPlayerAccessory", id,
             [&](Player& p) { p.SetProp(ToByte(prop), zavo::propData_t{ToByte(drawable), ToByte(texture)}); });
}

std::uint16_t GetPlayerAccessory(Id id, Byte prop) {
  return WithKind<Player>("GetPlayerAccessory", id, std::uint16_t{0},
                    [&](Player& p) { return Packed(p.GetProp(ToByte(prop))); });
}

void SetPlayerHairColor(Id id, Byte color, Byte highlightColor) {
  WithKind<Player>("SetPlayerHairColor", id, [&](Player& p) { p.SetHairColor(ToByte(color), ToByte(highlightColor)); });
}

std::uint8_t GetPlayerHairColor(Id id) {
  return WithKind<Player>("GetPlayerHairColor", id, std::uint8_t{0}, [](Player& p) { return p.GetHairColor(); });
}

std::uint8_t GetPlayerHairHighlightColor(Id id) {
  return WithKind<Player>("GetPlayerHairHighlightColor", id, std::uint8_t{0},
                    [](Player& p) { return p.GetHairHighlightColor(); });
}

void SetPlayerEyeColor(Id id, Byte color) {
  WithKind<Player>("SetPlayerEyeColor", id, [&](Player& p) { p.SetEyeColor(ToByte(color)); });
}

std::uint8_t GetPlayerEyeColor(Id id) {
  return WithKind<Player>("GetPlayerEyeColor", id, std::uint8_t{0}, [](Player& p) { return p.GetEyeColor(); });
}

void SetPlayerHeadBlend(Id id, Byte shapeFirst, Byte shapeSecond, Byte shapeThird, Byte skinFirst,
                        Byte skinSecond, Byte skinThird, float shapeMix, float skinMix, float thirdMix) {
  WithKind<Player>("SetPlayerHeadBlend", id, [&](Player& p) {
    p.SetHeadBlend(ToByte(shapeFirst), ToByte(shapeSecond), ToByte(shapeThird), ToByte(skinFirst),
                   ToByte(skinSecond), ToByte(skinThird), shapeMix, skinMix, thirdMix);
  });
}

void UpdatePlayerHeadBlend(Id id, float shapeMix, float skinMix, float thirdMix) {
  // Passes on the three mix factors alone; the shape and skin numbers have no parameter here and
  // come in through SetPlayerHeadBlend.
  WithKind<Player>("UpdatePlayerHeadBlend", id, [&](Player& p) { p.UpdateHeadBlend(shapeMix, skinMix, thirdMix); });
}

const zavo::headBlend_t* GetPlayerHeadBlend(Id id) {
  // Gives the address of the record that GetHeadBlend refers to and makes no copy, unlike
  // GetPlayerHeadOverlay. A caller who needs the values later should copy them at once.
  return WithKind<Player>("GetPlayerHeadBlend", id, ZeroHeadBlend(), [](Player& p) { return &p.GetHeadBlend(); });
}

void SetPlayerFaceFeature(Id id, Byte index, float value) {
  WithKind<Player>("SetPlayerFaceFeature", id, [&](Player& p) { p.SetFaceFeature(ToByte(index), value); });
}

float GetPlayerFaceFeature(Id id, Byte index) {
  return WithKind<Player>("GetPlayerFaceFeature", id, 0.0f, [&](Player& p) { return p.GetFaceFeature(ToByte(index)); });
}

void SetPlayerHeadOverlay(Id id, Byte overlay, Byte value, Byte color, Byte secondaryColor, float opacity) {
  WithKind<Player>("SetPlayerHeadOverlay", id, [&](Player& p) {
    // The opacity is the last parameter of the native but the second field of the record, so the
    // arguments are reordered here.
    p.SetHeadOverlay(ToByte(overlay), zavo::headOverlay_t{ToByte(value), opacity, ToByte(color), ToByte(secondaryColor)});
  });
}

const zavo::headOverlay_t* GetPlayerHeadOverlay(Id id, Byte overlay) {
  return WithKind<Player>("GetPlayerHeadOverlay", id, ZeroHeadOverlay(), [&](Player& p) {
    // The address handed out has to outlive this call, so the record is copied into the shared
    // variable. The next successful call, for whichever player or overlay, overwrites what an
    // earlier pointer shows; a call for a missing player leaves it as it was.
    headOverlayCopy = p.GetHeadOverlay(ToByte(overlay));
    // The cast gives the lambda the same pointer-to-const type as the fallback from
    // ZeroHeadOverlay.
    return static_cast<const zavo::headOverlay_t*>(&headOverlayCopy);
  });
}

void SetPlayerHeadBlendPaletteColor(Id id, std::uint32_t index, std::uint32_t color) {
  // The mask keeps the low 24 bits, so 0xFF102030 is stored as 0x102030. Mind the order: the
  // native takes the index first, the player's method takes the colour first.
  WithKind<Player>("SetPlayerHeadBlendPaletteColor", id,
             [&](Player& p) { p.SetHeadBlendPaletteColor(color & 0xFFFFFF, static_cast<int>(index)); });
}

std::uint32_t GetPlayerHeadBlendPaletteColor(Id id, std::uint32_t index) {
  return WithKind<Player>("GetPlayerHeadBlendPaletteColor", id, std::uint32_t{0}, [&](Player& p) {
    // The same mask as in the setter, so the top byte of the result is zero whatever the player
    // object returns.
    return p.GetHeadBlendPaletteColor(static_cast<int>(index)) & 0xFFFFFF;
  });
}

void RemovePlayerHeadBlendPaletteColor(Id id, std::uint32_t index) {
  WithKind<Player>("RemovePlayerHeadBlendPaletteColor", id,
             [&](Player& p) { p.RemoveHeadBlendPaletteColor(static_cast<int>(index)); });
}

void SetPlayerDecoration(Id id, std::uint32_t collection, std::uint32_t overlay) {
  WithKind<Player>("SetPlayerDecoration", id, [&](Player& p) { p.SetDecoration(collection, overlay); });
}

void RemovePlayerDecoration(Id id, std::uint32_t collection, std::uint32_t overlay) {
  WithKind<Player>("RemovePlayerDecoration", id, [&](Player& p) { p.RemoveDecoration(collection, overlay); });
}

bool DoesPlayerHaveDecoration(Id id, std::uint32_t collection, std::uint32_t overlay) {
  // False covers both a missing player and a player without this decoration.
  return WithKind<Player>("DoesPlayerHaveDecoration", id, false,
                    [&](Player& p) { return p.HasDecoration(collection, overlay); });
}

void ClearPlayerDecorations(Id id) {
  WithKind<Player>("ClearPlayerDecorations", id, [](Player& p) { p.ClearDecorations(); });
}

void SetPlayerDecorations(Id id, std::int32_t count, const std::uint32_t* collections,
                          const std::uint32_t* overlays) {
  WithKind<Player>("SetPlayerDecorations", id, [&](Player& p) {
    // A count of 0 or less ends here and leaves the present decorations alone; emptying them is
    // the work of ClearPlayerDecorations. A positive count with a missing array does go on, with
    // an empty list.
    if (count <= 0) return;
    p.SetDecorations(Decorations(count, collections, overlays));
  });
}

void SetPlayerCustomization(Id id, Bool male, Byte shapeFirst, Byte shapeSecond, Byte shapeThird,
                            Byte skinFirst, Byte skinSecond, Byte skinThird, Byte eyeColor, Byte hairColor,
                            Byte highlightColor, const float* faceFeatures, std::int32_t overlayCount,
                            const std::int32_t* overlays, const std::uint8_t* values, const float* opacities,
                            const std::uint8_t* colors, const std::uint8_t* secondaryColors,
                            std::int32_t decorationCount, const std::uint32_t* collections,
                            const std::uint32_t* decorationOverlays, float shapeMix, float skinMix, float thirdMix) {
  WithKind<Player>("SetPlayerCustomization", id, [&](Player& p) {
    // The mixes are the last parameters of the native but close this record, right after the three
    // shapes and three skins. The order must follow the fields, since nothing names them here.
    const zavo::headBlend_t headBlend{ToByte(shapeFirst), ToByte(shapeSecond), ToByte(shapeThird),
                                      ToByte(skinFirst),  ToByte(skinSecond),  ToByte(skinThird),
                                      shapeMix,           skinMix,             thirdMix};
    // Keyed by overlay number, so each overlay occurs at most once, unlike the clothes records
    // above, which keep duplicates.
    std::map<std::uint8_t, zavo::headOverlay_t> headOverlays;
    // The five arrays are used together or not at all: if one is missing, the map stays empty and
    // the rest of the customization still goes through.
    if (overlayCount > 0 && overlays != nullptr && values != nullptr && opacities != nullptr && colors != nullptr &&
        secondaryColors != nullptr) {
      for (std::int32_t i = 0; i < overlayCount; ++i) {
        // Assignment makes the last entry win: overlays 1, 4, 1 leave two entries, with overlay 1
        // taken from index 2. The key is cut to 8 bits first, so 257 also lands on 1.
        headOverlays[static_cast<std::uint8_t>(overlays[i])] = {values[i], opacities[i], colors[i],
                                                                secondaryColors[i]};
      }
    }
    // Missing face features read as zeros.
    std::vector<float> features(Player::kFaceFeatures, 0.0f);
    // No count comes with this array. The length is that of the vector, so the caller's array must
    // hold Player::kFaceFeatures floats.
    if (faceFeatures != nullptr) std::memcpy(features.data(), faceFeatures, features.size() * sizeof(float));
    // Everything is applied in one call. Here a decoration count of 0 passes on an empty list,
    // whereas SetPlayerDecorations returns early for it.
    p.SetCustomization(ToBool(male), headBlend, ToByte(eyeColor), ToByte(hairColor), ToByte(highlightColor),
                       features, headOverlays, Decorations(decorationCount, collections, decorationOverlays));
  });
}

}  // namespace bridge::natives

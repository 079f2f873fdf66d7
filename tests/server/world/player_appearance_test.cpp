// A player's look as plug-ins and scripts change it: the bytes and records
// of every appearance message, what is stored and read back (scaled face
// features and opacities, the appearance mask, decorations), the freemode
// guards and index limits, the whole-look message with its exact bit length,
// and the script model change.

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "KindTestSupport.h"
#include "PlayerTestSupport.h"
#include "server/network/SendQueues.h"

namespace {

using kindtest::BitBuilder;
using kindtest::Bits;
using playertest::Join;
using playertest::Message;
using qor::GameMessageId;
using qor::Player;
using qor::PlayerTestAccess;

// Changes the look of one joined player and checks three things for each change: the bytes sent,
// the values stored and the values read back. The fixture joins the player under this id, and the
// tests run a change through SendsOf, which separates its sends from earlier ones.
// PlayerTestAccess shows the stored numbers and the mask behind the getters, because the two can
// differ: values are scaled, and some are hidden while the model is not a freemode one. The mask
// uses bits 0 to 12 for overlays and bits from 14 on for palette colours. Later tests cover the
// whole-look message and the model change.
constexpr std::uint16_t kId = 3;
// The first byte of a packet that carries a batch. A message sent by itself starts with 0xD2
// instead.
constexpr std::uint8_t kBatchPacket = 135;

class PlayerAppearanceTest : public playertest::PlayerTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before a player can join.
    PlayerTest::SetUp();
    player = Join(kId);
  }
  // A customisable player, or one whose model is not a freemode model.
  void MakePlain() {
    player->SetModelFromScript(0x12345678);
    // Drains the model message, so that a test does not count it among its own sends.
    Sends();
  }
  std::vector<nettest::Sent> SendsOf(const std::function<void()>& op) {
    // Throws away what was sent before, so the result holds just the sends of op.
    Sends();
    op();
    return Sends();
  }

  Player* player = nullptr;
};

// Makes nine values that differ when mix is not 0, so a swapped field shows. Blend(10, 0.5f) gives
// the ids 10 to 15 and the mixes 0.5, 1.0 and 1.5. The casts are needed because base + 1 is an
// int, which braces would refuse to narrow.
zavo::headBlend_t Blend(std::uint8_t base, float mix) {
  return zavo::headBlend_t{base,
                           static_cast<std::uint8_t>(base + 1),
                           static_cast<std::uint8_t>(base + 2),
                           static_cast<std::uint8_t>(base + 3),
                           static_cast<std::uint8_t>(base + 4),
                           static_cast<std::uint8_t>(base + 5),
                           mix,
                           mix * 2,
                           mix * 3};
}

TEST_F(PlayerAppearanceTest, EverySetterSendsItsMessageToAllAndDropsTheCachedRecord) {
  struct Case {
    const char* name;
    std::function<void(Player&)> op;
    worldtest::Bytes bytes;
    bool batchable;
  };
  const zavo::clothData_t shirt{0x1234, 5, 6};
  const zavo::clothData_t hat{0x0102, 3, 4};
  // Some expected bytes are not the plain arguments. Face feature -0.5 becomes -16383, opacity 1.7
  // is capped at 65535, and colour 0xAABBCCDD goes out as DD, CC, BB after its index, without the
  // top byte. The lists keep the order given and leave out indexes that are too high. An empty
  // list still sends a message with just the player id, and so does clearing the decorations.
  const Case cases[] = {
      {"SetClothes", [&](Player& p) { p.SetClothes(3, shirt); },
       Message(GameMessageId::SetClothes).Put(kId).Put<std::uint8_t>(3).Put<std::uint16_t>(0x1234).Raw({5, 6}),
       false},
      {"SetClothesBatchable", [&](Player& p) { p.SetClothesBatchable(11, shirt); },
       Message(GameMessageId::SetClothes).Put(kId).Put<std::uint8_t>(11).Put<std::uint16_t>(0x1234).Raw({5, 6}),
       true},
      {"SetMultipleClothes skips components past 11",
       [&](Player& p) { p.SetMultipleClothes({{3, shirt}, {14, shirt}, {5, hat}}); },
       Message(GameMessageId::SetClothes)
           .Put(kId)
           .Put<std::uint8_t>(3).Put<std::uint16_t>(0x1234).Raw({5, 6})
           .Put<std::uint8_t>(5).Put<std::uint16_t>(0x0102).Raw({3, 4}),
       false},
      {"SetMultipleClothes empty", [](Player& p) { p.SetMultipleClothes({}); },
       Message(GameMessageId::SetClothes).Put(kId), false},
      {"SetProp", [](Player& p) { p.SetProp(7, {9, 2}); },
       Message(GameMessageId::SetProp).Put(kId).Raw({7, 9, 2}), true},
      {"SetMultipleProps skips props past 7", [](Player& p) { p.SetMultipleProps({{1, {4, 5}}, {8, {6, 6}}, {0, {7, 8}}}); },
       Message(GameMessageId::SetProp).Put(kId).Raw({1, 4, 5, 0, 7, 8}), true},
      {"SetEyeColor", [](Player& p) { p.SetEyeColor(9); }, Message(GameMessageId::SetEyeColor).Put(kId).Raw({9}),
       true},
      {"SetHairColor", [](Player& p) { p.SetHairColor(3, 4); },
       Message(GameMessageId::SetHairColor).Put(kId).Raw({3, 4}), true},
      {"SetHeadBlend", [](Player& p) { p.SetHeadBlend(1, 2, 3, 4, 5, 6, 0.5f, 0.25f, 0.75f); },
       Message(GameMessageId::SetHeadBlend).Put(kId).Raw({1, 2, 3, 4, 5, 6}).Put(0.5f).Put(0.25f).Put(0.75f), true},
      {"SetFaceFeature", [](Player& p) { p.SetFaceFeature(19, -0.5f); },
       Message(GameMessageId::SetFaceFeature).Put(kId).Put<std::uint8_t>(19).Put<std::int16_t>(-16383), true},
      {"SetHeadOverlay", [](Player& p) { p.SetHeadOverlay(12, {7, 1.7f, 2, 3}); },
       Message(GameMessageId::SetHeadOverlay).Put(kId).Raw({12, 7}).Put<std::uint16_t>(65535).Raw({2, 3}), true},
      {"SetDecoration", [](Player& p) { p.SetDecoration(0xA1, 0xB2); },
       Message(GameMessageId::SetDecoration).Put(kId).Put<std::uint32_t>(0xA1).Put<std::uint32_t>(0xB2), true},
      {"SetDecorations", [](Player& p) { p.SetDecorations({{1, 2}, {3, 4}}); },
       Message(GameMessageId::SetDecoration)
           .Put(kId).Put<std::uint32_t>(1).Put<std::uint32_t>(2).Put<std::uint32_t>(3).Put<std::uint32_t>(4),
       true},
      {"ClearDecorations", [](Player& p) { p.ClearDecorations(); },
       Message(GameMessageId::SetDecoration).Put(kId), true},
      {"RemoveDecoration of a pair not held", [](Player& p) { p.RemoveDecoration(5, 6); },
       Message(GameMessageId::RemoveDecoration).Put(kId).Put<std::uint32_t>(5).Put<std::uint32_t>(6), true},
      {"UpdateHeadBlend", [](Player& p) { p.UpdateHeadBlend(0.1f, 0.2f, 0.3f); },
       Message(GameMessageId::UpdateHeadBlend).Put(kId).Put(0.1f).Put(0.2f).Put(0.3f), true},
      {"SetHeadBlendPaletteColor", [](Player& p) { p.SetHeadBlendPaletteColor(0xAABBCCDD, 1); },
       Message(GameMessageId::SetHeadBlendPaletteColor).Put(kId).Raw({1, 0xDD, 0xCC, 0xBB}), true},
      {"RemoveHeadBlendPaletteColor", [](Player& p) { p.RemoveHeadBlendPaletteColor(3); },
       Message(GameMessageId::RemoveHeadBlendPaletteColor).Put(kId).Raw({3}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Building the snapshot fills the cached record again for each case. Without that, the check
    // after the change would pass because of the case before it.
    playertest::SnapshotOf(*player);
    ASSERT_TRUE(player->IsCreateRecordValid());

    const auto sends = SendsOf([&] { c.op(*player); });
    EXPECT_FALSE(player->IsCreateRecordValid());
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].bytes, c.bytes);
    EXPECT_TRUE(worldtest::IsToAll(sends[0]));
    EXPECT_EQ(sends[0].priority, MEDIUM_PRIORITY);
    EXPECT_EQ(sends[0].reliability, RELIABLE);

    // With a batch open, a batchable message travels inside it.
    const auto batched = SendsOf([&] {
      // The change runs a second time with the same values and still sends, so the setters do not
      // skip a value that is already stored.
      server::StartBatch();
      c.op(*player);
    });
    ASSERT_EQ(batched.size(), 1u);
    ASSERT_FALSE(batched[0].bytes.empty());
    // A message that cannot be batched goes out by itself even while the batch is open, so its own
    // first byte shows.
    EXPECT_EQ(batched[0].bytes[0], c.batchable ? kBatchPacket : 0xD2);
  }
}

TEST_F(PlayerAppearanceTest, FaceFeaturesAreClampedScaledAndTruncated) {
  // The value is clamped to -1..1, multiplied by 32767 and cut towards zero: 0.3 gives 9830.1 and
  // is stored as 9830, and -0.5 gives -16383.5 and is stored as -16383. The lowest result is
  // -32767, not -32768. NaN is stored as 0.
  const struct {
    float value;
    std::int16_t stored;
    float readBack;
  } cases[] = {
      {2.5f, 32767, 1.0f},
      {1.0f, 32767, 1.0f},
      {-0.5f, -16383, -16383.0f / 32767.0f},
      {-7.0f, -32767, -1.0f},
      {0.3f, 9830, 9830.0f / 32767.0f},
      {0.0f, 0, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f},
  };
  PlayerTestAccess access(*player);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    player->SetFaceFeature(0, c.value);
    EXPECT_EQ(access.FaceFeatures()[0], c.stored);
    // The getter divides the stored number by 32767, so 0.3 does not come back exactly. The
    // expected values are written as the same division, which allows an exact comparison.
    EXPECT_EQ(player->GetFaceFeature(0), c.readBack);
  }
}

TEST_F(PlayerAppearanceTest, OverlaysStoreACappedOpacityAndTheirMaskBit) {
  // The opacity is multiplied by 65535 and cut: 0.5 gives 32767 and 0.25 gives 16383. For -0.5 the
  // product is cut to -32767, whose low 16 bits are 65536 - 32767 = 32769. Overlay 12 has the
  // value 255, which is stored like the others but leaves its mask bit clear.
  const struct {
    std::uint8_t overlay;
    zavo::headOverlay_t value;
    std::uint16_t storedOpacity;
    float readOpacity;
    bool maskBit;
  } cases[] = {
      {0, {1, 1.7f, 2, 3}, 65535, 1.0f, true},
      {5, {0, 0.5f, 0, 0}, 32767, 32767.0f / 65535.0f, true},
      {12, {255, 0.25f, 9, 9}, 16383, 16383.0f / 65535.0f, false},
      // No lower cap: a negative opacity wraps as a 32-bit truncation does.
      {7, {4, -0.5f, 0, 0}, 32769, 32769.0f / 65535.0f, true},
      {8, {4, -1e30f, 0, 0}, 0, 0.0f, true},
      {9, {4, std::numeric_limits<float>::quiet_NaN(), 0, 0}, 0, 0.0f, true},
  };
  PlayerTestAccess access(*player);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.overlay));
    player->SetHeadOverlay(c.overlay, c.value);
    EXPECT_EQ(std::uint16_t{access.Overlays()[c.overlay].opacity}, c.storedOpacity);
    // Overlay n owns bit n of the mask, so the shift brings its bit to the lowest place.
    EXPECT_EQ((access.AppearanceMask() >> c.overlay) & 1, c.maskBit ? 1u : 0u);
    const zavo::headOverlay_t read = player->GetHeadOverlay(c.overlay);
    EXPECT_EQ(read.value, c.value.value);
    EXPECT_EQ(float{read.opacity}, c.readOpacity);
    EXPECT_EQ(read.color, c.value.color);
    EXPECT_EQ(read.secondaryColor, c.value.secondaryColor);
  }
  // A value of 255 takes a set overlay off again.
  player->SetHeadOverlay(0, {255, 1.0f, 0, 0});
  EXPECT_EQ(access.AppearanceMask() & 1, 0u);
}

TEST_F(PlayerAppearanceTest, OutOfRangeIndexesChangeAndSendNothing) {
  const struct {
    const char* name;
    std::function<void(Player&)> op;
  } cases[] = {
      {"clothes 12", [](Player& p) { p.SetClothes(12, {1, 1, 1}); }},
      {"clothes 255", [](Player& p) { p.SetClothesBatchable(255, {1, 1, 1}); }},
      {"prop 8", [](Player& p) { p.SetProp(8, {1, 1}); }},
      {"face feature 20", [](Player& p) { p.SetFaceFeature(20, 0.5f); }},
      {"palette -1", [](Player& p) { p.SetHeadBlendPaletteColor(0xFFFFFF, -1); }},
      {"palette 4", [](Player& p) { p.SetHeadBlendPaletteColor(0xFFFFFF, 4); }},
      {"palette removal -1", [](Player& p) { p.RemoveHeadBlendPaletteColor(-1); }},
      {"overlay 13", [](Player& p) { p.SetHeadOverlay(13, {1, 1.0f, 1, 1}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(SendsOf([&] { c.op(*player); }).empty());
  }
  // Palette colours start at bit 14, so an unchecked overlay 13 or palette index -1 would both
  // land on bit 13. The empty mask shows that neither did.
  EXPECT_EQ(PlayerTestAccess(*player).AppearanceMask(), 0u);
  // Getters past the end read the first entry, or nothing.
  player->SetClothes(0, {42, 1, 2});
  player->SetProp(0, {43, 3});
  // Clothes and props fall back to entry 0 for an index past the end, so the caller gets 42 or 43
  // and no sign of the wrong index.
  EXPECT_EQ(player->GetClothes(12).drawable, 42);
  EXPECT_EQ(player->GetClothes(200).drawable, 42);
  EXPECT_EQ(player->GetProp(8).drawable, 43);
  // Overlays, face features and palette colours do not fall back to entry 0; they read as zero.
  const zavo::headOverlay_t none = player->GetHeadOverlay(13);
  EXPECT_EQ(none.value, 0);
  EXPECT_EQ(float{none.opacity}, 0.0f);
  EXPECT_EQ(player->GetFaceFeature(20), 0.0f);
  EXPECT_EQ(player->GetHeadBlendPaletteColor(-1), 0u);
  EXPECT_EQ(player->GetHeadBlendPaletteColor(4), 0u);
}

TEST_F(PlayerAppearanceTest, FreemodeFaceNeedsAFreemodeModelButOverlaysDoNot) {
  // These are set while the model still allows it, so that there is something stored when it
  // changes.
  player->SetFaceFeature(2, 0.5f);
  player->SetHeadBlendPaletteColor(0x010203, 0);
  MakePlain();
  const struct {
    const char* name;
    std::function<void(Player&)> op;
  } refused[] = {
      {"SetEyeColor", [](Player& p) { p.SetEyeColor(1); }},
      {"SetHairColor", [](Player& p) { p.SetHairColor(1, 2); }},
      {"SetFaceFeature", [](Player& p) { p.SetFaceFeature(2, 1.0f); }},
      {"SetHeadBlend", [](Player& p) { p.SetHeadBlend(1, 1, 1, 1, 1, 1, 1, 1, 1); }},
      {"UpdateHeadBlend", [](Player& p) { p.UpdateHeadBlend(1, 1, 1); }},
      {"SetHeadBlendPaletteColor", [](Player& p) { p.SetHeadBlendPaletteColor(1, 1); }},
      {"RemoveHeadBlendPaletteColor", [](Player& p) { p.RemoveHeadBlendPaletteColor(0); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(SendsOf([&] { c.op(*player); }).empty());
  }
  // The getters give neutral values for a model that is not freemode: 255 for the eye colour and
  // the first shape id, and 0 for face features and palette colours.
  EXPECT_EQ(player->GetEyeColor(), 255);
  EXPECT_EQ(player->GetHeadBlend().shapeFirst, 255);
  EXPECT_EQ(player->GetFaceFeature(2), 0.0f);
  EXPECT_EQ(player->GetHeadBlendPaletteColor(0), 0u);
  EXPECT_EQ(PlayerTestAccess(*player).FaceFeatures()[2], 16383);  // kept, only hidden
  // Bit 14 belongs to palette colour 0. It is still set because the removal was refused, and bit
  // 15 is clear because setting colour 1 was refused too.
  EXPECT_EQ(PlayerTestAccess(*player).AppearanceMask(), 1u << 14);

  EXPECT_EQ(SendsOf([&] { player->SetHeadOverlay(1, {3, 0.5f, 0, 0}); }).size(), 1u);
  EXPECT_EQ(player->GetHeadOverlay(1).value, 3);
}

TEST_F(PlayerAppearanceTest, RemovingAPaletteColourKeepsItsBytes) {
  player->SetHeadBlendPaletteColor(0x11223344, 2);
  PlayerTestAccess access(*player);
  // Palette colour n owns bit 14 + n, so index 2 is bit 16. The mask therefore needs more than 16
  // bits.
  EXPECT_EQ(access.AppearanceMask(), 1u << 16);
  EXPECT_EQ(player->GetHeadBlendPaletteColor(2), 0x223344u);  // the top byte is not kept
  // Removal clears just the mask bit. The getter does not look at the mask, so it cannot tell
  // whether a colour is in use.
  player->RemoveHeadBlendPaletteColor(2);
  EXPECT_EQ(access.AppearanceMask(), 0u);
  EXPECT_EQ(player->GetHeadBlendPaletteColor(2), 0x223344u);
}

TEST_F(PlayerAppearanceTest, DecorationsAppendRemoveFirstMatchAndClear) {
  using D = zavo::decoration_t;
  player->SetDecoration(1, 1);
  // A pair that is already held is added again, and new pairs go to the end.
  player->SetDecorations({{2, 2}, {1, 1}});
  EXPECT_EQ(player->GetDecorations(), (std::vector<D>{{1, 1}, {2, 2}, {1, 1}}));
  EXPECT_TRUE(player->HasDecoration(2, 2));
  // Both halves have to match the same entry: 2 and 1 are each held, but not as one pair.
  EXPECT_FALSE(player->HasDecoration(2, 1));

  // Takes away the first {1, 1} and leaves the later one, so the order of the remaining pairs
  // stays.
  player->RemoveDecoration(1, 1);
  EXPECT_EQ(player->GetDecorations(), (std::vector<D>{{2, 2}, {1, 1}}));
  // Removing a pair that is not held leaves the list alone, although the message for it is still
  // sent, as the table of setters shows.
  player->RemoveDecoration(9, 9);
  EXPECT_EQ(player->GetDecorations().size(), 2u);

  // The player's own list handed back in: the pairs it had are added once.
  const auto sends = SendsOf([&] { player->SetDecorations(player->GetDecorations()); });
  EXPECT_EQ(player->GetDecorations(), (std::vector<D>{{2, 2}, {1, 1}, {2, 2}, {1, 1}}));
  // The message carries the two added pairs and not the four now held.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, (worldtest::Bytes)Message(GameMessageId::SetDecoration)
                                .Put(kId)
                                .Put<std::uint32_t>(2).Put<std::uint32_t>(2)
                                .Put<std::uint32_t>(1).Put<std::uint32_t>(1));

  player->ClearDecorations();
  EXPECT_TRUE(player->GetDecorations().empty());
  EXPECT_FALSE(player->HasDecoration(2, 2));
}

// The whole look: whole bytes up to the face features, then bits.
BitBuilder CustomizationHead(bool male, const zavo::headBlend_t& blend, const std::vector<std::int16_t>& features) {
  BitBuilder b = kindtest::Message(GameMessageId::SetCustomization);
  b.Put(kId).Put(blend.shapeFirst).Put(blend.shapeSecond).Put(blend.shapeThird);
  b.Put(blend.skinFirst).Put(blend.skinSecond).Put(blend.skinThird);
  b.Put(blend.shapeMix).Put(blend.skinMix).Put(blend.thirdMix);
  // The eye colour and the two hair colours are fixed here, so a test using this helper has to
  // pass 11, 22 and 33 to SetCustomization.
  b.Put<std::uint8_t>(11).Put<std::uint8_t>(22).Put<std::uint8_t>(33);
  // The features must be given already scaled, and all 20 of them, because the message has no
  // count for them.
  for (std::int16_t f : features) b.Put(f);
  // This is the first single bit, so what follows no longer starts on a whole byte.
  b.Bit(male);
  return b;
}

TEST_F(PlayerAppearanceTest, CustomizationWithoutOverlaysOrDecorationsEndsInThreeBits) {
  // Starting from a plain model shows that the whole-look change sets the freemode model itself.
  MakePlain();
  const zavo::headBlend_t blend = Blend(10, 0.5f);
  std::vector<float> features(20, 0.0f);
  features[0] = 2.5f;
  features[19] = -0.5f;
  std::vector<std::int16_t> stored(20, 0);
  stored[0] = 32767;
  stored[19] = -16383;

  const auto sends = SendsOf([&] { player->SetCustomization(false, blend, 11, 22, 33, features, {}, {}); });
  ASSERT_EQ(sends.size(), 1u);  // no model message
  // The sex bit from the helper and two 0 bits, for no overlays and no decorations, make up the
  // three closing bits. A 0 bit is not followed by a count.
  const Bits expected = CustomizationHead(false, blend, stored).Bit(false).Bit(false);
  // In bits: 24 for the message head, 16 for the id, 48 for six blend ids, 96 for three mixes, 24
  // for three colours and 320 for twenty features make 528, and the three closing bits give 531.
  EXPECT_EQ(expected.bits, 531u);
  EXPECT_EQ(kindtest::BitsOf(sends[0]), expected);
  EXPECT_TRUE(worldtest::IsToAll(sends[0]));
  EXPECT_EQ(sends[0].priority, MEDIUM_PRIORITY);
  // This message is ordered, while the single setters above send theirs as plain reliable.
  EXPECT_EQ(sends[0].reliability, RELIABLE_ORDERED);

  // The false passed as the first argument selects the female model.
  EXPECT_EQ(player->GetModel(), Player::kFreemodeFemaleModel);
  EXPECT_TRUE(player->IsCustomizable());
  EXPECT_EQ(player->GetEyeColor(), 11);
  EXPECT_EQ(player->GetHairColor(), 22);
  EXPECT_EQ(player->GetHairHighlightColor(), 33);
  EXPECT_EQ(player->GetHeadBlend().skinThird, 15);
  EXPECT_EQ(player->GetFaceFeature(0), 1.0f);
}

TEST_F(PlayerAppearanceTest, CustomizationCarriesStorableOverlaysAndAddsDecorations) {
  // A decoration from before shows later that the new ones are added to the list and do not
  // replace it.
  player->SetDecoration(7, 7);
  const zavo::headBlend_t blend = Blend(1, 0.25f);
  // Ids past the 13 stored overlays are left out before the count.
  const std::map<std::uint8_t, zavo::headOverlay_t> overlays = {
      {12, {5, 0.5f, 6, 7}}, {0, {255, 1.0f, 1, 2}}, {13, {9, 1.0f, 9, 9}}, {200, {9, 1.0f, 9, 9}}};
  const std::vector<zavo::decoration_t> decorations = {{1, 2}, {3, 4}};
  // Only three features given: the rest are neutral.
  const std::vector<float> features = {0.5f, -3.0f, 0.25f};

  const auto sends =
      SendsOf([&] { player->SetCustomization(true, blend, 11, 22, 33, features, overlays, decorations); });
  ASSERT_EQ(sends.size(), 1u);

  // 0.5 is stored as 16383, -3.0 is clamped to -32767, and 0.25 gives 8191.75, cut to 8191. The 17
  // features not given are sent as 0.
  std::vector<std::int16_t> stored(20, 0);
  stored[0] = 16383;
  stored[1] = -32767;
  stored[2] = 8191;
  BitBuilder expected = CustomizationHead(true, blend, stored);
  // Four overlays were passed, but 13 and 200 drop out, so the count is 2. The map is sorted by
  // id, which puts overlay 0 ahead of 12 although it was listed after it.
  expected.Bit(true).Put<std::uint32_t>(2);
  // Overlay 0 is sent with its value of 255, even though that value means it is not set.
  expected.Put<std::uint8_t>(0).Put<std::uint8_t>(255).Put<std::uint16_t>(65535).Put<std::uint8_t>(1).Put<std::uint8_t>(2);
  expected.Put<std::uint8_t>(12).Put<std::uint8_t>(5).Put<std::uint16_t>(32767).Put<std::uint8_t>(6).Put<std::uint8_t>(7);
  // Only the pairs passed in this call are sent; the {7, 7} held before is not repeated.
  expected.Bit(true).Put<std::uint32_t>(2);
  expected.Put<std::uint32_t>(1).Put<std::uint32_t>(2).Put<std::uint32_t>(3).Put<std::uint32_t>(4);
  EXPECT_EQ(kindtest::BitsOf(sends[0]), (Bits)expected);

  EXPECT_EQ(player->GetModel(), Player::kFreemodeMaleModel);
  // Overlay 0 gets no mask bit because its value is 255, which leaves bit 12 alone.
  EXPECT_EQ(PlayerTestAccess(*player).AppearanceMask(), 1u << 12);
  EXPECT_EQ(player->GetHeadOverlay(12).value, 5);
  EXPECT_EQ(player->GetDecorations(), (std::vector<zavo::decoration_t>{{7, 7}, {1, 2}, {3, 4}}));
}

TEST_F(PlayerAppearanceTest, CustomizationWithOnlyUnstorableOverlaysSendsNone) {
  const zavo::headBlend_t blend = Blend(0, 0.0f);
  const auto sends = SendsOf([&] {
    // The one overlay given has id 13 and is dropped. The message then has a 0 bit for overlays,
    // the same as for an empty map, and not a 1 bit with a count of 0.
    player->SetCustomization(true, blend, 11, 22, 33, std::vector<float>(20, 0.0f), {{13, {1, 1.0f, 1, 1}}}, {});
  });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(kindtest::BitsOf(sends[0]),
            (Bits)CustomizationHead(true, blend, std::vector<std::int16_t>(20, 0)).Bit(false).Bit(false));
  EXPECT_EQ(PlayerTestAccess(*player).AppearanceMask(), 0u);
}

TEST_F(PlayerAppearanceTest, ScriptModelChangeUndressesAndResetsTheFace) {
  // Every part of the look gets a value first, so the checks below can tell what the model change
  // resets from what it keeps.
  player->SetClothes(4, {10, 1, 2});
  player->SetProp(3, {5, 6});
  player->SetHeadBlend(1, 2, 3, 4, 5, 6, 0.1f, 0.2f, 0.3f);
  player->SetEyeColor(4);
  player->SetFaceFeature(5, 0.5f);
  player->SetHeadOverlay(2, {8, 1.0f, 0, 0});
  player->SetHeadBlendPaletteColor(0x0A0B0C, 1);
  player->SetDecoration(1, 2);

  const auto sends = SendsOf([&] { player->SetModelFromScript(Player::kFreemodeFemaleModel); });
  // The reset sends nothing of its own: the model message is the single send.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, (worldtest::Bytes)Message(GameMessageId::SetEntityModel)
                                .Raw({0})
                                .Put(kId)
                                .Put<std::uint32_t>(Player::kFreemodeFemaleModel));
  // Every slot reads as the highest value its field can hold, also the ones this test did not set.
  for (std::uint8_t c = 0; c < 12; ++c) EXPECT_EQ(player->GetClothes(c).drawable, 0xFFFF);
  for (std::uint8_t i = 0; i < 8; ++i) EXPECT_EQ(player->GetProp(i).drawable, 255);
  EXPECT_EQ(player->GetClothes(4).texture, 1);  // textures and palettes stay
  EXPECT_EQ(player->GetProp(3).texture, 6);
  // The reset is partial. Shape ids become 255, the skin ids and the first two mixes become 0, and
  // the third mix keeps its 0.3.
  const zavo::headBlend_t& blend = player->GetHeadBlend();
  EXPECT_EQ(blend.shapeFirst, 255);
  EXPECT_EQ(blend.shapeThird, 255);
  EXPECT_EQ(blend.skinSecond, 0);
  EXPECT_EQ(float{blend.shapeMix}, 0.0f);
  EXPECT_EQ(float{blend.skinMix}, 0.0f);
  EXPECT_EQ(float{blend.thirdMix}, 0.3f);
  EXPECT_EQ(player->GetEyeColor(), 255);
  EXPECT_EQ(player->GetHairColor(), 255);
  // A freemode model is active here, so the 0 is not the hiding seen with a plain model; the
  // feature itself reads as neutral.
  EXPECT_EQ(player->GetFaceFeature(5), 0.0f);
  EXPECT_TRUE(player->IsCustomizable());
  // Overlays, palette colours, the mask and decorations stay.
  EXPECT_EQ(player->GetHeadOverlay(2).value, 8);
  EXPECT_EQ(player->GetHeadBlendPaletteColor(1), 0x0A0B0Cu);
  // Bit 2 is for overlay 2 and bit 15 for palette colour 1, both set before the model change.
  EXPECT_EQ(PlayerTestAccess(*player).AppearanceMask(), (1u << 2) | (1u << 15));
  EXPECT_EQ(player->GetDecorations().size(), 1u);

  MakePlain();
  EXPECT_FALSE(player->IsCustomizable());
  EXPECT_EQ(player->GetModel(), 0x12345678u);
  // Overlays stay readable after a change to a plain model as well, since they do not depend on
  // the freemode check.
  EXPECT_EQ(player->GetHeadOverlay(2).value, 8);
}

}  // namespace

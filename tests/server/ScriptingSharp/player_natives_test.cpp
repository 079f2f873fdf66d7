// The player natives as managed code calls them: values go in through the
// plain arguments and come back through the getters, the player's state and
// the messages sent; a missing player gives the zero result (0xFFFF for his
// vehicle, the zero records, the empty text) and nothing is sent.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "NativeTestSupport.h"
#include "server/EntityPools.h"
#include "server/world/Marker.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace {

using namespace bridgetest;
using playertest::ByteBuilder;
using playertest::FakePlayerPeer;
using playertest::Message;
using qor::GameMessageId;

// The fixture's player. Other cases join 4, 5 and 6, and no case joins 19, so kMissing stays a
// missing player throughout.
constexpr std::uint16_t kId = 3;
constexpr std::uint16_t kMissing = 19;
constexpr std::uint32_t kPistol = 0x1B06D571;

class PlayerNativesTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    player = Join(kId);
    // Discards whatever the join recorded, so that a case counts only its own messages.
    Sends();
  }
  // Reading the recorded messages also empties them. The first read drops leftovers from earlier
  // steps, and the second returns just what the call caused.
  static std::vector<nettest::Sent> SendsOf(const std::function<void()>& call) {
    Sends();
    call();
    return Sends();
  }
  // Copies the record byte for byte, so a comparison covers field order, packing and size
  // together. A head blend is 6 bytes and 3 floats, 18 in all; padding before the floats would
  // make it 20 and fail. The pointer must not be null.
  template <class T>
  static std::vector<std::uint8_t> BytesOf(const T* record) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(record);
    return std::vector<std::uint8_t>(raw, raw + sizeof(T));
  }

  qor::Player* player = nullptr;
};

TEST_F(PlayerNativesTest, StateAndActionsReachThePlayerAndHisClient) {
  struct Case {
    const char* name;
    std::function<void()> call;
    worldtest::Bytes sent;  // empty: nothing is sent
  };
  // Each text native appears with a null text as well: the message still goes out, carrying an
  // empty text, and is not dropped.
  const Case cases[] = {
      {"chat", [] { n::SendChatMessage(kId, "hello"); }, Message(GameMessageId::OutputChatBox).Text("hello")},
      {"chat null", [] { n::SendChatMessage(kId, nullptr); }, Message(GameMessageId::OutputChatBox).Text("")},
      {"notification", [] { n::SendNotification(kId, "note"); }, Message(GameMessageId::Notify).Text("note")},
      {"notification null", [] { n::SendNotification(kId, nullptr); }, Message(GameMessageId::Notify).Text("")},
      {"eval", [] { n::EvalPlayer(kId, "mp.x()"); }, Message(GameMessageId::Eval).Text("mp.x()")},
      {"eval null", [] { n::EvalPlayer(kId, nullptr); }, Message(GameMessageId::Eval).Text("")},
  };
  for (const Case& c : cases) {
    const auto sends = SendsOf(c.call);
    ASSERT_EQ(sends.size(), 1u) << c.name;
    EXPECT_EQ(sends[0].bytes, c.sent) << c.name;
    // The message must go to this player's address and to nobody else, which a broadcast would
    // fail.
    EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], FakePlayerPeer::AddressOf(kId))) << c.name;
  }
  // Null texts where one is required are read as empty: no crash.
  n::PlayPlayerAnimation(kId, nullptr, nullptr, 1, 1.0f);
  n::PlayPlayerScenario(kId, nullptr);
  n::SetPlayerName(kId, nullptr);
  // Asks only that the getter agrees with the player's own name, whatever the null name has made
  // of it.
  EXPECT_STREQ(n::GetPlayerName(kId), player->GetName().c_str());
  Sends();

  // Health, armour, heading and spawns are the client's: they travel as messages.
  const Case toClient[] = {
      {"health", [] { n::SetPlayerHealth(kId, 55); }, Message(GameMessageId::SetHealth).Put(55.0f)},
      {"armour", [] { n::SetPlayerArmour(kId, 44); }, Message(GameMessageId::SetArmour).Put(44.0f)},
      {"spawn", [] { n::SpawnPlayer(kId, 1, 2, 3, 45); },
       Message(GameMessageId::SpawnPlayer).Put(1.0f).Put(2.0f).Put(3.0f).Put(45.0f)},
  };
  // The values travel as floats: health 55 must arrive as the four bytes of 55.0f, not as an
  // integer.
  for (const Case& c : toClient) {
    const auto sends = SendsOf(c.call);
    ASSERT_EQ(sends.size(), 1u) << c.name;
    EXPECT_EQ(sends[0].bytes, c.sent) << c.name;
  }
  n::SetPlayerHeading(kId, 90);
  // The heading can be read back at once, without waiting for a report from the client.
  EXPECT_FLOAT_EQ(n::GetPlayerHeading(kId), 90);
  Sends();
  EXPECT_TRUE(n::IsPlayerConnected(kId));
  EXPECT_TRUE(n::IsPlayerConnected(kId + 0x10000));  // only the low 16 bits count
  // Ladder, reloading and cover are all answered from one stored action code, so each new code
  // replaces the previous answer. The code is set directly here, with no client to send it.
  player->SetActionCode(static_cast<std::uint8_t>(qor::PlayerAction::Ladder));
  EXPECT_TRUE(n::IsPlayerOnLadder(kId));
  EXPECT_FALSE(n::IsPlayerReloading(kId));
  player->SetActionCode(static_cast<std::uint8_t>(qor::PlayerAction::MovingReloading));
  EXPECT_TRUE(n::IsPlayerReloading(kId));
  player->SetActionCode(static_cast<std::uint8_t>(qor::PlayerAction::AimingFromCover));
  EXPECT_TRUE(n::IsPlayerInCover(kId));
  player->SetAimTarget(V{4, 5, 6});
  EXPECT_EQ(At(n::GetPlayerAimingAt(kId)), (V{4, 5, 6}));

  // Sync off also stops entity control; on allows it again, as for a new player.
  EXPECT_FALSE(n::IsOutgoingPlayerSyncDisabled(kId));
  EXPECT_TRUE(player->CanRequestEntityControl());
  // 2 stands for any nonzero flag: the argument is read as true or false, not compared with 1.
  n::SetOutgoingPlayerSyncDisabled(kId, 2);
  EXPECT_TRUE(n::IsOutgoingPlayerSyncDisabled(kId));
  EXPECT_FALSE(player->CanRequestEntityControl());
  n::SetOutgoingPlayerSyncDisabled(kId, 0);
  EXPECT_FALSE(n::IsOutgoingPlayerSyncDisabled(kId));
  EXPECT_TRUE(player->CanRequestEntityControl());

  // Voice needs both players.
  qor::Player* listener = Join(4);
  n::EnablePlayerVoiceTo(kId, kMissing);
  EXPECT_TRUE(player->GetVoiceListeners().empty());
  n::EnablePlayerVoiceTo(kId, 4);
  // Braces build a list of one pointer: the refused attempt with the missing player above must
  // have left nothing behind.
  EXPECT_EQ(player->GetVoiceListeners(), std::vector<zavo::IPlayer*>{listener});
  n::DisablePlayerVoiceTo(kId, 4);
  EXPECT_TRUE(player->GetVoiceListeners().empty());
}

TEST_F(PlayerNativesTest, AMissingPlayerGivesZeroResultsAndNothingIsSent) {
  EXPECT_FALSE(n::IsPlayerConnected(kMissing));
  EXPECT_FALSE(n::IsPlayerInVehicle(kMissing));
  EXPECT_EQ(n::GetPlayerHealth(kMissing), 0.0f);
  EXPECT_EQ(At(n::GetPlayerAimingAt(kMissing)), (V{0, 0, 0}));
  EXPECT_EQ(n::GetPlayerPing(kMissing), 0u);
  // Not 0, which could be taken for the identifier of a vehicle; 0xFFFF is also the answer for a
  // connected player on foot.
  EXPECT_EQ(n::GetPlayerVehicleId(kMissing), 0xFFFF);
  // Here a missing player differs from one on foot: he gives seat 0, while a connected player
  // without a vehicle gives 255. Seat 0 alone therefore does not prove that somebody sits there.
  EXPECT_EQ(n::GetPlayerVehicleSeat(kMissing), 0);
  EXPECT_EQ(n::GetPlayerClothes(kMissing, 1), 0u);
  EXPECT_EQ(n::GetPlayerAccessory(kMissing, 1), 0);
  EXPECT_EQ(n::GetPlayerCurrentWeapon(kMissing), 0u);
  EXPECT_EQ(n::GetPlayerSocialClubId(kMissing), 0u);
  EXPECT_EQ(n::GetPlayerGameType(kMissing), 0);
  // Managed code reads these as texts, so each getter must return a readable empty text and not
  // null.
  for (const char* text : {n::GetPlayerName(kMissing), n::GetPlayerSerial(kMissing),
                           n::GetPlayerSocialClub(kMissing), n::GetPlayerIp(kMissing)}) {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
  }
  // The packed records are returned through a pointer, which must lead to zeros even without a
  // player: 18 bytes for the blend, and 7 for the overlay, a value, a float and two colours.
  EXPECT_EQ(BytesOf(n::GetPlayerHeadBlend(kMissing)), std::vector<std::uint8_t>(18, 0));
  EXPECT_EQ(BytesOf(n::GetPlayerHeadOverlay(kMissing, 1)), std::vector<std::uint8_t>(7, 0));
  n::SendChatMessage(kMissing, "x");
  n::KickPlayer(kMissing, "x");
  n::GivePlayerWeapon(kMissing, kPistol, 5);
  n::SetPlayerClothes(kMissing, 1, 2, 3);
  n::PutPlayerIntoVehicle(kMissing, 0, 0);
  EXPECT_TRUE(Sends().empty());
}

TEST_F(PlayerNativesTest, EntitiesExistForAPlayerByStreamTablesOrWithin300Units) {
  // With the player at the origin, a coordinate on one axis is the distance itself.
  player->SetPosition(V{0, 0, 0});
  const std::uint16_t near = n::CreateMarker(1, 0, 0, 299, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  // One unit beyond the limit of 300, and straight up, so height counts in the distance. The other
  // marker, at 299, lies just inside.
  const std::uint16_t far = n::CreateMarker(1, 0, 0, 0, 0, 301, 0, 0, 0, 0, 0, 0, 1);
  const std::uint16_t object = n::CreateObject(1, 255, 0, 0, 10, 0, 0, 0, 0);
  constexpr bridge::Kind kMarker = 6;
  EXPECT_TRUE(n::DoesEntityExistForPlayer(kId, near, kMarker));
  EXPECT_FALSE(n::DoesEntityExistForPlayer(kId, far, kMarker));
  EXPECT_TRUE(n::DoesEntityExistForPlayer(kId, object, 2));
  // Either side missing gives false: here the marker, on the next line the player.
  EXPECT_FALSE(n::DoesEntityExistForPlayer(kId, 999, kMarker));
  EXPECT_FALSE(n::DoesEntityExistForPlayer(kMissing, near, kMarker));

  // Vehicles and players: whatever the stream tables say, not the distance.
  zavo::IVehicle* near_vehicle = qor::GetVehiclePool().New(1, V{1, 0, 0}, "", 255, 0, 0.0f, 0, 0);
  // Both vehicles are within 300 units, so the distance rule would accept both. The loop compares
  // with IsStreamed instead, whatever that says for each.
  zavo::IVehicle* far_vehicle = qor::GetVehiclePool().New(1, V{100, 0, 0}, "", 255, 0, 0.0f, 0, 0);
  for (zavo::IVehicle* vehicle : {near_vehicle, far_vehicle}) {
    EXPECT_EQ(n::DoesEntityExistForPlayer(kId, vehicle->GetId(), 1), vehicle->IsStreamed(player));
  }
  qor::Player* other = Join(5);
  other->SetPosition(V{1, 0, 0});
  // Note the direction: a vehicle is asked whether it is streamed for the player, but here the
  // asking player is asked about the other one.
  EXPECT_EQ(n::DoesEntityExistForPlayer(kId, 5, 0), player->IsStreamed(other));
}

TEST_F(PlayerNativesTest, VehicleSeat) {
  EXPECT_EQ(n::GetPlayerVehicleSeat(kId), 255);
  EXPECT_EQ(n::GetPlayerVehicleId(kId), 0xFFFF);
  EXPECT_FALSE(n::IsPlayerInVehicle(kId));
  zavo::IVehicle* vehicle = qor::GetVehiclePool().New(1, V{10, 20, 30}, "", 255, 0, 0.0f, 0, 0);
  Sends();
  // An unknown vehicle must cause no message at all, so the client is never told to enter one that
  // does not exist.
  EXPECT_TRUE(SendsOf([] { n::PutPlayerIntoVehicle(kId, 999, 0); }).empty()) << "no such vehicle";
  // 0x100 is 256; its low 8 bits are 0, so this asks for seat 0, and one message goes out.
  EXPECT_EQ(SendsOf([&] { n::PutPlayerIntoVehicle(kId, vehicle->GetId(), 0x100); }).size(), 1u)
      << "seat: its low 8 bits";
  // The seat is taken once his client reports it.
  player->SetVehicleSeat(static_cast<qor::Vehicle*>(vehicle), 0, qor::Player::kSeated);
  EXPECT_TRUE(n::IsPlayerInVehicle(kId));
  EXPECT_EQ(n::GetPlayerVehicleId(kId), vehicle->GetId());
  EXPECT_EQ(n::GetPlayerVehicleSeat(kId), 0);
  n::RemovePlayerFromVehicle(kId);
  // Plays the client's part once more: the test itself puts him on foot before it reads the
  // identifier again.
  player->SetVehicleSeat(nullptr, qor::Player::kNoSeat, qor::Player::kOnFoot);
  EXPECT_EQ(n::GetPlayerVehicleId(kId), 0xFFFF);
}

TEST_F(PlayerNativesTest, AppearanceAndItsPackedRecords) {
  n::SetPlayerEyeColor(kId, 5);
  n::SetPlayerHairColor(kId, 7, 9);
  EXPECT_EQ(n::GetPlayerEyeColor(kId), 5);
  EXPECT_EQ(n::GetPlayerHairColor(kId), 7);
  EXPECT_EQ(n::GetPlayerHairHighlightColor(kId), 9);

  n::SetPlayerClothes(kId, 4, 300, 2);
  // Drawable and texture share one number, the texture above the low 16 bits: 300 + 2 * 65536 is
  // 131372.
  EXPECT_EQ(n::GetPlayerClothes(kId, 4), 300u + 2u * 65536u);
  n::SetPlayerAccessory(kId, 1, 0x107, 3);  // drawable: low 8 bits
  // Accessories pack tighter, with the texture above the low 8 bits: 0x107 is cut to 7, and 7 + 3
  // * 256 gives 775.
  EXPECT_EQ(n::GetPlayerAccessory(kId, 1), 7 + 3 * 256);

  n::SetPlayerHeadBlend(kId, 1, 2, 3, 4, 5, 6, 0.5f, 0.25f, 0.75f);
  const zavo::headBlend_t* blend = n::GetPlayerHeadBlend(kId);
  EXPECT_EQ(BytesOf(blend), ByteBuilder().Raw({1, 2, 3, 4, 5, 6}).Put(0.5f).Put(0.25f).Put(0.75f).bytes());
  n::UpdatePlayerHeadBlend(kId, 0.1f, 0.2f, 0.3f);
  // Read through the pointer taken before the update: it shows the new floats without another
  // getter call, and the six leading bytes are unchanged.
  EXPECT_EQ(BytesOf(blend), ByteBuilder().Raw({1, 2, 3, 4, 5, 6}).Put(0.1f).Put(0.2f).Put(0.3f).bytes());

  // One shared copy: overlay 13 is all zeros, the next call overwrites it.
  n::SetPlayerHeadOverlay(kId, 2, 7, 3, 4, 1.0f);
  const zavo::headOverlay_t* none = n::GetPlayerHeadOverlay(kId, 13);
  EXPECT_EQ(BytesOf(none), std::vector<std::uint8_t>(7, 0));
  const zavo::headOverlay_t* second = n::GetPlayerHeadOverlay(kId, 2);
  // Equal addresses prove the sharing. A caller that needs two overlays must copy the first before
  // it asks for the second.
  EXPECT_EQ(second, none);
  // In memory the float opacity comes right after the value, ahead of the two colours, unlike the
  // argument order of the setter.
  EXPECT_EQ(BytesOf(second), ByteBuilder().Raw({7}).Put(1.0f).Raw({3, 4}).bytes());

  n::SetPlayerFaceFeature(kId, 19, -0.5f);
  EXPECT_NEAR(n::GetPlayerFaceFeature(kId, 19), -0.5f, 0.001f);
  n::SetPlayerHeadBlendPaletteColor(kId, 1, 0xFFAABBCC);
  // The top byte is dropped: 0xFFAABBCC comes back as 0xAABBCC.
  EXPECT_EQ(n::GetPlayerHeadBlendPaletteColor(kId, 1), 0xAABBCCu);
  n::RemovePlayerHeadBlendPaletteColor(kId, 1);

  auto sends = SendsOf([] { n::SetPlayerMultipleClothes(kId, 0, nullptr, nullptr, nullptr); });
  ASSERT_EQ(sends.size(), 1u) << "count 0 still calls the operation";
  EXPECT_EQ(sends[0].bytes, Message(GameMessageId::SetClothes).Put(kId).bytes());
  // Null arrays with a positive count, and a negative count below, are treated as an empty list.
  // One message still goes out, and no array is read.
  EXPECT_EQ(SendsOf([] { n::SetPlayerMultipleClothes(kId, 5, nullptr, nullptr, nullptr); }).size(), 1u);
  EXPECT_EQ(SendsOf([] { n::SetPlayerMultipleClothes(kId, -1, nullptr, nullptr, nullptr); }).size(), 1u);
  // The three arrays run in parallel, and each number is cut to its field. Component 0x10B becomes
  // 11, drawable 0x11234 becomes 0x1234, texture 0x105 becomes 5. The first entry thus reads back
  // as 4660 + 5 * 65536, or 332340.
  const std::int32_t components[] = {3, 0x10B};
  const std::int32_t drawables[] = {0x11234, 8};
  const std::int32_t textures[] = {0x105, 6};
  n::SetPlayerMultipleClothes(kId, 2, components, drawables, textures);
  EXPECT_EQ(n::GetPlayerClothes(kId, 3), 0x1234u + 5u * 65536u);
  EXPECT_EQ(n::GetPlayerClothes(kId, 11), 8u + 6u * 65536u);

  const std::uint32_t collections[] = {1, 3};
  const std::uint32_t overlays[] = {2, 4};
  n::SetPlayerDecorations(kId, 2, collections, overlays);
  EXPECT_TRUE(n::DoesPlayerHaveDecoration(kId, 3, 4));
  // Unlike the clothes above, a count of zero or less sends nothing here.
  EXPECT_TRUE(SendsOf([] { n::SetPlayerDecorations(kId, 0, nullptr, nullptr); }).empty());
  EXPECT_TRUE(SendsOf([] { n::SetPlayerDecorations(kId, -3, nullptr, nullptr); }).empty());
  // The arrays are paired by position, giving 1 with 2 and 3 with 4, and the two refused calls
  // have not touched the list.
  EXPECT_EQ(player->GetDecorations(), (std::vector<zavo::decoration_t>{{1, 2}, {3, 4}}));
  // A missing array: an empty list, which adds nothing.
  sends = SendsOf([&] { n::SetPlayerDecorations(kId, 2, nullptr, overlays); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, Message(GameMessageId::SetDecoration).Put(kId).bytes());
  EXPECT_EQ(player->GetDecorations().size(), 2u);
  n::SetPlayerDecoration(kId, 9, 9);
  n::RemovePlayerDecoration(kId, 9, 9);
  EXPECT_FALSE(n::DoesPlayerHaveDecoration(kId, 9, 9));
  n::SetPlayerDecoration(kId, 9, 9);
  n::ClearPlayerDecorations(kId);
  EXPECT_TRUE(player->GetDecorations().empty());
}

TEST_F(PlayerNativesTest, CustomizationReadsItsArraysAndMissingOnesAsEmpty) {
  // Only the last of the twenty features is set, so reading too few would show. The array is
  // passed without a count, so it must hold all twenty.
  float features[20] = {};
  features[19] = 0.5f;
  const std::int32_t overlayIndexes[] = {4, 2, 4};
  const std::uint8_t values[] = {1, 2, 3};
  const float opacities[] = {1.0f, 1.0f, 0.5f};
  const std::uint8_t colors[] = {7, 8, 9};
  const std::uint8_t secondary[] = {10, 11, 12};
  const std::uint32_t collections[] = {5};
  const std::uint32_t decorationOverlays[] = {6};
  // The first number picks the model, 0 for the female one and 1, further down, for the male one.
  // 1 to 6 are the blend's bytes, 21 is the eye colour and 23 the hair highlight. The 3 counts the
  // overlay arrays and the 1 the decoration arrays.
  n::SetPlayerCustomization(kId, 0, 1, 2, 3, 4, 5, 6, 21, 22, 23, features, 3, overlayIndexes, values, opacities,
                            colors, secondary, 1, collections, decorationOverlays, 0.5f, 0.25f, 0.75f);
  EXPECT_EQ(player->GetModel(), qor::Player::kFreemodeFemaleModel);
  EXPECT_EQ(n::GetPlayerEyeColor(kId), 21);
  EXPECT_EQ(n::GetPlayerHairHighlightColor(kId), 23);
  EXPECT_NEAR(n::GetPlayerFaceFeature(kId, 19), 0.5f, 0.001f);
  EXPECT_EQ(BytesOf(n::GetPlayerHeadBlend(kId)),
            ByteBuilder().Raw({1, 2, 3, 4, 5, 6}).Put(0.5f).Put(0.25f).Put(0.75f).bytes());
  // Index 4 met again: the later fields replace the earlier.
  const zavo::headOverlay_t* overlay = n::GetPlayerHeadOverlay(kId, 4);
  // These fields must be read before the getter is called for overlay 2, since that call
  // overwrites the same record.
  EXPECT_EQ(overlay->value, 3);
  EXPECT_NEAR(overlay->opacity, 0.5f, 0.001f);
  EXPECT_EQ(overlay->color, 9);
  EXPECT_EQ(overlay->secondaryColor, 12);
  // Overlay 2 stands at position 1 of the arrays, so it takes value 2, opacity 1.0 and colours 8
  // and 11.
  EXPECT_EQ(BytesOf(n::GetPlayerHeadOverlay(kId, 2)), ByteBuilder().Raw({2}).Put(1.0f).Raw({8, 11}).bytes());
  EXPECT_TRUE(n::DoesPlayerHaveDecoration(kId, 5, 6));

  // Null arrays with positive counts: zero face features, no overlays, no decorations.
  n::SetPlayerCustomization(kId, 1, 1, 2, 3, 4, 5, 6, 21, 22, 23, nullptr, 3, nullptr, values, opacities, colors,
                            secondary, 4, nullptr, nullptr, 0.5f, 0.25f, 0.75f);
  EXPECT_EQ(player->GetModel(), qor::Player::kFreemodeMaleModel);
  // The 0.5 of the first call is gone: a null feature array resets the features and does not keep
  // the old ones.
  EXPECT_EQ(n::GetPlayerFaceFeature(kId, 19), 0.0f);
}

TEST_F(PlayerNativesTest, Weapons) {
  const auto sends = SendsOf([] { n::GivePlayerWeapon(kId, kPistol, 0x10032); });  // ammunition: low 16 bits
  ASSERT_EQ(sends.size(), 1u);
  // 0x10032 loses its upper bits and leaves 0x32, or 50 rounds, and the message carries it in 16
  // bits.
  EXPECT_EQ(sends[0].bytes, Message(GameMessageId::GiveWeapon).Put(kPistol).Put<std::uint16_t>(0x32).bytes());
  EXPECT_EQ(n::GetPlayerWeaponAmmo(kId, kPistol), 0x32);
  n::SetPlayerWeaponAmmo(kId, kPistol, 70);
  EXPECT_EQ(n::GetPlayerWeaponAmmo(kId, kPistol), 70);
  // The current weapon is the client's: it is asked for by message.
  auto current = SendsOf([] { n::SetPlayerCurrentWeapon(kId, kPistol); });
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].bytes, Message(GameMessageId::SetCurrentWeapon).Put(kPistol).bytes());
  // Compared with the player's own record and not with kPistol, because the request has been sent
  // but no client has confirmed it.
  EXPECT_EQ(n::GetPlayerCurrentWeapon(kId), player->GetCurrentWeapon());
  EXPECT_EQ(SendsOf([] { n::SetPlayerCurrentWeaponAmmo(kId, 12); }).size(), 1u);
  n::RemovePlayerWeapon(kId, kPistol);
  EXPECT_EQ(n::GetPlayerWeaponAmmo(kId, kPistol), 0);
  // Hands the weapon out again, since the line above took it, so that removing all weapons has
  // something to remove.
  n::GivePlayerWeapon(kId, kPistol, 5);
  n::RemoveAllPlayerWeapons(kId);
  EXPECT_TRUE(player->GetWeapons().empty() || player->GetWeapons().count(kPistol) == 0);
}

TEST_F(PlayerNativesTest, Identity) {
  qor::Player* other = Join(6, "Other", "10.0.0.7", 0, false, qor::Player::kEpic);
  EXPECT_STREQ(n::GetPlayerName(6), "Other");
  n::SetPlayerName(6, "Renamed");
  EXPECT_STREQ(n::GetPlayerName(6), "Renamed");
  // Join was given no serial or club data for this player; the expected values follow his
  // identifier 6, the club number being 1000 + 6.
  EXPECT_STREQ(n::GetPlayerSerial(6), "serial6");
  EXPECT_STREQ(n::GetPlayerSocialClub(6), "club6");
  EXPECT_EQ(n::GetPlayerSocialClubId(6), 1006u);
  EXPECT_EQ(n::GetPlayerGameType(6), qor::Player::kEpic);

  // One buffer for every player, overwritten by the next call.
  const char* first = n::GetPlayerIp(6);
  // Copied into a string and compared at once: after the next call the same pointer reads as the
  // other player's address.
  EXPECT_EQ(std::string(first), other->GetIp());
  const char* second = n::GetPlayerIp(kId);
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::string(second), player->GetIp());
}

}  // namespace

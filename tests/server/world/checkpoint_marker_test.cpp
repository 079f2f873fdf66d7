// Checkpoints and markers as clients receive them: create messages and
// snapshot records (with the visibility bit of checkpoints), the shared
// colour, direction and visibility messages, and showing and hiding for
// chosen players.

#include "ListTestSupport.h"
#include "server/world/Checkpoint.h"
#include "server/world/Marker.h"

namespace {

using kindtest::BitBuilder;
using kindtest::Bits;
using kindtest::BitsOf;
using kindtest::Message;
using kindtest::V;
using qor::GameMessageId;

constexpr std::uint32_t kColor = 0x44332211;  // r 0x11, g 0x22, b 0x33, a 0x44

// Checkpoints and markers share the colour, direction and visibility messages, told apart by a
// kind byte, but lay out their create fields differently. The two field builders below hold those
// layouts, and the tests add whatever follows them.
class MarkingTest : public kindtest::ListTest {
 protected:
  MarkingTest() : ListTest({qor::entity_t::Checkpoint, qor::entity_t::Marker}) {}

  // The default type 300 does not fit in a byte on purpose: the wire carries 300 - 256 = 44 while
  // the entity keeps 300.
  static qor::Checkpoint* NewCheckpoint(std::uint8_t visible, std::uint32_t type = 300) {
    return qor::CreateEntity<qor::Checkpoint>(type, V{1, 2, 3}, V{4, 5, 6}, kColor, visible, 2.5f, 9u);
  }
  static qor::Marker* NewMarker(std::uint8_t visible, std::uint32_t type = 300) {
    return qor::CreateEntity<qor::Marker>(type, V{1, 2, 3}, V{10, 20, 30}, V{4, 5, 6}, kColor, 1.5f, visible, 9u);
  }
  // Up to the colour, for type 300 (sent as 44).
  static BitBuilder CheckpointFields(std::uint16_t id) {
    // The block is 2 + 4 + 1 + 12 + 12 + 4 + 4 = 39 bytes. Visibility is left out because the
    // create message and the snapshot treat a hidden checkpoint differently.
    BitBuilder b;
    b.Put(id).Put<std::uint32_t>(9).Put<std::uint8_t>(44).Put(V{1, 2, 3}).Put(V{4, 5, 6}).Put(2.5f);
    b.Put<std::uint32_t>(kColor);
    return b;
  }
  static BitBuilder MarkerFields(std::uint16_t id, std::uint8_t visible) {
    // Here visibility is a full byte in front of the colour, so the block is always 2 + 4 + 1 + 12
    // + 12 + 12 + 4 + 1 + 4 = 52 bytes.
    BitBuilder b;
    b.Put(id).Put<std::uint32_t>(9).Put<std::uint8_t>(44).Put(V{1, 2, 3}).Put(V{10, 20, 30}).Put(V{4, 5, 6});
    b.Put(1.5f).Put(visible).Put<std::uint32_t>(kColor);
    return b;
  }
  // One template serves both kinds, and the const reference requires that writing a snapshot works
  // on a const entity.
  template <class T>
  static Bits Snapshot(const T& entity) {
    return kindtest::Written([&](RakNet::BitStream& out) { entity.WriteSnapshot(out); });
  }
};

TEST_F(MarkingTest, CheckpointCreateMessageEndsAfterTheColourWhenHidden) {
  qor::Checkpoint* shown = nullptr;
  qor::Checkpoint* hidden = nullptr;
  // The creation order fixes the ids used in the expected bytes: the shown checkpoint is 0, the
  // hidden one 1.
  const nettest::Sent shownSend = OnlySend([&] { shown = NewCheckpoint(1); });
  const nettest::Sent hiddenSend = OnlySend([&] { hidden = NewCheckpoint(0); });

  EXPECT_EQ(BitsOf(shownSend), Bits(Message(GameMessageId::CreateCheckpoint).Append(CheckpointFields(0)).Bit(true)));
  // A hidden checkpoint adds no clear bit to its create message; the message just stops, and the
  // missing bit is what says hidden.
  EXPECT_EQ(BitsOf(hiddenSend), Bits(Message(GameMessageId::CreateCheckpoint).Append(CheckpointFields(1))));
  // Three bytes of head and 39 of fields make 42 bytes or 336 bits. The shown checkpoint's message
  // is one bit longer.
  EXPECT_EQ(hiddenSend.bits, 8u * (3 + 39));
  for (const nettest::Sent& s : {shownSend, hiddenSend}) {
    EXPECT_EQ(s.priority, HIGH_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
    EXPECT_TRUE(worldtest::IsToAll(s));
  }
  EXPECT_EQ(shown->GetModel(), 300u);
  EXPECT_TRUE(shown->IsVisible());
  EXPECT_FALSE(hidden->IsVisible());
  // Red is the lowest byte of the packed colour and alpha the highest, so 0x44332211 reads as
  // 0x11, 0x22, 0x33, 0x44.
  EXPECT_EQ(shown->GetColor(), (zavo::rgba_t{0x11, 0x22, 0x33, 0x44}));

  // The snapshot always carries the bit, and the variables follow it directly.
  EXPECT_EQ(Snapshot(*hidden), Bits(CheckpointFields(1).Bit(false).NoVariables()));
  zavo::arg_t value;
  value.SetInt32(-2);
  shown->SetVariable(77, value);
  // The variable count starts one bit after the 39 whole bytes, so nothing behind the visibility
  // bit is byte-aligned. A reader that skipped to the next byte would misread it all.
  EXPECT_EQ(Snapshot(*shown), Bits(CheckpointFields(0)
                                       .Bit(true)
                                       .Put<std::uint32_t>(1)
                                       .Put<std::uint64_t>(77)
                                       .Put<std::uint8_t>(15)
                                       .Put<std::int32_t>(-2)));
}

TEST_F(MarkingTest, MarkerCreateMessageIsOneFixedBlock) {
  qor::Marker* marker = nullptr;
  // Visibility 5 rather than 1 shows that the byte is passed on as given and not reduced to 0 or
  // 1, while IsVisible still reads it as true.
  const nettest::Sent s = OnlySend([&] { marker = NewMarker(5); });
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::CreateMarker).Append(MarkerFields(0, 5))));
  // Head and fields are whole bytes, 55 in all, whether the marker is visible or not.
  EXPECT_EQ(s.bytes.size(), 3u + 52u);
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  EXPECT_TRUE(worldtest::IsToAll(s));
  EXPECT_EQ(marker->GetModel(), 300u);  // sent as its low 8 bits, kept whole
  EXPECT_EQ(marker->GetRotation(), (V{10, 20, 30}));
  EXPECT_TRUE(marker->IsVisible());
  // The snapshot also keeps the raw 5.
  EXPECT_EQ(Snapshot(*marker), Bits(MarkerFields(0, 5).NoVariables()));
}

TEST_F(MarkingTest, SettersOfBothKinds) {
  qor::Checkpoint* checkpoint = NewCheckpoint(1);
  qor::Marker* marker = NewMarker(1);
  // Ids are counted per kind, so both entities are number 0. The cases below write that id out,
  // and only the kind byte separates the two entities.
  ASSERT_EQ(checkpoint->GetId(), 0);
  ASSERT_EQ(marker->GetId(), 0);
  constexpr std::uint8_t kCheckpointKind = 5, kMarkerKind = 6;
  struct Case {
    const char* name;
    std::function<void()> set;
    // The complete message, since some cases use a shared message with a kind byte and others one
    // that belongs to a single kind.
    Bits message;
    // Differs between cases: the marker's visibility setter is the one that sends ordered, while
    // the checkpoint's does not.
    int reliability;
  };
  // Colours are packed with red lowest, so SetColor(1, 2, 3, 4) gives 0x04030201. Hiding through
  // SetVisible ends the message after the id for both kinds; showing adds a set bit.
  const Case cases[] = {
      {"checkpoint colour", [&] { checkpoint->SetColor(1, 2, 3, 4); },
       Message(GameMessageId::SetEntityColor).Put(kCheckpointKind).Put<std::uint16_t>(0).Put<std::uint32_t>(0x04030201),
       RELIABLE},
      {"marker colour", [&] { marker->SetColor(9, 8, 7, 6); },
       Message(GameMessageId::SetEntityColor).Put(kMarkerKind).Put<std::uint16_t>(0).Put<std::uint32_t>(0x06070809),
       RELIABLE},
      {"checkpoint direction", [&] { checkpoint->SetDirection(V{-1, 0, 1}); },
       Message(GameMessageId::SetEntityDirection).Put(kCheckpointKind).Put<std::uint16_t>(0).Put(V{-1, 0, 1}),
       RELIABLE},
      {"marker direction", [&] { marker->SetDirection(V{7, 7, 7}); },
       Message(GameMessageId::SetEntityDirection).Put(kMarkerKind).Put<std::uint16_t>(0).Put(V{7, 7, 7}), RELIABLE},
      {"checkpoint radius", [&] { checkpoint->SetRadius(12.0f); },
       Message(GameMessageId::SetCheckpointRadius).Put<std::uint16_t>(0).Put(12.0f), RELIABLE},
      {"marker scale", [&] { marker->SetScale(3.0f); },
       Message(GameMessageId::SetMarkerScale).Put<std::uint16_t>(0).Put(3.0f), RELIABLE},
      {"checkpoint hidden", [&] { checkpoint->SetVisible(false); },
       Message(GameMessageId::SetEntityVisibility).Put(kCheckpointKind).Put<std::uint16_t>(0), RELIABLE},
      {"checkpoint shown", [&] { checkpoint->SetVisible(true); },
       Message(GameMessageId::SetEntityVisibility).Put(kCheckpointKind).Put<std::uint16_t>(0).Bit(true), RELIABLE},
      {"marker hidden", [&] { marker->SetVisible(false); },
       Message(GameMessageId::SetEntityVisibility).Put(kMarkerKind).Put<std::uint16_t>(0), RELIABLE_ORDERED},
      {"marker shown", [&] { marker->SetVisible(true); },
       Message(GameMessageId::SetEntityVisibility).Put(kMarkerKind).Put<std::uint16_t>(0).Bit(true),
       RELIABLE_ORDERED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nettest::Sent s = OnlySend(c.set);
    // The bit count matters as well as the bytes: a hide message with a clear bit would differ
    // from one that ends after the id.
    EXPECT_EQ(BitsOf(s), c.message);
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    EXPECT_EQ(s.reliability, c.reliability);
    EXPECT_TRUE(worldtest::IsToAll(s));
  }
  EXPECT_EQ(checkpoint->GetColor(), (zavo::rgba_t{1, 2, 3, 4}));
  EXPECT_EQ(marker->GetColor(), (zavo::rgba_t{9, 8, 7, 6}));
  EXPECT_EQ(checkpoint->GetDirection(), (V{-1, 0, 1}));
  EXPECT_EQ(marker->GetDirection(), (V{7, 7, 7}));
  EXPECT_EQ(checkpoint->GetRadius(), 12.0f);
  EXPECT_EQ(marker->GetScale(), 3.0f);
  // For both kinds the hidden case ran before the shown one, so the stored state ends as visible.
  EXPECT_TRUE(checkpoint->IsVisible());
  EXPECT_TRUE(marker->IsVisible());
}

TEST_F(MarkingTest, ShowingAndHidingForPlayers) {
  // Enough players to build a list that reaches the limit, which is the size from which nothing is
  // sent.
  kindtest::Players players(kindtest::kMaxPlayers);
  qor::Checkpoint* checkpoint = NewCheckpoint(0);
  qor::Marker* marker = NewMarker(0);
  // The common start of all four messages. The id can be a fixed 0 because each entity is the
  // first of its kind in this test.
  const auto head = [](std::uint8_t kind) {
    return Message(GameMessageId::SetEntityVisibility).Put(kind).Put<std::uint16_t>(0);
  };
  struct Case {
    const char* name;
    // Takes the player list as an argument so that every operation can be run against the same set
    // of lists.
    std::function<void(const std::vector<zavo::IPlayer*>&)> op;
    Bits message;
  };
  // The two kinds hide differently: HideFor on a checkpoint writes a clear bit, although its
  // SetVisible(false) writes none, while a marker leaves the bit out in both.
  const Case cases[] = {
      {"checkpoint shown", [&](const auto& list) { checkpoint->ShowFor(list); }, head(5).Bit(true)},
      {"checkpoint hidden: a clear bit", [&](const auto& list) { checkpoint->HideFor(list); }, head(5).Bit(false)},
      {"marker shown", [&](const auto& list) { marker->ShowFor(list); }, head(6).Bit(true)},
      {"marker hidden: nothing after the id", [&](const auto& list) { marker->HideFor(list); }, head(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list means everyone, not nobody.
    nettest::Sent s = OnlySend([&] { c.op({}); });
    EXPECT_EQ(BitsOf(s), c.message);
    EXPECT_TRUE(worldtest::IsToAll(s));
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    // Reliable without ordering for markers too, unlike their SetVisible.
    EXPECT_EQ(s.reliability, RELIABLE);

    // Listed as 7, 2 but sent to 2, 7: the targets come out in ascending order.
    s = OnlySend([&] { c.op({players[7], players[2]}); });
    EXPECT_EQ(BitsOf(s), c.message);
    EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{2, 7}));

    s = OnlySend([&] { c.op({players[4]}); });
    EXPECT_TRUE(playertest::IsToAddressOnly(s, playertest::FakePlayerPeer::AddressOf(4)));

    // A list with nothing but null must not be taken for an empty one, or the message would reach
    // everyone.
    EXPECT_TRUE(SendsOf([&] { c.op({nullptr}); }).empty());
    EXPECT_TRUE(SendsOf([&] { c.op(players.First(kindtest::kMaxPlayers)); }).empty());
  }
  // Nothing is kept in the entities.
  EXPECT_FALSE(checkpoint->IsVisible());
  EXPECT_FALSE(marker->IsVisible());
}

}  // namespace

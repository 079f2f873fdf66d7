// The player's record in the join snapshot: its bytes for each presence
// flag, its cache, and that a client reading records one after the other by
// their flags stays in step.

#include "PlayerTestSupport.h"

namespace {

using playertest::ByteBuilder;
using playertest::Join;
using playertest::SnapshotOf;
using qor::Player;
using qor::PlayerTestAccess;
using worldtest::Bytes;

using PlayerSnapshotTest = playertest::PlayerTest;

// Base fields and name of a default player.
ByteBuilder Head(std::uint16_t id, const std::string& name) {
  // Id, dimension and model take 2 + 4 + 4 bytes, which puts the alpha at offset 10; the cache
  // test relies on that offset. The name follows with a 16-bit length, and the presence flags come
  // directly after it.
  ByteBuilder b;
  b.Put(id).Put<std::uint32_t>(0).Put<std::uint32_t>(0x705E61F2).Put<std::uint8_t>(255).Text(name);
  return b;
}

// The customisation block of a default freemode player.
Bytes DefaultCustomization() { return ByteBuilder().Raw({255, 255, 255}).Repeat(0, 40).Put<std::uint16_t>(0); }

TEST_F(PlayerSnapshotTest, NewPlayersRecordIsItsIdentityAndAnEmptyFace) {
  Player* p = Join(3, "Dave");
  EXPECT_EQ(SnapshotOf(*p), (Bytes)Head(3, "Dave")
                                .Put<std::uint32_t>(1u << 21)  // customisation block only
                                .Put<std::uint32_t>(0)         // no shared variables
                                .Append(DefaultCustomization()));
}

TEST_F(PlayerSnapshotTest, EachPresenceFlagAnnouncesItsPart) {
  // The expected bytes are split around the shared variable count, which is zero in each case:
  // flags go before it, the announced parts after it. Bit 1 + c announces clothing component c,
  // bit 13 + p prop p, bit 21 the customisation block and bit 22 the head blend inside that block.
  const struct {
    const char* what;
    std::function<void(Player&)> change;
    std::uint32_t flags;
    Bytes afterVariables;
  } cases[] = {
      {"clothing component 3",
       [](Player& p) { PlayerTestAccess(p).Clothes()[3] = {11, 2, 1}; },
       1u << 4 | 1u << 21, ByteBuilder().Put<std::uint16_t>(11).Raw({2, 1}).Append(DefaultCustomization())},
      {"components 0 and 11, props 0 and 7",
       [](Player& p) {
         // Component 11 is all zeros and prop 7 has a zero first value, yet both are written:
         // having an entry counts, not its content. The parts follow in bit order, components
         // before props.
         PlayerTestAccess(p).Clothes()[0] = {0x1234, 5, 6};
         PlayerTestAccess(p).Clothes()[11] = {0, 0, 0};
         PlayerTestAccess(p).Props()[0] = {5, 1};
         PlayerTestAccess(p).Props()[7] = {0, 9};
       },
       1u << 1 | 1u << 12 | 1u << 13 | 1u << 20 | 1u << 21,
       ByteBuilder()
           .Put<std::uint16_t>(0x1234)
           .Raw({5, 6})
           .Put<std::uint16_t>(0)
           .Raw({0, 0})
           .Raw({5, 1, 0, 9})
           .Append(DefaultCustomization())},
      {"not a freemode model", [](Player& p) { PlayerTestAccess(p).Customizable() = false; }, 0, {}},
      {"head blend",
       [](Player& p) {
         // The blend adds 6 single bytes and 3 floats, 18 bytes, between the first three bytes of
         // the block and the face features. Feature 19 is the last of twenty 16-bit values, so 19
         // * 2 = 38 zero bytes come before it.
         PlayerTestAccess(p).HeadBlend() = {1, 2, 3, 4, 5, 6, 0.5f, 0.25f, 1.0f};
         PlayerTestAccess(p).FaceFeatures()[19] = -16383;
       },
       1u << 21 | 1u << 22,
       ByteBuilder()
           .Raw({255, 255, 255})
           .Raw({1, 2, 3, 4, 5, 6})
           .Put(0.5f)
           .Put(0.25f)
           .Put(1.0f)
           .Repeat(0, 38)
           .Put<std::int16_t>(-16383)
           .Put<std::uint16_t>(0)},
      {"overlays, decorations and palette colours",
       [](Player& p) {
         // The 16-bit word after the face features announces the rest: bits 0 to 12 for overlays,
         // 13 for decorations, 14 and 15 for palette colours. An overlay takes 5 bytes, with its
         // second value low byte first, so 0x8000 becomes 00 80.
         PlayerTestAccess a(p);
         a.Overlays()[0] = {3, 65535, 7, 8};
         a.Overlays()[5] = {4, 100, 1, 1};  // no mask bit: not written
         a.Overlays()[12] = {9, 0x8000, 2, 3};
         a.Decorations() = {{0xAABBCCDD, 0x11223344}};
         a.PaletteColors()[0] = {10, 20, 30};
         a.PaletteColors()[2] = {40, 50, 60};
         // Bit 13 is not set here but appears in the record, because there is a decoration. Bit 16
         // would stand for palette colour 2; it does not fit the 16-bit word, so neither the bit
         // nor the colour is written.
         a.AppearanceMask() = 1u << 0 | 1u << 12 | 1u << 14 | 1u << 16;
       },
       1u << 21,
       ByteBuilder()
           .Raw({255, 255, 255})
           .Repeat(0, 40)
           .Put<std::uint16_t>(1u << 0 | 1u << 12 | 1u << 13 | 1u << 14)
           .Raw({3, 0xFF, 0xFF, 7, 8})
           .Raw({9, 0x00, 0x80, 2, 3})
           .Put<std::uint32_t>(1)
           .Put<std::uint32_t>(0xAABBCCDD)
           .Put<std::uint32_t>(0x11223344)
           .Raw({10, 20, 30})},
      {"palette colour 1 without decorations",
       [](Player& p) {
         PlayerTestAccess(p).PaletteColors()[1] = {1, 2, 3};
         // Of the three bits only 15 survives: there are no decorations to set 13, and 17 lies
         // outside the word. Colour 1 then follows at once, without a decoration count.
         PlayerTestAccess(p).AppearanceMask() = 1u << 13 | 1u << 15 | 1u << 17;  // 13 is never taken from the mask
       },
       1u << 21,
       ByteBuilder().Raw({255, 255, 255}).Repeat(0, 40).Put<std::uint16_t>(1u << 15).Raw({1, 2, 3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh player for each case: the changes bypass the setters, so they must be made before
    // the first snapshot, which would cache the record.
    Player* p = Join(1, "Eve");
    c.change(*p);
    EXPECT_EQ(SnapshotOf(*p),
              (Bytes)Head(1, "Eve").Put(c.flags).Put<std::uint32_t>(0).Append(c.afterVariables));
    // Frees slot 1 for the next case's join.
    playertest::Leave(p);
  }
}

TEST_F(PlayerSnapshotTest, SharedAddressComesBeforeTheVariables) {
  // The last argument makes the address shared, which sets bit 0 and adds four address bytes and a
  // 16-bit port between the flags and the variable count.
  Player* p = Join(2, "Fay", "10.0.0.7", 7777, true);
  zavo::arg_t value;
  value.SetBool(true);
  p->SetVariable(0x55, value);
  EXPECT_EQ(SnapshotOf(*p), (Bytes)Head(2, "Fay")
                                .Put<std::uint32_t>(1u << 0 | 1u << 21)
                                .Raw({10, 0, 0, 7})
                                .Put<std::uint16_t>(7777)
                                .Put<std::uint32_t>(1)
                                .Put<std::uint64_t>(0x55)
                                .Raw({17, 1})
                                .Append(DefaultCustomization()));
}

TEST_F(PlayerSnapshotTest, RecordIsEncodedOncePerChange) {
  Player* p = Join(4, "Gus");
  const Bytes first = SnapshotOf(*p);
  EXPECT_TRUE(p->IsCreateRecordValid());
  // Changed behind the setters' back: a cached record does not see it.
  PlayerTestAccess(*p).Clothes()[2] = {1, 1, 1};
  // Writing the field directly leaves the record marked valid, so the same bytes are returned.
  EXPECT_EQ(SnapshotOf(*p), first);

  p->SetHeading(45.0f);  // not in the record
  EXPECT_EQ(SnapshotOf(*p), first);

  // A setter whose value is in the record makes the next snapshot encode it anew. The clothing
  // written earlier shows up only now: component 2 sets bit 3 and adds the bytes 1, 0, 1, 1.
  p->SetName("Hal");
  const Bytes renamed = SnapshotOf(*p);
  EXPECT_EQ(renamed, (Bytes)Head(4, "Hal")
                         .Put<std::uint32_t>(1u << 3 | 1u << 21)
                         .Put<std::uint32_t>(0)
                         .Raw({1, 0, 1, 1})
                         .Append(DefaultCustomization()));

  p->SetAlpha(100);
  EXPECT_EQ(SnapshotOf(*p)[10], 100);

  // Appended bit for bit at any position of the snapshot.
  RakNet::BitStream out;
  // A single bit in front puts the record off the byte boundary. The total of 1 + 8 * size shows
  // that no padding was added to align it.
  out.Write1();
  p->WriteSnapshot(out);
  ASSERT_EQ(out.GetNumberOfBitsUsed(), 1 + 8 * renamed.size());
  out.IgnoreBits(1);
  Bytes copied(renamed.size());
  ASSERT_TRUE(out.Read(reinterpret_cast<char*>(copied.data()), static_cast<unsigned>(copied.size())));
  // The earlier copy predates the alpha change, so only the byte at offset 10 has to be adjusted.
  Bytes expected = renamed;
  expected[10] = 100;
  EXPECT_EQ(copied, expected);
}

// A client's reader: consumes one record by its flags and returns the name.
std::string ReadRecord(RakNet::BitStream& in) {
  // The read order and the part sizes below must follow the encoder exactly, since the record has
  // no overall length by which a reader could recover.
  std::uint16_t id, nameLength, word;
  std::uint32_t dimension, model, flags, variables;
  std::uint8_t alpha;
  EXPECT_TRUE(in.Read(id) && in.Read(dimension) && in.Read(model) && in.Read(alpha) && in.Read(nameLength));
  std::string name(nameLength, '\0');
  EXPECT_TRUE(in.Read(name.data(), nameLength));
  EXPECT_TRUE(in.Read(flags));
  // Four address bytes and a 16-bit port.
  if (flags & 1) in.IgnoreBytes(6);
  EXPECT_TRUE(in.Read(variables));
  // Variables have values of differing sizes and are not parsed here, so this reader works only
  // for players without shared variables.
  EXPECT_EQ(variables, 0u);
  for (int c = 0; c < 12; ++c)
    if (flags & (1u << (1 + c))) in.IgnoreBytes(4);
  for (int p = 0; p < 8; ++p)
    if (flags & (1u << (13 + p))) in.IgnoreBytes(2);
  if (flags & (1u << 21)) {
    in.IgnoreBytes(3);
    // Six bytes and three floats, 6 + 3 * 4.
    if (flags & (1u << 22)) in.IgnoreBytes(18);
    in.IgnoreBytes(40);
    EXPECT_TRUE(in.Read(word));
    for (int o = 0; o < 13; ++o)
      if (word & (1u << o)) in.IgnoreBytes(5);
    // Decorations are the one part with a count of its own: 32 bits, then two 32-bit values for
    // each.
    if (word & (1u << 13)) {
      std::uint32_t count = 0;
      EXPECT_TRUE(in.Read(count));
      in.IgnoreBytes(8 * count);
    }
    for (int i = 0; i < 2; ++i)
      if (word & (1u << (14 + i))) in.IgnoreBytes(3);
  }
  return name;
}

TEST_F(PlayerSnapshotTest, ClientReadingRecordsByTheirFlagsStaysInStep) {
  Player* a = Join(0, "first");
  PlayerTestAccess access(*a);
  // Every palette colour set: only the two the record can announce travel.
  for (auto& colour : access.PaletteColors()) colour = {1, 2, 3};
  // Overlay 4 and the four palette colours are asked for, and the decorations add bit 13. What
  // travels after the word is 5 bytes of overlay, 4 + 2 * 8 of decorations and 2 * 3 of colours,
  // 31 in all.
  access.AppearanceMask() = 0xF << Player::kPaletteMaskBit | 1u << 4;
  access.Decorations() = {{1, 2}, {3, 4}};
  Player* b = Join(1, "second");

  RakNet::BitStream snapshot;
  // The records follow each other without a separator. A part announced but not written, or the
  // reverse, would shift the second record and garble its name or leave bits over.
  a->WriteSnapshot(snapshot);
  b->WriteSnapshot(snapshot);
  EXPECT_EQ(ReadRecord(snapshot), "first");
  EXPECT_EQ(ReadRecord(snapshot), "second");
  EXPECT_EQ(snapshot.GetNumberOfUnreadBits(), 0u);
}

}  // namespace

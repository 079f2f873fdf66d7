/*
 * Pins the exact behaviour of the text and random-number code: string sharing, wire bytes, Huffman
 * codes and generator output. Most checks write to a bit stream, compare its bytes with literals,
 * and read them back through the stream or a view, so a change that still round-trips but alters
 * the format fails too. The compressor and the string table are process-wide instances counted by
 * AddReference and RemoveReference; a test that takes references must give them all back, because
 * the tests also check that no instance is left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"
#include "raknet/HuffmanEncodingTree.h"
#include "raknet/RakString.h"
#include "raknet/Rand.h"
#include "raknet/StringCompressor.h"
#include "raknet/StringTable.h"

using namespace RakNet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The byte count rounds up, so the unused low bits of a partly filled last byte take part in the
// comparison: 9 bits written give 2 bytes.
Bytes UsedBytes(const BitStream& s) { return Bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()); }

TEST(RakStringValue, CopyOnWriteAndBufferSizes) {
  RakString a;
  a = "first";
  RakString b(a);
  EXPECT_EQ(a.sharedString, b.sharedString) << "copies share one record";
  b += " and more";
  EXPECT_STREQ(a.C_String(), "first");
  EXPECT_STREQ(b.C_String(), "first and more");
  b += '!';
  // The source is the very record being grown, so its text must survive the reallocation: 15
  // characters become 30.
  b += b;
  EXPECT_STREQ(b.C_String(), "first and more!first and more!");

  RakString small;
  small = std::string(99, 'x').c_str();
  // bytesUsed is the capacity, terminator included. 99 characters need 100 bytes and still fit the
  // record's inline buffer; one more needs 101, which is doubled to 202 to leave room for appends.
  EXPECT_EQ(small.sharedString->bytesUsed, 100u);
  EXPECT_EQ(small.C_String(), small.sharedString->smallString);
  RakString big;
  big = std::string(100, 'y').c_str();
  EXPECT_EQ(big.sharedString->bytesUsed, 202u);
  EXPECT_EQ(big.GetLength(), 100u);

  RakString formatted("%s-%d-%%", "id", 42);
  EXPECT_STREQ(formatted.C_String(), "id-42-%");
  const std::string longText(3000, 'z');
  RakString longFormatted("%s|", longText.c_str());
  EXPECT_EQ(longFormatted.GetLength(), 3001u);

  RakString empty;
  EXPECT_TRUE(empty.IsEmpty());
  RakString percent;
  percent += "100%d";
  EXPECT_STREQ(percent.C_String(), "100%d") << "appended text is not a format";
  EXPECT_TRUE(RakString("ABC").StrICmp(RakString("abc")));
  // The source points three characters into the buffer that is being replaced, so the assignment
  // must copy the text before it releases or overwrites the old record.
  percent = percent.C_String() + 3;  // assignment from its own text
  EXPECT_STREQ(percent.C_String(), "%d");
}

TEST(RakStringValue, CopiesShareSafelyAcrossThreads) {
  RakString shared;
  shared = "10.0.*";
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each pass takes and drops references to one record from four threads at once. A lost count
      // update would free the text early or leave the count wrong at the end.
      for (int i = 0; i < 5000; ++i) {
        RakString copy(shared);
        RakString other;
        other = copy;
        if (!other.IPAddressMatch("10.0.0.7")) ++mismatches;
        other += "x";  // a private copy; the shared text stays
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_STREQ(shared.C_String(), "10.0.*");
  // Read only after the joins. Every copy is gone by then, so just the owner's reference may
  // remain.
  EXPECT_EQ(shared.sharedString->refCount, 1u);
}

// A '*' matches the rest of the text but needs at least one character there. The longest text that
// can match has 15 characters, the length of a full dotted address such as 255.255.255.255.
TEST(RakStringValue, IPAddressMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"192.168.*", "192.168.1.5", true},
      {"192.168.1.5", "192.168.1.5", true},
      {"192.168.1.5", "192.168.1.50", false},
      {"192.168.1.50", "192.168.1.5", false},
      {"192.168.*", "192.168.", false},  // the text has ended where the '*' stands
      {"*", "1.2.3.4", true},
      {"1.2.3.4", "", false},
      {"1234567890123456", "1234567890123456", false},  // 16 characters never match
      {"123456789012345", "123456789012345", true},
  };
  for (const Case& c : cases) {
    RakString pattern;
    pattern = c.pattern;
    EXPECT_EQ(pattern.IPAddressMatch(c.text), c.match) << c.pattern << " vs " << c.text;
  }
  RakString p;
  p = "1.*";
  EXPECT_FALSE(p.IPAddressMatch(nullptr));
}

TEST(RakStringWire, LengthPrefixedText) {
  BitStream s;
  RakString::Serialize("", &s);
  EXPECT_EQ(UsedBytes(s), (Bytes{0x00, 0x00}));

  BitStream t;
  t.Write1();
  RakString::Serialize("abc", &t);  // length at bit 1, padding, then the bytes
  // The length is 16 bits, low byte first: 3 is 00000011 00000000. After the leading 1 bit that
  // gives 10000001 10000000 0, and seven padding bits bring the text to a byte boundary at byte 3.
  EXPECT_EQ(UsedBytes(t), (Bytes{0x81, 0x80, 0x00, 'a', 'b', 'c'}));

  BitStreamView view(t.GetData(), t.GetNumberOfBytesUsed());
  view.IgnoreBits(1);
  char out[8];
  ASSERT_TRUE(RakString::Deserialize(out, sizeof out, &view));
  EXPECT_STREQ(out, "abc");

  // A text longer than the buffer, or longer than the stream, is refused.
  view.ResetReadPointer();
  view.IgnoreBits(1);
  char tiny[3];
  // "abc" needs four bytes with its terminator. A refused read still leaves an empty, terminated
  // string in the buffer, so a caller that prints it sees no leftovers.
  EXPECT_FALSE(RakString::Deserialize(tiny, sizeof tiny, &view));
  EXPECT_STREQ(tiny, "");
  Bytes lying{0xFF, 0x00, 'a'};  // claims 255 bytes
  BitStreamView shortView(lying.data(), 3);
  EXPECT_FALSE(RakString::Deserialize(out, sizeof out, &shortView));
  EXPECT_STREQ(out, "");

  RakString member;
  member = "hello";
  BitStream m;
  member.Serialize(&m);
  RakString back;
  ASSERT_TRUE(back.Deserialize(&m));
  EXPECT_EQ(back, "hello");
}

TEST(MersenneTwister, MatchesTheReferenceGeneratorFromTheSameState) {
  for (std::uint32_t seed : {4357u, 1u, 0xDEADBEEFu}) {
    // The reference generator loaded with the state this seeding produces.
    std::ostringstream state;
    // Rebuilds the seeding by hand: the seed is made odd, then each of the 624 words is the one
    // before times 69069, modulo 2^32.
    std::uint32_t x = seed | 1u;
    state << x;
    for (int i = 1; i < 624; ++i) state << ' ' << (x *= 69069u);
    // The trailing number is the read position in the library's text form of the state. 624 marks
    // all words as used, so the first draw has to regenerate the block.
    state << ' ' << 624;
    std::mt19937 reference;
    std::istringstream(state.str()) >> reference;

    RakNetRandom r;
    r.SeedMT(seed);
    // 2000 draws run through several blocks of 624 words, so the regeneration step is compared as
    // well as the output mixing.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.RandomMT(), reference()) << "seed " << seed << " draw " << i;
  }
  RakNetRandom unseeded, seeded;
  seeded.SeedMT(RakNetRandom::kDefaultSeed);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(unseeded.RandomMT(), seeded.RandomMT());

  RakNetRandom a, b;
  a.SeedMT(9);
  b.SeedMT(9);
  unsigned char buf[7];
  a.FillBufferMT(buf, 7);
  // Seven bytes consume two draws: four bytes from the first and the first three in memory of the
  // second. The rest of the second draw is dropped.
  const std::uint32_t first = b.RandomMT(), second = b.RandomMT();
  EXPECT_EQ(0, std::memcmp(buf, &first, 4));
  EXPECT_EQ(0, std::memcmp(buf + 4, &second, 3));
  for (int i = 0; i < 1000; ++i) {
    const float f = a.FrandomMT();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
}

TEST(StringCompression, EnglishTableAndTree) {
  // The codes follow from these counts, so both ends of a connection need the same table; an
  // edited count can change the bits on the wire.
  EXPECT_EQ(std::accumulate(englishCharacterFrequencies, englishCharacterFrequencies + 256, 0u), 65380u);
  EXPECT_EQ(std::count_if(englishCharacterFrequencies, englishCharacterFrequencies + 256, [](auto v) { return v; }),
            90);
  EXPECT_EQ(englishCharacterFrequencies['\n'], 722u);
  EXPECT_EQ(englishCharacterFrequencies['\r'], 2u);
  EXPECT_EQ(englishCharacterFrequencies[' '], 11084u);
  EXPECT_EQ(englishCharacterFrequencies['a'], 3611u);
  EXPECT_EQ(englishCharacterFrequencies['e'], 5870u);
  EXPECT_EQ(englishCharacterFrequencies['t'], 4771u);

  HuffmanEncodingTree tree;
  tree.GenerateFromFrequencyTable(englishCharacterFrequencies);
  // Only 90 of the 256 counts are non-zero, yet the other 166 values need codes as well, or text
  // holding them could not be sent.
  for (int v = 0; v < 256; ++v) ASSERT_GE(tree.BitLength(static_cast<unsigned char>(v)), 1u);
  EXPECT_LE(tree.BitLength(' '), tree.BitLength('e'));
  EXPECT_LT(tree.BitLength('e'), tree.BitLength('z'));

  // Among equal weights the newest node comes first: with 0 and 1 the two
  // lightest, 1 (inserted later) becomes the left child, 0 the right.
  std::uint32_t weights[256];
  std::fill(weights, weights + 256, 1000u);
  weights[0] = weights[1] = 1;
  HuffmanEncodingTree ties;
  ties.GenerateFromFrequencyTable(weights);
  ASSERT_EQ(ties.BitLength(0), ties.BitLength(1));
  auto lastCodeBit = [&](unsigned char value) {
    BitStream s;
    ties.EncodeArray(&value, 1, &s);
    // The encoder fills its output to whole bytes, so the stream's length does not show where the
    // code ends; BitLength does. Bits run from the top of each byte: the last bit of a 9-bit code
    // is bit 8, the highest bit of byte 1.
    const unsigned bit = ties.BitLength(value) - 1;
    return (s.GetData()[bit / 8] >> (7 - bit % 8)) & 1;
  };
  EXPECT_EQ(lastCodeBit(1), 0);
  EXPECT_EQ(lastCodeBit(0), 1);

  std::uint32_t flat[256] = {};
  HuffmanEncodingTree even;
  even.GenerateFromFrequencyTable(flat);
  // Equal 8-bit codes need zero counts to be raised to a positive weight. Left at zero, each
  // merged node would tie with the leaves, go first as the newest, and turn the tree into a chain.
  for (int v = 0; v < 256; ++v) ASSERT_EQ(even.BitLength(static_cast<unsigned char>(v)), 8u);
}

TEST(StringCompression, RoundTripsAndBounds) {
  // Holds only if no earlier test in the process has kept a reference.
  EXPECT_EQ(StringCompressor::Instance(), nullptr);
  StringCompressor::RemoveReference();  // without a reference: nothing happens
  EXPECT_EQ(StringCompressor::Instance(), nullptr);
  StringCompressor::AddReference();
  StringCompressor::AddReference();
  StringCompressor::RemoveReference();
  // Two references taken and one dropped, so the instance must still be alive here.
  StringCompressor* c = StringCompressor::Instance();
  ASSERT_NE(c, nullptr);

  BitStream empty;
  c->EncodeString("", 0, &empty);
  // A zero bit count in compressed form: three 1 bits for the zero high bytes, a 1 for the zero
  // high nibble, then the low nibble 0000.
  EXPECT_EQ(UsedBytes(empty), (Bytes{0xF0}));
  BitStream null;
  c->EncodeString(static_cast<const char*>(nullptr), 0, &null);
  EXPECT_EQ(UsedBytes(null), (Bytes{0xF0}));
  char out[64];
  ASSERT_TRUE(c->DecodeString(out, sizeof out, &empty));
  EXPECT_STREQ(out, "");

  // The last text holds the byte 0xFF, which is negative where char is signed, so the code lookup
  // has to treat characters as unsigned.
  for (const char* text : {"hello world", "The quick brown fox jumps over the lazy dog.\r\n", "\x01\xff binary"}) {
    BitStream s;
    s.Write1();  // at an odd position
    c->EncodeString(text, 0, &s);
    BitStreamView v(s.GetData(), s.GetNumberOfBytesUsed());
    v.IgnoreBits(1);
    std::uint32_t bits;
    ASSERT_TRUE(v.ReadCompressed(bits));
    EXPECT_EQ(bits % 8, 0u) << "filled to whole bytes";
    // DecodeString reads the bit count itself, so the stream goes back to the start of the message
    // after the peek.
    v.ResetReadPointer();
    v.IgnoreBits(1);
    ASSERT_TRUE(c->DecodeString(out, sizeof out, &v)) << text;
    EXPECT_STREQ(out, text);
  }

  // maxCharsToWrite cuts on both sides.
  BitStream cut;
  // The limit counts the terminator: 4 leaves three characters when encoding, and a 5-byte buffer
  // below leaves four when decoding.
  c->EncodeString("abcdefgh", 4, &cut);
  ASSERT_TRUE(c->DecodeString(out, sizeof out, &cut));
  EXPECT_STREQ(out, "abc");
  BitStream full;
  c->EncodeString("abcdefgh", 0, &full);
  ASSERT_TRUE(c->DecodeString(out, 5, &full));
  EXPECT_STREQ(out, "abcd");
  RakString asString;
  full.ResetReadPointer();
  ASSERT_TRUE(c->DecodeString(&asString, 100, &full));
  EXPECT_EQ(asString, "abcdefgh");

  // A bit count beyond the stream is refused before any decoding.
  BitStream lying;
  // Claims 100000 bits where only 8 follow.
  lying.WriteCompressed(std::uint32_t{100000});
  lying.Write(std::uint8_t{0x55});
  EXPECT_FALSE(c->DecodeString(out, sizeof out, &lying));
  EXPECT_FALSE(c->DecodeString(out, 0, &lying));

  // Other languages: nothing without a tree, round trip with one.
  BitStream none;
  c->EncodeString("abc", 0, &none, 7);
  EXPECT_EQ(none.GetNumberOfBitsUsed(), 0u);
  EXPECT_FALSE(c->DecodeString(out, sizeof out, &none, 7));
  const std::string corpus = "aaaaaaaabbbbcc d";
  c->GenerateTreeFromStrings(reinterpret_cast<const unsigned char*>(corpus.data()),
                             static_cast<unsigned>(corpus.size()), 7);
  BitStream seven;
  c->EncodeString("abcd", 0, &seven, 7);
  ASSERT_TRUE(c->DecodeString(out, sizeof out, &seven, 7));
  EXPECT_STREQ(out, "abcd");
  // Empty input removes the language's tree instead of building one.
  c->GenerateTreeFromStrings(nullptr, 0, 7);
  EXPECT_EQ(c->Tree(7), nullptr);

  StringCompressor::RemoveReference();
  EXPECT_EQ(StringCompressor::Instance(), nullptr);
}

TEST(StringTableCodes, IndexOrCompressedText) {
  StringTable::AddReference();
  StringTable* t = StringTable::Instance();
  ASSERT_NE(t, nullptr);
  std::string temporary = "spawn";
  // true makes the table keep its own copy, which the overwrite of temporary below puts to the
  // test; false suits a literal, whose storage outlives the table.
  t->AddString(temporary.c_str(), true);
  t->AddString("chat", false);
  t->AddString("chat", true);  // already there
  temporary = "xxxxx";
  EXPECT_EQ(t->Size(), 2u);

  BitStream known;
  t->EncodeString("spawn", 64, &known);
  // The index is one byte after the flag bit: 1 then 00000001 is 10000000 1, padded to 0x80 0x80.
  // It is a position in sorted order, so both ends must register the same strings.
  EXPECT_EQ(UsedBytes(known), (Bytes{0x80, 0x80}));  // 1, index 1 ("chat" < "spawn")
  BitStream unknown;
  t->EncodeString("other", 64, &unknown);
  EXPECT_EQ(unknown.GetData()[0] & 0x80, 0) << "a 0 bit before the compressed text";

  char out[16];
  ASSERT_TRUE(t->DecodeString(out, sizeof out, &known));
  EXPECT_STREQ(out, "spawn");
  ASSERT_TRUE(t->DecodeString(out, sizeof out, &unknown));
  EXPECT_STREQ(out, "other");
  known.ResetReadPointer();
  ASSERT_TRUE(t->DecodeString(out, 3, &known));
  EXPECT_STREQ(out, "sp");

  Bytes badIndex{0x81, 0x00};  // 1, index 2 of a 2-entry table
  BitStreamView v(badIndex.data(), 2);
  EXPECT_FALSE(t->DecodeString(out, sizeof out, &v));
  // After the flag bit only 7 bits are left, one short of an index.
  Bytes cut{0x80};
  BitStreamView c(cut.data(), 1);
  EXPECT_FALSE(t->DecodeString(out, sizeof out, &c));
  EXPECT_FALSE(t->DecodeString(out, 0, &c));
  StringTable::RemoveReference();
  EXPECT_EQ(StringTable::Instance(), nullptr);
  // This test took no compressor reference itself, so dropping the last table reference must leave
  // none behind.
  EXPECT_EQ(StringCompressor::Instance(), nullptr);
}

}  // namespace

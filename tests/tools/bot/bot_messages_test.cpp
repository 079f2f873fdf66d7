// The bot's codecs as bytes: its encoders against literal bytes and against
// the transport's bit stream, its decoders on messages the transport's bit
// stream wrote. The two bit packers are separate code, so agreement between
// them checks both.

#include <gtest/gtest.h>

#include <cstring>

#include "raknet/BitStream.h"
#include "tools/bot/Messages.h"

namespace zavo_bot {
namespace {

// Taking ints lets hex values and character literals mix in one list without narrowing errors.
// Only the low 8 bits of each are kept.
Bytes Of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The last byte is included even when only partly used, so an encoder must pad its unused bits the
// same way as the transport.
Bytes StreamBytes(RakNet::BitStream& stream) {
  return Bytes(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// The three bytes before the body of a game message: the 0xD2 marker and a 16-bit id, low byte
// first, so id 56 becomes D2 38 00.
void Header(RakNet::BitStream& stream, std::uint16_t id) {
  stream.Write(std::uint8_t{0xD2});
  stream.Write(id);
}

TEST(BotEncoders, FixedLayoutsAsBytes) {
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  // The remote event case sends all four arguments, while the declared count case sends just the
  // first.
  const Arg args[] = {Arg::Int32(-5), Arg::String("abc"), Arg::Entity(1, 7), Arg::Null()};
  // An argument is a tag byte and its value: 0x0F with -5 as FB FF FF FF, 0x13 with a 16-bit
  // length and the text, 0x1A alone for null. An entity has no separate tag; its type is the tag,
  // so Entity(1, 7) is 1, 7, 0. Outgoing chat counts and sends 16-bit units. The declared count
  // case announces 3 arguments but carries one, so that damaged lists can be produced, and a
  // result with status 0 leaves out the value it was given.
  const Case cases[] = {
      {"chat", EncodeChat(u"h\u00e9"), Of({0xD2, 16, 0, 2, 0, 'h', 0, 0xE9, 0})},
      {"command empty", EncodeCommand(u""), Of({0xD2, 17, 0, 0, 0})},
      {"remote event", EncodeRemoteEvent(0x0102030405060708ull, args),
       Of({0xD2, 35, 0, 8, 7, 6, 5, 4, 3, 2, 1, 4, 0, 0x0F, 0xFB, 0xFF, 0xFF, 0xFF, 0x13, 3, 0, 'a', 'b', 'c', 1, 7,
           0, 0x1A})},
      {"declared count", EncodeRemoteEvent(1, std::span<const Arg>(args, 1), 3),
       Of({0xD2, 35, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x0F, 0xFB, 0xFF, 0xFF, 0xFF})},
      {"procedure", EncodeCallProcedure(2, -1, {}), Of({0xD2, 114, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {"result with value", EncodeProcedureResult(9, 2, Arg::Boolean(2)), Of({0xD2, 116, 0, 9, 0, 0, 0, 2, 0x11, 2})},
      {"result rejected", EncodeProcedureResult(9, 0, Arg::Boolean(2)), Of({0xD2, 116, 0, 9, 0, 0, 0, 0})},
      // reason 1, killer bit 1, killer 0x0203 shifted one bit: 0x81 0x81 0x00 (last 7 bits pad)
      {"death with killer", EncodeDeath(1, std::uint16_t{0x0203}), Of({0xD2, 22, 0, 1, 0, 0, 0, 0x81, 0x81, 0x00})},
      {"death alone", EncodeDeath(1, std::nullopt), Of({0xD2, 22, 0, 1, 0, 0, 0, 0x00})},
      {"checkpoint enter", EncodeCheckpointEvent(5, true), Of({0xD2, 108, 0, 5, 0, 0x80})},
      {"entity control", EncodeEntityControl(10, 0x0102, false), Of({0xD2, 122, 0, 10, 2, 1, 0x00})},
      {"byte report", EncodeByteReport(0xAB), Of({0xD2, 118, 0, 0xAB})},
      {"ready", EncodeReady(), Of({0xD2, 5, 0})},
      {"peer relay", EncodePeerRelay(std::vector<std::uint16_t>{1, 2}, Of({0xEE})),
       Of({0xD2, 113, 0, 2, 0, 1, 0, 2, 0, 0xEE})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(BotEncoders, BitPackedMessagesMatchTheTransportStream) {
  // The fields get different values and the texts different lengths, so swapped fields would
  // change the bytes.
  ConnectionRequest request;
  request.cefDebugging = 1;
  request.serial = "SER";
  request.socialClubName = "club";
  request.socialClubId = 0x1122334455667788ull;
  request.platform = 3;
  request.clientValue = 0xCAFEBABE;
  RakNet::BitStream want3;
  Header(want3, 3);
  // The request above never sets this 13, so it has to come from the bot's own code.
  want3.Write(std::uint32_t{13});
  want3.Write(std::uint8_t{1});
  want3.Write(std::uint16_t{3});
  want3.Write("SER", 3);
  want3.Write(std::uint16_t{4});
  want3.Write("club", 4);
  want3.Write(request.socialClubId);
  want3.Write(std::uint8_t{3});
  want3.Write(request.clientValue);
  EXPECT_EQ(EncodeConnectionRequest(request), StreamBytes(want3));

  // The peer bit shifts the token fields off the byte grid.
  Join join;
  join.name = "Ann";
  join.serial = "S";
  join.socialClubName = "C";
  join.socialClubId = 42;
  join.platform = 1;
  join.peerPort = 0x1234;
  join.wantsPeer = true;
  join.token = Token{77, "\x01\x02\x03"};
  RakNet::BitStream want56;
  Header(want56, 56);
  for (const char* text : {"Ann", "S", "C"}) {
    want56.Write(static_cast<std::uint16_t>(std::strlen(text)));
    want56.Write(text, static_cast<unsigned>(std::strlen(text)));
  }
  want56.Write(std::uint64_t{42});
  want56.Write(std::uint8_t{1});
  want56.Write(std::uint16_t{0x1234});
  // The 25 bytes before this bit are whole, so the token's number starts at bit 201 and each later
  // byte straddles two bytes of the output.
  want56.Write1();
  want56.Write(std::uint32_t{77});
  want56.Write(std::uint16_t{3});
  want56.Write("\x01\x02\x03", 3);
  EXPECT_EQ(EncodeJoin(join), StreamBytes(want56));

  join.token.reset();
  join.wantsPeer = false;
  const Bytes plain = EncodeJoin(join);
  // These are the same 25 bytes, and the cleared peer bit takes up one more byte by itself, which
  // gives 26.
  EXPECT_EQ(plain.size(), 3u + 5 + 3 + 3 + 8 + 1 + 2 + 1) << "no token fields without a token";
}

// Each optional chooses between two layouts: without a host a port is written in its place, and
// without a factor only a 0 bit is.
struct InfoCase {
  const char* name;
  std::optional<std::string> host;
  std::optional<float> factor;
};

TEST(BotDecoders, ConnectionAcceptedAndResourcesUpdated) {
  const InfoCase cases[] = {{"port, no factor", std::nullopt, std::nullopt},
                            {"host and factor", std::string("dl.example"), 1.0f}};
  for (const InfoCase& c : cases) {
    // Both messages decode to ServerInfo. Id 55 also carries the player id, the client value and
    // the server time; id 127 lacks them, and the decoder must leave those fields at 0.
    for (const bool accepted : {true, false}) {
      RakNet::BitStream stream;
      Header(stream, accepted ? 55 : 127);
      if (accepted) stream.Write(std::uint16_t{4});
      stream.Write(~std::uint64_t{0});
      // This flag bit selects what follows, a 1 for a length and host name or a 0 for a 16-bit
      // port. It also moves all later fields off the byte grid.
      if (c.host) {
        stream.Write1();
        stream.Write(static_cast<std::uint16_t>(c.host->size()));
        stream.Write(c.host->data(), static_cast<unsigned>(c.host->size()));
      } else {
        stream.Write0();
        stream.Write(std::uint16_t{22006});
      }
      stream.Write1();
      if (c.factor) {
        stream.Write1();
        stream.Write(*c.factor);
      } else {
        stream.Write0();
      }
      stream.Write(std::uint16_t{0});
      stream.Write(500.0f);
      if (accepted) {
        stream.Write(std::uint32_t{99});
        stream.Write(std::uint32_t{1234});
      }
      stream.Write(std::uint32_t{0x20230611});
      stream.Write(std::uint8_t{0});

      const std::optional<Message> message = DecodeMessage(StreamBytes(stream));
      ASSERT_TRUE(message) << c.name;
      const auto* info = std::get_if<ServerInfo>(&message->body);
      ASSERT_NE(info, nullptr) << c.name;
      EXPECT_EQ(info->playerId, accepted ? 4 : 0) << c.name;
      EXPECT_EQ(info->listHash, ~std::uint64_t{0});
      EXPECT_EQ(info->downloadHost, c.host) << c.name;
      // Host and port exclude each other on the wire, so the port stays 0 when a host was sent.
      EXPECT_EQ(info->downloadPort, c.host ? 0 : 22006) << c.name;
      EXPECT_TRUE(info->settingA);
      EXPECT_EQ(info->factor, c.factor) << c.name;
      EXPECT_EQ(info->streamDistance, 500.0f);
      EXPECT_EQ(info->clientValue, accepted ? 99u : 0u);
      EXPECT_EQ(info->serverTime, accepted ? 1234u : 0u);
      EXPECT_EQ(info->buildStamp, kBuildStamp);

      // One byte short: malformed, kept raw.
      Bytes cut = StreamBytes(stream);
      // The three flag bits push the message three bits past a whole byte, so the last byte holds
      // the end of the final field. Dropping it leaves that field five bits long, too short to
      // read.
      cut.pop_back();
      const std::optional<Message> shortMessage = DecodeMessage(cut);
      // Damaged input still yields a message, so callers must check the malformed flag and not
      // just whether there is a result.
      ASSERT_TRUE(shortMessage);
      EXPECT_TRUE(shortMessage->malformed) << c.name;
      EXPECT_EQ(shortMessage->bytes, cut);
    }
  }
}

TEST(BotDecoders, PlayerChatEventAndProcedureMessages) {
  const std::optional<Message> joined = DecodeMessage(Of({0xD2, 2, 0, 3, 0, 2, 0, 'A', 'b'}));
  ASSERT_TRUE(joined);
  ASSERT_TRUE(std::holds_alternative<PlayerJoined>(joined->body));
  EXPECT_EQ(std::get<PlayerJoined>(joined->body).id, 3);
  EXPECT_EQ(std::get<PlayerJoined>(joined->body).name, "Ab");

  // A name of length 0 is valid and must not be taken for a damaged message.
  const std::optional<Message> blank = DecodeMessage(Of({0xD2, 2, 0, 3, 0, 0, 0}));
  ASSERT_TRUE(blank && std::holds_alternative<PlayerJoined>(blank->body));
  EXPECT_EQ(std::get<PlayerJoined>(blank->body).name, "");

  // The bytes 9, 1 are read low byte first as 0x109, or 265. Since they differ, reading them the
  // wrong way round would give 0x901.
  const std::optional<Message> left = DecodeMessage(Of({0xD2, 1, 0, 9, 1}));
  ASSERT_TRUE(left && std::holds_alternative<PlayerLeft>(left->body));
  EXPECT_EQ(std::get<PlayerLeft>(left->body).id, 0x109);

  // Incoming chat has one byte per character here, unlike the 16-bit units the bot sends.
  const std::optional<Message> chat = DecodeMessage(Of({0xD2, 16, 0, 2, 0, 'h', 'i'}));
  ASSERT_TRUE(chat && std::holds_alternative<ChatLine>(chat->body));
  EXPECT_EQ(std::get<ChatLine>(chat->body).text, "hi");

  // The binary value is built with an explicit length because it starts with a zero byte, at which
  // a plain literal would end.
  const Arg values[] = {Arg::Int32(-5),         Arg::Int64(-1LL << 40), Arg::Boolean(2),  Arg::Float(1.5f),
                        Arg::String("abc"),     Arg::Object("{}"),      Arg::Binary(std::string("\0\1", 2)),
                        Arg::Vector(1, 2, 3),   Arg::Null(),            Arg::Entity(0, 65534)};
  // The count of 10 is written by hand and must match the list above. The hash has its highest bit
  // set, so it needs all 64 bits, unsigned.
  Bytes event = Of({0xD2, 35, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 10, 0});
  for (const Arg& v : values) AppendArg(event, v);
  const std::optional<Message> decoded = DecodeMessage(event);
  ASSERT_TRUE(decoded && std::holds_alternative<ClientEvent>(decoded->body));
  const ClientEvent& got = std::get<ClientEvent>(decoded->body);
  EXPECT_EQ(got.hash, 0x8000000000000001ull);
  // This has to stop the test on a mismatch, because the loop below indexes both lists by the same
  // count.
  ASSERT_EQ(got.args.size(), std::size(values));
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(got.args[i], values[i]) << i;

  // Hash 7, call id 5 and an argument count of 1, followed by the single string appended below.
  Bytes call = Of({0xD2, 114, 0, 7, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0});
  AppendArg(call, Arg::String("x"));
  const std::optional<Message> procedure = DecodeMessage(call);
  ASSERT_TRUE(procedure && std::holds_alternative<ProcedureCall>(procedure->body));
  EXPECT_EQ(std::get<ProcedureCall>(procedure->body).callId, 5);
  EXPECT_EQ(std::get<ProcedureCall>(procedure->body).args, std::vector<Arg>{Arg::String("x")});

  // A list shorter than its count is malformed; the bytes stay.
  Bytes cut = Of({0xD2, 35, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0});
  AppendArg(cut, Arg::Int32(1));
  const std::optional<Message> damaged = DecodeMessage(cut);
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->malformed);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(damaged->body));

  // An id without a decoder of its own is not an error: the message keeps its id and raw bytes.
  const std::optional<Message> other = DecodeMessage(Of({0xD2, 200, 0, 1, 2}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id, 200);
  EXPECT_FALSE(other->malformed);
  EXPECT_EQ(other->bytes, Of({0xD2, 200, 0, 1, 2}));

  // Two bytes cannot hold the marker and a 16-bit id, so there is no message at all, not even a
  // malformed one.
  EXPECT_FALSE(DecodeMessage(Of({0xD2, 1})));
  // 0x87 is 135, the first byte of a batch. Batches have to go through SplitBatch before their
  // entries can be decoded.
  EXPECT_FALSE(DecodeMessage(Of({0x87, 1, 0})));
}

TEST(BotDecoders, BatchEntriesInOrder) {
  std::vector<Bytes> entries;
  // The 16-bit lengths count bits: 24 gives the first 3 bytes and 40 the next 5.
  EXPECT_TRUE(SplitBatch(Of({135, 24, 0, 0xD2, 1, 0, 40, 0, 0xD2, 2, 0, 1, 0}), entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], Of({0xD2, 1, 0}));
  EXPECT_EQ(entries[1], Of({0xD2, 2, 0, 1, 0}));

  // Emptied so that the size checked below comes from the second batch alone.
  entries.clear();
  // The second entry claims 80 bits, 10 bytes, while a single byte is left. The complete entry
  // before it stays in the list, so callers must look at the return value and not at the list
  // alone.
  EXPECT_FALSE(SplitBatch(Of({135, 24, 0, 0xD2, 1, 0, 80, 0, 0xD2}), entries)) << "an entry past the end";
  EXPECT_EQ(entries.size(), 1u);
}

}  // namespace
}  // namespace zavo_bot

// The bot on the real transport: it connects to a secured loopback peer as a
// game client does, its messages arrive byte for byte, batches are taken
// apart in order, and the server's close is seen.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/libraries/raknet/TransportTestSupport.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/PacketPriority.h"
#include "raknet/RakPeer.h"
#include "raknet/cat/EasyHandshake.h"
#include "tools/bot/Bot.h"

namespace zavo_bot {
namespace {

// Each test starts with a running, secured server and a bot already connected to it. The server
// side is driven directly through RakPeer, so a test can send raw bytes and inspect what the bot
// sent.
class BotConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint8_t publicKey[cat::EasyHandshake::kPublicKeyBytes];
    std::uint8_t privateKey[cat::EasyHandshake::kPrivateKeyBytes];
    cat::EasyHandshake maker;
    ASSERT_TRUE(maker.GenerateServerKey(publicKey, privateKey));
    // RakPeer refuses to set up security once it is running, so this comes before Startup. The
    // final 0 means that clients need no key of their own.
    ASSERT_TRUE(server_.InitializeSecurity(reinterpret_cast<const char*>(publicKey),
                                           reinterpret_cast<const char*>(privateKey), 0));
    // RakPeer accepts no incoming connections by default, so without this the bot would be turned
    // away.
    server_.SetMaximumIncomingConnections(2);
    // Port 0 lets the system pick a free port, which is read back after Startup.
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_EQ(server_.Startup(2, &socket, 1), RakNet::RAKNET_STARTED);
    port_ = server_.GetSocketList()[0]->GetBoundAddress().GetPort();
    ASSERT_TRUE(bot_.Connect("127.0.0.1", port_));
    RakNet::Packet* incoming = transport_test::WaitForPacket(server_, ID_NEW_INCOMING_CONNECTION);
    ASSERT_NE(incoming, nullptr);
    // The address is copied out before the packet is given back, because the packet belongs to the
    // peer.
    client_ = incoming->systemAddress;
    server_.DeallocatePacket(incoming);
  }
  void TearDown() override { server_.Shutdown(0); }

  void SendToBot(const Bytes& bytes) {
    // Ordered delivery on a single channel makes messages reach the bot in the order of the calls,
    // which the queue checks rely on.
    server_.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), HIGH_PRIORITY,
                 RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(client_), false);
  }

  RakNet::RakPeer server_;
  std::uint16_t port_ = 0;
  RakNet::SystemAddress client_;
  Bot bot_{"127.0.0.2"};
};

TEST_F(BotConnection, MessagesArriveAsEncodedAndBatchesSplitInOrder) {
  ConnectionRequest request;
  request.clientValue = 5;
  bot_.Send(EncodeConnectionRequest(request));
  RakNet::Packet* got = transport_test::WaitForPacket(server_, 0xD2);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Bytes(got->data, got->data + got->length), EncodeConnectionRequest(request));
  server_.DeallocatePacket(got);

  SendToBot({0xD2, 200, 0, 7});
  // Entry lengths in a batch count bits: 24 is the 3-byte message 1, and 64 is the 8-byte player
  // message with id 4 and a name of length 1.
  SendToBot({135, 24, 0, 0xD2, 1, 0, 64, 0, 0xD2, 2, 0, 4, 0, 1, 0, 'Z'});
  SendToBot({0xD2, 16, 0, 2, 0, 'o', 'k'});

  std::optional<Message> joined = bot_.WaitFor(server::kPlayerJoined);
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::get<PlayerJoined>(joined->body).name, "Z");
  ASSERT_TRUE(bot_.WaitFor(server::kChat));
  // What WaitFor skipped stays queued, in arrival order.
  std::vector<std::uint16_t> rest;
  // Only message events carry an id worth comparing. The joined and chat messages are absent
  // because WaitFor took them out.
  for (const Event& event : bot_.Drain())
    if (event.kind == Event::kMessage) rest.push_back(event.message.id);
  EXPECT_EQ(rest, (std::vector<std::uint16_t>{200, 1}));
}

TEST_F(BotConnection, AnswersProcedureCallsWhenAsked) {
  // The answer is set before the call is sent, so it is in place when the call arrives.
  bot_.AnswerProcedures(Bot::Answer{2, Arg::Int32(8)});
  // Header, 64-bit hash 1, 32-bit call id 42, then an argument count of 0. The answer must repeat
  // the 42 so that it can be matched to its call.
  Bytes call = {0xD2, 114, 0, 1, 0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0};
  SendToBot(call);
  // An answered call is still handed to the test as a message.
  ASSERT_TRUE(bot_.WaitFor(server::kCallProcedure));
  RakNet::Packet* answer = transport_test::WaitForPacket(server_, 0xD2);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Bytes(answer->data, answer->data + answer->length), EncodeProcedureResult(42, 2, Arg::Int32(8)));
  server_.DeallocatePacket(answer);
}

TEST_F(BotConnection, SeesTheServerClose) {
  // The true sends a disconnection notice, so the bot learns of the close without waiting for a
  // timeout.
  server_.CloseConnection(RakNet::AddressOrGUID(client_), true);
  EXPECT_TRUE(bot_.WaitClosed());
  EXPECT_FALSE(bot_.IsConnected());
  EXPECT_FALSE(bot_.WaitFor(server::kChat, Millis(10))) << "nothing after the end";
}

TEST(BotConnectionRefused, NoServerMeansNoConnection) {
  // A port nobody listens on: the attempts run out.
  transport_test::UdpEndpoint silent("127.0.0.1");
  Bot bot;
  EXPECT_FALSE(bot.Connect("127.0.0.1", silent.Port(), Millis(1500)));
}

}  // namespace
}  // namespace zavo_bot

// The client-event senders that bypass the send queues, as clients meet them:
// a real server peer and two client peers on loopback; the message reaches
// every client, or only the one in the given connection slot.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raknet/RakPeer.h"
#include "server/PlayerPool.h"
#include "tests/libraries/raknet/TransportTestSupport.h"

namespace {

using namespace RakNet;
using transport_test::WaitForPacket;

class Peer : public RakPeer {
 public:
  ~Peer() override { Shutdown(0); }
};

std::uint16_t PortOf(RakPeer& peer) { return peer.GetSocketList()[0]->GetBoundAddress().GetPort(); }

// The next packet whose first byte is `id`, passing over others; null when
// none comes.
std::vector<std::uint8_t> TakeBytes(RakPeer& peer, Packet* packet) {
  std::vector<std::uint8_t> bytes;
  if (packet == nullptr) return bytes;
  bytes.assign(packet->data, packet->data + packet->length);
  peer.DeallocatePacket(packet);
  return bytes;
}

class DirectSendersTest : public testing::Test {
 protected:
  void SetUp() override {
    server_.SetMaximumIncomingConnections(4);
    SocketDescriptor serverSocket(0, "127.0.0.1");
    ASSERT_EQ(server_.Startup(4, &serverSocket, 1), RAKNET_STARTED);
    for (int i = 0; i < 2; ++i) {
      SocketDescriptor clientSocket(0, i == 0 ? "127.0.0.2" : "127.0.0.3");
      ASSERT_EQ(clients_[i].Startup(1, &clientSocket, 1), RAKNET_STARTED);
      ASSERT_EQ(clients_[i].Connect("127.0.0.1", PortOf(server_), nullptr, 0), CONNECTION_ATTEMPT_STARTED);
      Packet* incoming = WaitForPacket(server_, ID_NEW_INCOMING_CONNECTION);
      ASSERT_NE(incoming, nullptr);
      slots_[i] = incoming->systemAddress.systemIndex;
      server_.DeallocatePacket(incoming);
      Packet* accepted = WaitForPacket(clients_[i], ID_CONNECTION_REQUEST_ACCEPTED);
      ASSERT_NE(accepted, nullptr);
      clients_[i].DeallocatePacket(accepted);
    }
    args_.resize(2);
    args_[0].SetInt32(5);
    args_[1].SetString("go");
  }

  static std::vector<std::uint8_t> Expected(std::uint64_t hash) {
    std::vector<std::uint8_t> bytes{0xD2, 35, 0};
    const auto put = [&](const auto& value) {
      const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
      bytes.insert(bytes.end(), raw, raw + sizeof value);
    };
    put(hash);
    put(std::uint16_t{2});
    bytes.push_back(15);
    put(std::int32_t{5});
    bytes.push_back(19);
    put(std::uint16_t{2});
    bytes.push_back('g');
    bytes.push_back('o');
    return bytes;
  }

  Peer server_;
  Peer clients_[2];
  SystemIndex slots_[2] = {};
  std::vector<zavo::arg_t> args_;
};

TEST_F(DirectSendersTest, ForAllReachesEveryClientAndForPlayerOnlyHisSlot) {
  qor::TriggerClientEventForAll(server_, 0xAB, args_.data(), 2);
  for (Peer& client : clients_) EXPECT_EQ(TakeBytes(client, WaitForPacket(client, 0xD2)), Expected(0xAB));

  qor::TriggerClientEventForPlayer(server_, 0xCD, slots_[1], args_.data(), 2);
  EXPECT_EQ(TakeBytes(clients_[1], WaitForPacket(clients_[1], 0xD2)), Expected(0xCD));
  // Once a later message to both has reached the first client, nothing
  // else of ours has come to him.
  qor::TriggerClientEventForAll(server_, 0xEF, nullptr, 0);
  std::vector<std::uint64_t> hashes;
  transport_test::WaitFor([&] {
    while (Packet* packet = clients_[0].Receive()) {
      std::uint64_t hash = 0;
      if (packet->data[0] == 0xD2 && packet->length >= 11) {
        std::memcpy(&hash, packet->data + 3, sizeof hash);
        hashes.push_back(hash);
      }
      clients_[0].DeallocatePacket(packet);
    }
    return !hashes.empty() && hashes.back() == 0xEF;
  });
  EXPECT_EQ(hashes, std::vector<std::uint64_t>{0xEF});
}

}  // namespace

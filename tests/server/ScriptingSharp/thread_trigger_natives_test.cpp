// The thread-safe client events as clients meet them: a real server peer and
// two client peers on loopback, the message built from a thread list on a
// worker thread and handed straight to the transport. Only a connection slot
// holding a joined player gets an event meant for a player; cells that are not
// inside one thread list send nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "raknet/RakPeer.h"
#include "server/PlayerPool.h"
#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/world/JoinedSlots.h"
#include "tests/libraries/raknet/TransportTestSupport.h"

namespace {

using namespace RakNet;
namespace n = bridge::natives;
using transport_test::WaitForPacket;

class Peer : public RakPeer {
 public:
  ~Peer() override { Shutdown(0); }
};

std::uint16_t PortOf(RakPeer& peer) { return peer.GetSocketList()[0]->GetBoundAddress().GetPort(); }

// The event hashes of the client events a client received until one with
// `last` came.
std::vector<std::uint64_t> EventsUntil(RakPeer& client, std::uint64_t last) {
  std::vector<std::uint64_t> hashes;
  transport_test::WaitFor([&] {
    while (Packet* packet = client.Receive()) {
      std::uint64_t hash = 0;
      if (packet->data[0] == 0xD2 && packet->length >= 11) {
        std::memcpy(&hash, packet->data + 3, sizeof hash);
        hashes.push_back(hash);
      }
      client.DeallocatePacket(packet);
    }
    return !hashes.empty() && hashes.back() == last;
  });
  return hashes;
}

class ThreadTriggerNativesTest : public testing::Test {
 protected:
  static constexpr std::uint64_t kDone = 0xD0;

  // One connected server and two clients for the whole suite: the transport
  // is what is tested elsewhere.
  static void SetUpTestSuite() {
    server_ = new Peer();
    clients_ = new Peer[2];
    server_->SetMaximumIncomingConnections(4);
    SocketDescriptor serverSocket(0, "127.0.0.1");
    ASSERT_EQ(server_->Startup(4, &serverSocket, 1), RAKNET_STARTED);
    for (int i = 0; i < 2; ++i) {
      SocketDescriptor clientSocket(0, i == 0 ? "127.0.0.2" : "127.0.0.3");
      ASSERT_EQ(clients_[i].Startup(1, &clientSocket, 1), RAKNET_STARTED);
      ASSERT_EQ(clients_[i].Connect("127.0.0.1", PortOf(*server_), nullptr, 0), CONNECTION_ATTEMPT_STARTED);
      Packet* incoming = WaitForPacket(*server_, ID_NEW_INCOMING_CONNECTION);
      ASSERT_NE(incoming, nullptr);
      slots_[i] = incoming->systemAddress.systemIndex;
      server_->DeallocatePacket(incoming);
      Packet* accepted = WaitForPacket(clients_[i], ID_CONNECTION_REQUEST_ACCEPTED);
      ASSERT_NE(accepted, nullptr);
      clients_[i].DeallocatePacket(accepted);
    }
  }
  static void TearDownTestSuite() {
    delete[] clients_;
    delete server_;
  }

  void SetUp() override {
    ASSERT_NE(server_->NumberOfConnections(), 0u);
    // The first client has joined as a player; the second is still connecting.
    qor::SetSlotJoined(slots_[0], true);
    qor::SetDirectSendPeer(server_);
  }
  void TearDown() override {
    qor::SetDirectSendPeer(nullptr);
    for (SystemIndex slot : slots_) qor::SetSlotJoined(slot, false);
  }

  // A thread list with (int32 5, "go"), filled on a worker thread.
  static zavo::arg_t* FilledList() {
    zavo::arg_t* list = nullptr;
    std::thread([&] {
      list = n::AllocEvent_TS();
      n::PushEventString_TS(n::PushEventInt32_TS(list, 5), "go");
    }).join();
    return list;
  }

  // Ends with an event for everybody, so that a client that got nothing else
  // shows it.
  void MarkEnd() { n::TriggerClientEventForAll_TS(nullptr, 0, kDone); }

  static inline Peer* server_ = nullptr;
  static inline Peer* clients_ = nullptr;
  static inline SystemIndex slots_[2] = {};
};

TEST_F(ThreadTriggerNativesTest, EventsReachJoinedSlotsOnly) {
  zavo::arg_t* list = FilledList();
  std::thread([&] {
    n::TriggerClientEvent_TS(list, 2, slots_[0], 0xA1);
    n::TriggerClientEvent_TS(list, 2, slots_[1], 0xA2);
    const std::uint16_t three[] = {slots_[0], slots_[1], slots_[0]};
    n::TriggerClientEventForPlayers_TS(list, 2, three, 3, 0xA3);
    n::TriggerClientEventForPlayers_TS(list, 2, nullptr, 3, 0xA4);
    const std::uint16_t joined[] = {slots_[0], slots_[0], slots_[0]};
    n::TriggerClientEventForPlayers_TS(list, 2, joined, 3, 0xA6);
    n::TriggerClientEventForAll_TS(list, 2, 0xA5);
  }).join();
  MarkEnd();
  EXPECT_EQ(EventsUntil(clients_[0], kDone), (std::vector<std::uint64_t>{0xA1, 0xA3, 0xA3, 0xA6, 0xA6, 0xA6, 0xA5, kDone}));
  EXPECT_EQ(EventsUntil(clients_[1], kDone), (std::vector<std::uint64_t>{0xA5, kDone}));
}

TEST_F(ThreadTriggerNativesTest, TheMessageCarriesTheListsCells) {
  zavo::arg_t* list = FilledList();
  n::TriggerClientEvent_TS(list, 2, slots_[0], 0xAB);
  Packet* packet = WaitForPacket(clients_[0], 0xD2);
  ASSERT_NE(packet, nullptr);
  const std::vector<std::uint8_t> bytes(packet->data, packet->data + packet->length);
  clients_[0].DeallocatePacket(packet);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xD2, 35, 0, 0xAB, 0, 0, 0, 0, 0, 0, 0, 2, 0, 15, 5, 0, 0, 0, 19, 2, 0,
                                              'g', 'o'}));
}

TEST_F(ThreadTriggerNativesTest, CellsOutsideOneThreadListSendNothing) {
  zavo::arg_t* list = FilledList();
  zavo::arg_t own[2];
  own[0].SetInt32(1);
  const std::uint16_t one[] = {slots_[0]};
  n::TriggerClientEvent_TS(own, 1, slots_[0], 0xB1);
  n::TriggerClientEventForAll_TS(bridge::MainList().Begin(), 1, 0xB2);
  n::TriggerClientEventForPlayers_TS(list + 1, 255, one, 1, 0xB3);
  n::TriggerClientEvent_TS(list, 256, slots_[0], 0xB4);
  n::TriggerClientEventForAll_TS(reinterpret_cast<zavo::arg_t*>(reinterpret_cast<char*>(list) + 3), 1, 0xB5);
  // The whole list is inside it.
  n::TriggerClientEvent_TS(list, 255, slots_[0], 0xB6);
  MarkEnd();
  EXPECT_EQ(EventsUntil(clients_[0], kDone), (std::vector<std::uint64_t>{0xB6, kDone}));
}

}  // namespace

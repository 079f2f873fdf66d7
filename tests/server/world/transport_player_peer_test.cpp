// The running transport peer behind the players' view of it: slot addresses,
// kicks, bans and connection figures reach the real peer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raknet/RakPeer.h"
#include "server/world/TransportPlayerPeer.h"
#include "tests/libraries/raknet/TransportTestSupport.h"

using namespace RakNet;
using transport_test::WaitForPacket;

TEST(TransportPlayerPeer, PlayersSeeTheConnectionsOfTheRealPeer)
{
    RakPeer server;
    RakPeer client;
    const SystemAddress clientAddress = transport_test::ConnectLoopbackPair(server, client);
    ASSERT_NE(clientAddress, UNASSIGNED_SYSTEM_ADDRESS);

    qor::TransportPlayerPeer players(server);
    const SystemAddress slot = players.GetSystemAddressFromIndex(clientAddress.systemIndex);
    EXPECT_EQ(slot, clientAddress);
    // The index is checked apart from the address because equal addresses alone do not prove that
    // the slot number came along.
    EXPECT_EQ(slot.systemIndex, clientAddress.systemIndex);
    // One client is connected, so slot 1 is empty and yields the unassigned address.
    EXPECT_EQ(players.GetSystemAddressFromIndex(1), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(players.GetMTUSize(clientAddress), 1492);
    EXPECT_EQ(players.GetPacketLossLastSecond(clientAddress), 0.0f);
    EXPECT_NE(players.GetLastPing(clientAddress), -1);

    players.AddToBanList("127.0.0.2", 0);
    EXPECT_TRUE(server.IsBanned("127.0.0.2"));
    // The false asks for no disconnection notice to the client. The server still reports the
    // closed connection in its own queue as ID_CONNECTION_LOST.
    players.CloseConnection(clientAddress, false, 0, LOW_PRIORITY);
    Packet* lost = WaitForPacket(server, ID_CONNECTION_LOST);
    ASSERT_NE(lost, nullptr);
    // Packets received from a peer belong to it and must be handed back.
    server.DeallocatePacket(lost);
}

// The flush tasks' command sink over a running peer: a batch of commands
// handed through it reaches the connected systems it names.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raknet/RakPeer.h"
#include "server/network/PeerTransportSink.h"
#include "tests/libraries/raknet/TransportTestSupport.h"

using namespace RakNet;
using transport_test::WaitForPacket;

TEST(PeerTransportSink, CommandBatchesReachTheListedConnections)
{
    RakPeer server;
    RakPeer client;
    server.SetMaximumIncomingConnections(2);
    SocketDescriptor serverSocket(0, "127.0.0.1");
    SocketDescriptor clientSocket(0, "127.0.0.2");
    ASSERT_EQ(server.Startup(2, &serverSocket, 1), RAKNET_STARTED);
    ASSERT_EQ(client.Startup(1, &clientSocket, 1), RAKNET_STARTED);
    const std::uint16_t port = server.GetSocketList()[0]->GetBoundAddress().GetPort();
    ASSERT_EQ(client.Connect("127.0.0.1", port, nullptr, 0), CONNECTION_ATTEMPT_STARTED);
    Packet* incoming = WaitForPacket(server, ID_NEW_INCOMING_CONNECTION);
    ASSERT_NE(incoming, nullptr);
    static std::uint16_t slots[1];
    slots[0] = incoming->systemAddress.systemIndex;
    server.DeallocatePacket(incoming);

    server::PeerTransportSink sink(server);
    BufferedCommandStruct* commands[2];
    sink.AllocateBufferedCommands(commands, 2);
    for (unsigned i = 0; i < 2; ++i) {
        BufferedCommandStruct& c = *commands[i];
        c.data = server.AllocateBitStreamRef();
        c.data->Write(static_cast<unsigned char>(ID_USER_PACKET_ENUM + i));
        c.priority = HIGH_PRIORITY;
        c.reliability = RELIABLE_ORDERED;
        c.orderingChannel = 0;
        c.systemIdentifier = AddressOrGUID();
        c.targets = slots;
        c.targetCount = 1;
        c.broadcast = false;
        c.connectionMode = RakPeer::RemoteSystemStruct::NO_ACTION;
        c.receipt = 1;
        c.command = BCS_SEND;
    }
    sink.PushBufferedCommands(commands, 2, true);

    for (unsigned i = 0; i < 2; ++i) {
        Packet* got = WaitForPacket(client, static_cast<unsigned char>(ID_USER_PACKET_ENUM + i));
        ASSERT_NE(got, nullptr) << i;
        client.DeallocatePacket(got);
    }
}

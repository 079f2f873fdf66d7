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

// Connects two peers over loopback and sends two one-byte packets through the sink in the order
// its callers must keep: allocate the commands, fill them in, push them as one array. The client
// then has to receive both.
TEST(PeerTransportSink, CommandBatchesReachTheListedConnections)
{
    RakPeer server;
    RakPeer client;
    const SystemAddress clientAddress = transport_test::ConnectLoopbackPair(server, client);
    ASSERT_NE(clientAddress, UNASSIGNED_SYSTEM_ADDRESS);
    // A command stores just a pointer to its target list, so the list is static and stays valid
    // however late the peer reads it.
    static std::uint16_t slots[1];
    slots[0] = clientAddress.systemIndex;

    server::PeerTransportSink sink(server);
    BufferedCommandStruct* commands[2];
    sink.AllocateBufferedCommands(commands, 2);
    for (unsigned i = 0; i < 2; ++i) {
        BufferedCommandStruct& c = *commands[i];
        c.data = server.AllocateBitStreamRef();
        // Identifiers from ID_USER_PACKET_ENUM upward are free for applications, so neither packet
        // can be taken for one of RakNet's own.
        c.data->Write(static_cast<unsigned char>(ID_USER_PACKET_ENUM + i));
        c.priority = HIGH_PRIORITY;
        c.reliability = RELIABLE_ORDERED;
        c.orderingChannel = 0;
        // Left empty, with broadcast off, so the slot list alone decides who receives the packet.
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

// The peer's application interface: sends and their receipts, local
// delivery, the ban list, receiving with the packet-count hook, socket and
// connection queries, and two peers connecting to each other over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"
#include "raknet/RakPeer.h"

using namespace RakNet;
using transport_test::Address;
using transport_test::UdpEndpoint;
using transport_test::WaitFor;
using transport_test::WaitForPacket;

namespace {

// The time source is passed as a plain function pointer, which cannot carry state, so the time
// lives in a global. It is in microseconds, while the tests set it in milliseconds.
std::atomic<std::uint64_t> g_nowUS{0};
std::uint64_t TestClock() { return g_nowUS.load(); }
void SetClockMs(std::uint64_t ms) { g_nowUS.store(ms * 1000); }

// Makes two inherited members reachable for the tests. The destructor shuts the peer down, so a
// test that a failed ASSERT leaves early still stops its peer.
class PeerProbe : public RakPeer {
public:
    using RakPeer::firstExternalID;
    using RakPeer::sendReceiptSerial;
    ~PeerProbe() override { Shutdown(0); }
};

// Port 0 lets the system choose a free port, so tests do not collide; PortOf gives the port that
// was actually bound.
SocketDescriptor On(const char* ip) { return SocketDescriptor(0, ip); }

// Needs a started peer, since it reads the first entry of the socket list.
std::uint16_t PortOf(RakPeer& peer) { return peer.GetSocketList()[0]->GetBoundAddress().GetPort(); }

BitStream Message(std::initializer_list<unsigned char> bytes)
{
    BitStream stream;
    for (unsigned char b : bytes)
        stream.Write(b);
    return stream;
}

// Waits for the next packet whose first byte is id, passing over others.
std::vector<Packet*> Drain(RakPeer& peer)
{
    // Takes what is already queued and stops at the first null, without waiting. The caller must
    // give the packets back through DeallocatePackets.
    std::vector<Packet*> packets;
    while (Packet* packet = peer.Receive())
        packets.push_back(packet);
    return packets;
}

}  // namespace

TEST(PeerSend, RefusalsAndReceiptNumbers)
{
    PeerProbe peer;
    const BitStream message = Message({ID_USER_PACKET_ENUM, 1});
    const SystemAddress somebody = Address("127.0.0.2", 5000);
    EXPECT_EQ(peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, somebody, false), 0u) << "never started";

    SocketDescriptor descriptor = On("127.0.0.1");
    ASSERT_EQ(peer.Startup(4, &descriptor, 1), RAKNET_STARTED);
    const BitStream empty;
    // A result of 0 means the send was refused: here for an empty stream, a target with neither
    // address nor GUID, null data and a negative length.
    EXPECT_EQ(peer.Send(&empty, HIGH_PRIORITY, RELIABLE, 0, somebody, false), 0u);
    EXPECT_EQ(peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, AddressOrGUID(), false), 0u);
    EXPECT_EQ(peer.Send(nullptr, 3, HIGH_PRIORITY, RELIABLE, 0, somebody, false), 0u);
    EXPECT_EQ(peer.Send("ab", -1, HIGH_PRIORITY, RELIABLE, 0, somebody, false), 0u);

    // Nothing is connected at this address, yet the sends return numbers: a non-zero result says
    // that the message was taken, not that it will arrive. A number given by the caller, such as
    // 900 below, comes back unchanged.
    const std::uint32_t first = peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, somebody, false);
    EXPECT_EQ(peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, somebody, false), first + 1);
    EXPECT_EQ(peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, somebody, false, 900), 900u);

    // Puts the counter at its last value. The next increment would wrap to 0, which callers read
    // as a refusal, so the number after it must be 1.
    peer.sendReceiptSerial = 0xFFFFFFFFu;
    EXPECT_EQ(peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, somebody, false), 0xFFFFFFFFu);
    EXPECT_EQ(peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, somebody, false), 1u) << "0 is never handed out";
}

TEST(PeerSend, ToOurselvesTheMessageAndItsReceiptArriveLocally)
{
    PeerProbe peer;
    SocketDescriptor descriptor = On("127.0.0.1");
    ASSERT_EQ(peer.Startup(4, &descriptor, 1), RAKNET_STARTED);
    const BitStream message = Message({ID_USER_PACKET_ENUM, 7, 8});

    for (PacketReliability reliability : {RELIABLE_ORDERED, RELIABLE_ORDERED_WITH_ACK_RECEIPT}) {
        // Addressing our own GUID keeps the message off the network. It is ready when Send
        // returns, which is why the queue can be drained without waiting.
        const std::uint32_t receipt = peer.Send(&message, HIGH_PRIORITY, reliability, 0, peer.GetMyGUID(), false);
        ASSERT_NE(receipt, 0u);
        std::vector<Packet*> packets = Drain(peer);
        // The plain send yields just the message; the one with a receipt yields the message and
        // then its acknowledgement, in that order.
        ASSERT_EQ(packets.size(), reliability == RELIABLE_ORDERED ? 1u : 2u);
        EXPECT_EQ(packets[0]->length, 3u);
        EXPECT_EQ(std::memcmp(packets[0]->data, message.GetData(), 3), 0);
        EXPECT_EQ(packets[0]->systemAddress, peer.GetLoopbackAddress());
        EXPECT_EQ(packets[0]->guid, peer.GetMyGUID());
        if (packets.size() == 2) {
            // A receipt is the identifier byte followed by the four-byte send number. The number
            // starts at offset 1, so it is copied out rather than read through a cast pointer.
            ASSERT_EQ(packets[1]->length, 5u);
            EXPECT_EQ(packets[1]->data[0], ID_SND_RECEIPT_ACKED);
            std::uint32_t acked;
            std::memcpy(&acked, packets[1]->data + 1, 4);
            EXPECT_EQ(acked, receipt) << "the receipt names the number the send used";
        }
        peer.DeallocatePackets(packets.data(), static_cast<unsigned>(packets.size()));
    }
}

TEST(PeerSend, IndexListsWithinTheTable)
{
    PeerProbe peer;
    SocketDescriptor descriptor = On("127.0.0.1");
    ASSERT_EQ(peer.Startup(4, &descriptor, 1), RAKNET_STARTED);
    const BitStream message = Message({ID_USER_PACKET_ENUM});
    // Startup made a table of four connections, so a list may name one to four slots. The fifth
    // entry exists so that a count of 5 is refused for its size without the array being too short.
    static const std::uint16_t slots[5] = {0, 1, 2, 3, 0};
    EXPECT_EQ(peer.SendToIndexList(&message, HIGH_PRIORITY, RELIABLE, 0, slots, 0), 0u);
    EXPECT_EQ(peer.SendToIndexList(&message, HIGH_PRIORITY, RELIABLE, 0, slots, 5), 0u);
    EXPECT_EQ(peer.SendToIndexList(&message, HIGH_PRIORITY, RELIABLE, 0, nullptr, 2), 0u);
    EXPECT_EQ(peer.SendToIndexList(&message, HIGH_PRIORITY, RELIABLE, 0, slots, 4), 1u);
}

TEST(PeerAddresses, ARemoteWordAboutOurAddressMakesNoAddressOurs)
{
    PeerProbe peer;
    SocketDescriptor descriptor = On("127.0.0.1");
    ASSERT_EQ(peer.Startup(4, &descriptor, 1), RAKNET_STARTED);
    const SystemAddress claimed = Address("127.0.0.9", 4000);
    // Sets the external address directly, as if a remote system had reported it. If that made the
    // address ours, a remote system could turn our sends to that address into local deliveries.
    peer.firstExternalID = claimed;
    EXPECT_FALSE(peer.IsLoopbackAddress(claimed, true));
    EXPECT_FALSE(peer.IsLoopbackAddress(claimed, false));
    const BitStream message = Message({ID_USER_PACKET_ENUM});
    // The send is taken as one to a remote system, and the empty queue on the next line shows that
    // it was not looped back.
    EXPECT_NE(peer.Send(&message, HIGH_PRIORITY, RELIABLE, 0, claimed, false), 0u);
    EXPECT_EQ(peer.Receive(), nullptr) << "not delivered to ourselves";
    EXPECT_TRUE(peer.IsLoopbackAddress(peer.GetMyGUID(), true));
}

TEST(PeerBans, WildcardsExactTextsAndExpiry)
{
    PeerProbe peer;
    peer.SetTimeSource(&TestClock);
    // Near the 32-bit millisecond wrap: bans must not wrap with it.
    const std::uint64_t base = (std::uint64_t{1} << 32) - 500;
    // The clock stands at 4,294,966,796 ms, 500 short of 2^32. The 1000 ms ban below ends at
    // 4,294,967,796; cut to 32 bits that would be 500, and the ban would seem long past.
    SetClockMs(base);
    peer.AddToBanList("10.0.0.*");
    peer.AddToBanList("10.1.0.7", 1000);
    peer.AddToBanList("1234567890123456");  // 16 characters: ignored

    const struct {
        const char* ip;
        bool banned;
    } cases[] = {{"10.0.0.7", true},  {"10.0.0.", false},   {"10.0.1.7", false},
                 {"10.1.0.7", true},  {"10.1.0.70", false}, {"1234567890123456", false},
                 {"", false},         {nullptr, false}};
    for (const auto& c : cases)
        EXPECT_EQ(peer.IsBanned(c.ip), c.banned) << (c.ip != nullptr ? c.ip : "null");

    SetClockMs(base + 1000);
    EXPECT_TRUE(peer.IsBanned("10.1.0.7")) << "ends after its time, not at it";
    SetClockMs(base + 1001);
    EXPECT_FALSE(peer.IsBanned("10.1.0.7"));
    EXPECT_TRUE(peer.IsBanned("10.0.0.200")) << "0 milliseconds bans forever";

    // The same text again keeps one entry with the newer time.
    peer.AddToBanList("10.2.0.1", 100);
    peer.AddToBanList("10.2.0.1", 5000);
    // 200 ms after both calls the first duration of 100 has run out, so the ban holds only if 5000
    // replaced it. The single removal that follows must then clear the address.
    SetClockMs(base + 1001 + 200);
    EXPECT_TRUE(peer.IsBanned("10.2.0.1"));
    peer.RemoveFromBanList("10.2.0.1");
    EXPECT_FALSE(peer.IsBanned("10.2.0.1"));

    // Switched off, the list takes no new entries but keeps its old ones.
    peer.SetBanListEnabled(false);
    peer.AddToBanList("10.3.0.1");
    EXPECT_FALSE(peer.IsBanned("10.3.0.1"));
    EXPECT_TRUE(peer.IsBanned("10.0.0.1"));
}

TEST(PeerReceive, ReceiveAllCountsEveryPacketAndLeavesUnsampledTimeStamps)
{
    // Static storage lets the hook below use the counter without a capture. It is set to 0 again
    // because it outlives a single run of the test.
    static std::atomic<int> counted{0};
    counted = 0;
    PeerProbe peer;
    SocketDescriptor descriptor = On("127.0.0.1");
    ASSERT_EQ(peer.Startup(4, &descriptor, 1), RAKNET_STARTED);
    peer.SetPacketCountHook([](SystemAddress) { ++counted; });

    BitStream stamped;  // 27 and an eight-byte time
    stamped.Write(static_cast<unsigned char>(ID_TIMESTAMP));
    stamped.Write(std::uint64_t{123456789});
    const BitStream plain = Message({ID_USER_PACKET_ENUM, 1});
    // The cast gives the braced list one element type; a mix of BitStream* and const BitStream*
    // would not compile here.
    for (const BitStream* message : {static_cast<const BitStream*>(&stamped), &plain, &plain})
        ASSERT_NE(peer.Send(message, HIGH_PRIORITY, RELIABLE, 0, peer.GetMyGUID(), false), 0u);

    std::vector<Packet*> packets;
    peer.ReceiveAll(packets);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(counted.load(), 3);
    std::uint64_t time;
    // The time follows the one-byte identifier, so it is unaligned and has to be copied out.
    std::memcpy(&time, packets[0]->data + 1, 8);
    EXPECT_EQ(time, 123456789u) << "no ping sample, no shift";
    peer.DeallocatePackets(packets.data(), 3);

    // This message is still waiting when the peer shuts down, and it must not be delivered
    // afterwards. The vector still holds three pointers that were already given back, so finding
    // it empty also shows that ReceiveAll clears what it is handed.
    ASSERT_NE(peer.Send(&plain, HIGH_PRIORITY, RELIABLE, 0, peer.GetMyGUID(), false), 0u);
    peer.Shutdown(0);
    peer.ReceiveAll(packets);
    EXPECT_TRUE(packets.empty());
}

TEST(PeerQueries, SocketsAndUnknownAddresses)
{
    PeerProbe peer;
    // Starts with one null entry, so that an empty result shows the call cleared the vector rather
    // than left it alone.
    std::vector<RakNetSocket2*> sockets{nullptr};
    peer.GetSockets(sockets);
    EXPECT_TRUE(sockets.empty()) << "no update thread, no answer, no wait";

    SocketDescriptor descriptor = On("127.0.0.1");
    ASSERT_EQ(peer.Startup(4, &descriptor, 1), RAKNET_STARTED);
    peer.GetSockets(sockets);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0], peer.GetSocketList()[0]);
    const SystemAddress unknown = Address("127.0.0.2", 4000);
    // Queries for an address without a connection give fixed answers: null for the socket and
    // statistics, 576 for the MTU and 10,000 ms for the time-out.
    EXPECT_EQ(peer.GetSocket(unknown), nullptr);
    EXPECT_EQ(peer.GetMTUSize(unknown), 576);
    EXPECT_EQ(peer.GetTimeoutTime(unknown), 10000u);
    EXPECT_EQ(peer.GetStatistics(unknown), nullptr);
}

namespace {

// A server peer on 127.0.0.1 and a client peer on 127.0.0.2.
class PeerPair : public testing::Test {
protected:
    void SetUp() override
    {
        // The server must allow incoming connections or the client's request would be turned away.
        // The client needs just one slot, for its outgoing connection.
        server.SetMaximumIncomingConnections(4);
        SocketDescriptor serverSocket = On("127.0.0.1");
        SocketDescriptor clientSocket = On("127.0.0.2");
        ASSERT_EQ(server.Startup(4, &serverSocket, 1), RAKNET_STARTED);
        ASSERT_EQ(client.Startup(1, &clientSocket, 1), RAKNET_STARTED);
    }

    PeerProbe server;
    PeerProbe client;
};

}  // namespace

TEST_F(PeerPair, ConnectExchangeAndClose)
{
    ASSERT_EQ(client.Connect("127.0.0.1", PortOf(server), nullptr, 0), CONNECTION_ATTEMPT_STARTED);
    // Repeating the call while the first attempt is pending is told apart from the later repeat,
    // which finds the connection established.
    EXPECT_EQ(client.Connect("127.0.0.1", PortOf(server), nullptr, 0), CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS);
    EXPECT_EQ(client.Connect(nullptr, PortOf(server), nullptr, 0), INVALID_PARAMETER);
    // Socket index 1 does not exist, as the client was started with a single socket.
    EXPECT_EQ(client.Connect("127.0.0.1", PortOf(server), nullptr, 0, nullptr, 1), INVALID_PARAMETER);

    Packet* accepted = WaitForPacket(client, ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_NE(accepted, nullptr);
    // The address is copied because the packet goes back to the peer two lines later.
    const SystemAddress serverAddress = accepted->systemAddress;
    EXPECT_EQ(accepted->guid, server.GetMyGUID());
    client.DeallocatePacket(accepted);
    Packet* incoming = WaitForPacket(server, ID_NEW_INCOMING_CONNECTION);
    ASSERT_NE(incoming, nullptr);
    const SystemAddress clientAddress = incoming->systemAddress;
    EXPECT_EQ(incoming->guid, client.GetMyGUID());
    server.DeallocatePacket(incoming);

    EXPECT_EQ(client.Connect("127.0.0.1", PortOf(server), nullptr, 0), ALREADY_CONNECTED_TO_ENDPOINT);
    EXPECT_EQ(client.GetMTUSize(serverAddress), 1492);
    EXPECT_EQ(server.GetConnectionState(clientAddress), IS_CONNECTED);
    // 65535 stands for no ping measured yet, so the wait ends with the first answered one.
    EXPECT_TRUE(WaitFor([&] { return server.GetLastPing(clientAddress) != 65535; })) << "the first ping is answered";
    EXPECT_EQ(server.GetSocket(clientAddress), server.GetSocketList()[0]);

    const BitStream message = Message({ID_USER_PACKET_ENUM, 42});
    ASSERT_NE(client.Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, serverAddress, false), 0u);
    Packet* got = WaitForPacket(server, ID_USER_PACKET_ENUM);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->data[1], 42);
    server.DeallocatePacket(got);

    // Closing without notice: the server's application hears of it once;
    // the client learns nothing until its own time-out.
    server.CloseConnection(clientAddress, false);
    // Receive is called directly, without a wait: the notice has to be queued by the time
    // CloseConnection returns. The connection itself goes away later, hence the wait on its state
    // below.
    Packet* lost = server.Receive();
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->data[0], ID_CONNECTION_LOST);
    EXPECT_TRUE(lost->wasGeneratedLocally);
    EXPECT_EQ(lost->guid, client.GetMyGUID());
    server.DeallocatePacket(lost);
    EXPECT_TRUE(WaitFor([&] { return server.GetConnectionState(clientAddress) != IS_CONNECTED; }));
    EXPECT_EQ(server.Receive(), nullptr) << "no second notice";
    server.CloseConnection(clientAddress, false);
    EXPECT_EQ(server.Receive(), nullptr) << "closing a closed connection reports nothing";
}

// The time-out an owner sets after start-up (from his own thread) is taken by
// every connection the receive threads accept later, and by the connections
// already open. Under ThreadSanitizer this also shows that the setting and
// its readers on the receive and update threads do not race.
TEST_F(PeerPair, ATimeOutSetWhileConnectionsArriveReachesThem)
{
    std::atomic<bool> setting{true};
    std::thread owner([&] {
        // Alternates between two values so that the setting keeps changing while the receive
        // threads accept the connection.
        for (std::uint32_t ms = 20000; setting.load(); ms = ms == 20000 ? 20001 : 20000)
            server.SetTimeoutTime(ms, UNASSIGNED_SYSTEM_ADDRESS);
    });
    ASSERT_EQ(client.Connect("127.0.0.1", PortOf(server), nullptr, 0), CONNECTION_ATTEMPT_STARTED);
    Packet* incoming = WaitForPacket(server, ID_NEW_INCOMING_CONNECTION);
    // The thread is stopped and joined before the null check, because a failed ASSERT returns from
    // the test and destroying a joinable std::thread ends the program.
    setting.store(false);
    owner.join();
    ASSERT_NE(incoming, nullptr);
    const SystemAddress clientAddress = incoming->systemAddress;
    server.DeallocatePacket(incoming);
    const std::uint32_t taken = server.GetTimeoutTime(clientAddress);
    // Either value may have been current at the moment of acceptance. The default of 10,000 would
    // mean that the new connection missed the setting.
    EXPECT_TRUE(taken == 20000 || taken == 20001) << taken;

    // The unassigned address stands for every connection and for the default, so both the open
    // connection and the default must read 30,000 afterwards.
    server.SetTimeoutTime(30000, UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(server.GetTimeoutTime(clientAddress), 30000u);
    EXPECT_EQ(server.GetTimeoutTime(UNASSIGNED_SYSTEM_ADDRESS), 30000u);
}

TEST_F(PeerPair, ADisconnectionNoticeReachesTheOtherSide)
{
    ASSERT_EQ(client.Connect("127.0.0.1", PortOf(server), nullptr, 0), CONNECTION_ATTEMPT_STARTED);
    Packet* accepted = WaitForPacket(client, ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_NE(accepted, nullptr);
    const SystemAddress serverAddress = accepted->systemAddress;
    client.DeallocatePacket(accepted);
    Packet* incoming = WaitForPacket(server, ID_NEW_INCOMING_CONNECTION);
    ASSERT_NE(incoming, nullptr);
    server.DeallocatePacket(incoming);

    // With true the other side is told. The closing side gets its own notification as well, which
    // the end of the test waits for.
    client.CloseConnection(serverAddress, true);
    Packet* notice = WaitForPacket(server, ID_DISCONNECTION_NOTIFICATION);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->guid, client.GetMyGUID());
    server.DeallocatePacket(notice);
    Packet* own = WaitForPacket(client, ID_DISCONNECTION_NOTIFICATION);
    ASSERT_NE(own, nullptr) << "the closing side hears once its notice is acknowledged";
    client.DeallocatePacket(own);
}

TEST(PeerConnections, AnAttemptNobodyAnswersFailsAfterItsRequests)
{
    // A bound socket that does not reply: the requests stay in its queue until the test reads and
    // counts them.
    UdpEndpoint silent("127.0.0.1");
    for (std::uint32_t attempts : {1u, 2u, 4u}) {
        PeerProbe client;
        SocketDescriptor clientSocket = On("127.0.0.2");
        ASSERT_EQ(client.Startup(1, &clientSocket, 1), RAKNET_STARTED);
        // The last two arguments are the number of requests and the 5 ms between them, which keeps
        // the wait for the failure short.
        ASSERT_EQ(client.Connect("127.0.0.1", silent.Port(), nullptr, 0, nullptr, 0, attempts, 5),
                  CONNECTION_ATTEMPT_STARTED);
        EXPECT_EQ(client.GetConnectionState(Address("127.0.0.1", silent.Port())), IS_PENDING);
        Packet* failed = WaitForPacket(client, ID_CONNECTION_ATTEMPT_FAILED);
        ASSERT_NE(failed, nullptr) << attempts;
        EXPECT_EQ(failed->systemAddress, Address("127.0.0.1", silent.Port()));
        client.DeallocatePacket(failed);
        // Every request went out, padded to a probe size.
        std::size_t requests = 0;
        while (requests < attempts) {
            const std::vector<char> request = silent.Receive();
            ASSERT_FALSE(request.empty());
            EXPECT_EQ(request[0], ID_OPEN_CONNECTION_REQUEST_1);
            // These are MTU sizes less 28 bytes of IPv4 and UDP headers: 1492, 1200 and 576 give
            // 1464, 1172 and 548.
            EXPECT_TRUE(request.size() == 1464 || request.size() == 1172 || request.size() == 548);
            ++requests;
        }
    }
}

namespace {

// Counts what a server's user update callback sees: whether two threads were
// ever inside it at once, and each client's messages in arrival order.
struct CycleWatch {
    // The atomics are shared with the test's thread or between overlapping callbacks. The two
    // vectors are plain, relying on callbacks running one at a time and on the test reading them
    // after shutdown.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> received{0};
    std::vector<Packet*> packets;
    std::vector<std::vector<std::uint16_t>> serials;  // by client

    static void OnUpdate(RakPeer* peer, void* data)
    {
        auto& watch = *static_cast<CycleWatch*>(data);
        // fetch_add returns the count before the increment, so anything but 0 means another thread
        // is still in the callback.
        if (watch.inside.fetch_add(1) != 0)
            watch.overlapped.store(true);
        peer->ReceiveAll(watch.packets);
        for (Packet* packet : watch.packets) {
            // Connection notices also pass through here, since the callback takes everything the
            // server receives. They are skipped but still given back below.
            if (packet->length == 4 && packet->data[0] == ID_USER_PACKET_ENUM && packet->data[1] < watch.serials.size()) {
                // Joins the serial from its low and high byte: 399 is sent as 0x8F and 0x01 and
                // becomes 0x8F | 0x100.
                watch.serials[packet->data[1]].push_back(
                    static_cast<std::uint16_t>(packet->data[2] | packet->data[3] << 8));
                watch.received.fetch_add(1);
            }
        }
        peer->DeallocatePackets(watch.packets.data(), static_cast<unsigned>(watch.packets.size()));
        // Comes last, so that receiving and giving back the packets both count as being inside.
        watch.inside.fetch_sub(1);
    }
};

}  // namespace

// Datagrams reach the cycle from several receive threads of one socket and
// from the update thread's own wake-ups: the cycles, and the user update
// callback before each, still run one at a time, and nothing is lost or
// reordered on the way.
TEST(PeerCycles, ManyReceiveThreadsRunOneCycleAtATimeAndKeepEveryMessageInOrder)
{
    constexpr int kClients = 3;
    constexpr int kMessages = 400;
    // Declared before the server and so destroyed after it: the server's destructor stops the
    // threads that use it, even when an ASSERT ends the test early.
    CycleWatch watch;
    // Sized before start-up, because the callback drops messages whose client number is beyond the
    // vector.
    watch.serials.resize(kClients);
    PeerProbe server;
    server.SetMaximumIncomingConnections(kClients);
    server.SetUserUpdateThread(&CycleWatch::OnUpdate, &watch);
    SocketDescriptor serverSocket = On("127.0.0.1");
    // The final argument asks for four receive threads on the one socket, which is what makes
    // overlapping cycles possible.
    ASSERT_EQ(server.Startup(kClients, &serverSocket, 1, 0, 0, 4), RAKNET_STARTED);

    PeerProbe clients[kClients];
    SystemAddress serverAddress[kClients];
    for (int c = 0; c < kClients; ++c) {
        SocketDescriptor clientSocket = On(("127.0.0." + std::to_string(2 + c)).c_str());
        ASSERT_EQ(clients[c].Startup(1, &clientSocket, 1), RAKNET_STARTED);
        ASSERT_EQ(clients[c].Connect("127.0.0.1", PortOf(server), nullptr, 0), CONNECTION_ATTEMPT_STARTED);
        Packet* accepted = WaitForPacket(clients[c], ID_CONNECTION_REQUEST_ACCEPTED);
        ASSERT_NE(accepted, nullptr);
        serverAddress[c] = accepted->systemAddress;
        clients[c].DeallocatePacket(accepted);
    }
    // The clients take turns, so their datagrams arrive mixed, 3 · 400 = 1200 messages in total.
    // Order is promised within one client's ordered channel, not between clients, so serials are
    // kept per client.
    for (int n = 0; n < kMessages; ++n) {
        for (int c = 0; c < kClients; ++c) {
            const unsigned char message[4] = {ID_USER_PACKET_ENUM, static_cast<unsigned char>(c),
                                              static_cast<unsigned char>(n & 0xFF),
                                              static_cast<unsigned char>(n >> 8)};
            ASSERT_NE(clients[c].Send(reinterpret_cast<const char*>(message), 4, IMMEDIATE_PRIORITY,
                                      RELIABLE_ORDERED, 0, serverAddress[c], false),
                      0u);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return watch.received.load() == kClients * kMessages; }))
        << watch.received.load() << " of " << kClients * kMessages;
    // Stops the server's threads before the serials are read, as those vectors have no lock.
    server.Shutdown(0);
    EXPECT_FALSE(watch.overlapped.load());
    for (int c = 0; c < kClients; ++c) {
        // The size is asserted first, so the indexes in the loop below stay in range.
        ASSERT_EQ(watch.serials[c].size(), static_cast<std::size_t>(kMessages)) << "client " << c;
        for (int n = 0; n < kMessages; ++n)
            ASSERT_EQ(watch.serials[c][n], static_cast<std::uint16_t>(n)) << "client " << c;
    }
}

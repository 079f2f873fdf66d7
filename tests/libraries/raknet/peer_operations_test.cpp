// The peer's less travelled operations, between real peers and plain UDP
// sockets on loopback: unconnected pings and their pongs, sends to everyone,
// in batches and in parts, a datagram with its own time-to-live, the network
// simulator's loss, and the address and identity queries.

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TransportTestSupport.h"
#include "raknet/GetTime.h"
#include "raknet/OfflineMessage.h"
#include "raknet/RakPeer.h"

using namespace RakNet;
using transport_test::Address;
using transport_test::UdpEndpoint;
using transport_test::WaitFor;
using transport_test::WaitForPacket;

namespace {

using Bytes = std::vector<unsigned char>;

class Peer : public RakPeer {
public:
    ~Peer() override { Shutdown(0); }
    bool Start(const char* ip, std::uint32_t maxConnections = 4)
    {
        SetMaximumIncomingConnections(maxConnections);
        SocketDescriptor socket(0, ip);
        return Startup(maxConnections, &socket, 1) == RAKNET_STARTED;
    }
    std::uint16_t Port() const { return GetSocketList()[0]->GetBoundAddress().GetPort(); }
    // The bytes of the next packet whose first byte is id; empty when none came.
    Bytes Next(unsigned char id)
    {
        Packet* packet = WaitForPacket(*this, id);
        if (packet == nullptr)
            return {};
        Bytes bytes(packet->data, packet->data + packet->length);
        lastGuid = packet->guid;
        lastAddress = packet->systemAddress;
        DeallocatePacket(packet);
        return bytes;
    }
    RakNetGUID lastGuid;
    SystemAddress lastAddress;
};

std::unique_ptr<BitStream> Stream(const Bytes& bytes)
{
    auto stream = std::make_unique<BitStream>();
    stream->Write(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    return stream;
}

// Connects client to server; the client's address as the server sees it, or
// the unassigned address.
SystemAddress Connect(Peer& server, Peer& client)
{
    if (client.Connect("127.0.0.1", server.Port(), nullptr, 0) != CONNECTION_ATTEMPT_STARTED ||
        client.Next(ID_CONNECTION_REQUEST_ACCEPTED).empty() || server.Next(ID_NEW_INCOMING_CONNECTION).empty())
        return UNASSIGNED_SYSTEM_ADDRESS;
    return server.lastAddress;
}

void Append(Bytes& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// An unconnected ping as a client writes it: identifier, time, marker, GUID.
std::vector<char> Ping(unsigned char id, std::uint64_t time, std::uint64_t guid)
{
    Bytes ping{id};
    Append(ping, &time, 8);
    Append(ping, OFFLINE_MESSAGE_DATA_ID, kOfflineMarkerBytes);
    Append(ping, &guid, 8);
    return std::vector<char>(ping.begin(), ping.end());
}

// The pong a server with `response` answers to a ping sent at `time`.
Bytes Pong(std::uint64_t time, RakNetGUID server, const std::string& response)
{
    Bytes pong{ID_UNCONNECTED_PONG};
    Append(pong, &time, 8);
    Append(pong, &server.g, 8);
    Append(pong, OFFLINE_MESSAGE_DATA_ID, kOfflineMarkerBytes);
    Append(pong, response.data(), response.size());
    return pong;
}

Bytes AsBytes(const std::vector<char>& bytes) { return Bytes(bytes.begin(), bytes.end()); }

}  // namespace

// A server with a response answers each ping byte for byte, in the order
// the pings came. A full server answers no ping that asks for open
// connections: the first datagram back answers the plain ping sent after it.
TEST(UnconnectedPing, AServerWithAResponseAnswersEachPing)
{
    for (std::uint32_t incoming : {4u, 0u}) {
        SCOPED_TRACE(incoming);
        Peer server;
        ASSERT_TRUE(server.Start("127.0.0.1"));
        server.SetMaximumIncomingConnections(incoming);
        server.SetOfflinePingResponse("hello", 5);
        UdpEndpoint client;
        const SystemAddress to = Address("127.0.0.1", server.Port());
        client.SendTo(to, Ping(ID_UNCONNECTED_PING_OPEN_CONNECTIONS, 1, 77));
        client.SendTo(to, Ping(ID_UNCONNECTED_PING, 2, 77));
        if (incoming != 0)
            EXPECT_EQ(AsBytes(client.Receive()), Pong(1, server.GetMyGUID(), "hello"));
        EXPECT_EQ(AsBytes(client.Receive()), Pong(2, server.GetMyGUID(), "hello"));
    }
}

// Which unconnected pings and pongs the receive threads pass on at all: pings
// only to a peer with a response (and only whole ones), pongs only to a peer
// that has pinged.
TEST(UnconnectedPing, TheReceivePathKeepsOnlyWhatThePeerWants)
{
    struct Case {
        const char* what;
        unsigned char id;
        std::size_t length;
        int markerAt;
        const char* response;
        bool queued;
    } cases[] = {
        {"ping, no response", ID_UNCONNECTED_PING, 33, 9, nullptr, false},
        {"ping, response", ID_UNCONNECTED_PING, 33, 9, "r", true},
        {"open-connections ping, response", ID_UNCONNECTED_PING_OPEN_CONNECTIONS, 33, 9, "r", true},
        {"ping without its GUID, response", ID_UNCONNECTED_PING, 30, 9, "r", false},
        {"pong, never pinged", ID_UNCONNECTED_PONG, 40, 17, "r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RakPeer peer;  // never started: nothing drains the queue
        if (c.response != nullptr)
            peer.SetOfflinePingResponse(c.response, 1);
        std::vector<unsigned char> bytes(c.length, 0);
        bytes[0] = c.id;
        std::memcpy(bytes.data() + c.markerAt, OFFLINE_MESSAGE_DATA_ID, kOfflineMarkerBytes);
        RNS2RecvStruct* record = peer.AllocRNS2RecvStruct(__FILE__, __LINE__);
        std::memcpy(record->data, bytes.data(), bytes.size());
        record->bytesRead = static_cast<int>(bytes.size());
        record->systemAddress = Address("127.0.0.2", 4000);
        peer.OnRNS2Recv(record, 0);
        EXPECT_EQ(peer.GetReceiveBufferSize(), c.queued ? 1u : 0u);
    }
}

TEST(UnconnectedPing, TheResponseIsKeptUpToItsLimit)
{
    Peer server;
    char* data = nullptr;
    unsigned length = 99;
    server.GetOfflinePingResponse(&data, &length);
    EXPECT_EQ(length, 0u);
    const std::string big(kMaximumOfflinePingResponse + 100, 'r');
    server.SetOfflinePingResponse(big.data(), static_cast<unsigned>(big.size()));
    server.GetOfflinePingResponse(&data, &length);
    ASSERT_EQ(length, kMaximumOfflinePingResponse);
    EXPECT_EQ(std::string(data, length), big.substr(0, kMaximumOfflinePingResponse));
    server.SetOfflinePingResponse("x", 0);
    server.GetOfflinePingResponse(&data, &length);
    EXPECT_EQ(length, 0u);
}

// A peer's PingUnconnected gets the server's pong as a packet: the ping's time,
// then the response, from the server's GUID. A pong it did not ask for (from
// another address) is not delivered: the first pong packet is the server's.
TEST(UnconnectedPing, APeerReceivesThePongOfItsOwnPingOnly)
{
    Peer server;
    Peer client;
    ASSERT_TRUE(server.Start("127.0.0.1"));
    ASSERT_TRUE(client.Start("127.0.0.2"));
    server.SetOfflinePingResponse("world", 5);
    UdpEndpoint stranger("127.0.0.3");
    const std::vector<char> unasked = [] {
        const Bytes pong = Pong(9, RakNetGUID(5), "forged");
        return std::vector<char>(pong.begin(), pong.end());
    }();
    stranger.SendTo(Address("127.0.0.2", client.Port()), unasked);

    EXPECT_FALSE(client.PingUnconnected(nullptr, server.Port(), false));
    const std::uint64_t before = GetTime();
    ASSERT_TRUE(client.PingUnconnected("127.0.0.1", server.Port(), false));
    const Bytes pong = client.Next(ID_UNCONNECTED_PONG);
    ASSERT_EQ(pong.size(), 1u + 8 + 5);
    std::uint64_t time;
    std::memcpy(&time, pong.data() + 1, 8);
    EXPECT_GE(time, before);
    EXPECT_EQ(std::string(pong.begin() + 9, pong.end()), "world");
    EXPECT_EQ(client.lastGuid, server.GetMyGUID());
    EXPECT_EQ(client.lastAddress, Address("127.0.0.1", server.Port()));
}

// SendToAll reaches every connected system; the peer owns the stream.
TEST(PeerSendMany, SendToAllReachesEveryConnection)
{
    Peer server, ann, bob;
    ASSERT_TRUE(server.Start("127.0.0.1"));
    ASSERT_TRUE(ann.Start("127.0.0.2"));
    ASSERT_TRUE(bob.Start("127.0.0.3"));
    ASSERT_NE(Connect(server, ann), UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_NE(Connect(server, bob), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_FALSE(server.SendToAll(std::make_unique<BitStream>(), HIGH_PRIORITY, RELIABLE_ORDERED, 0));
    EXPECT_FALSE(server.SendToAll(nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0));
    const Bytes message{ID_USER_PACKET_ENUM, 1, 2, 3};
    ASSERT_TRUE(server.SendToAll(Stream(message), IMMEDIATE_PRIORITY, RELIABLE_ORDERED, 0));
    EXPECT_EQ(ann.Next(ID_USER_PACKET_ENUM), message);
    EXPECT_EQ(bob.Next(ID_USER_PACKET_ENUM), message);
}

// Streams sent together arrive in order under one receipt number; parts sent
// as a list arrive joined as one message; an owned stream to an index list
// reaches the listed slot. Sent to ourselves, each stream and its receipt are
// delivered locally.
TEST(PeerSendMany, StreamsListsAndOwnedStreams)
{
    Peer server, client;
    ASSERT_TRUE(server.Start("127.0.0.1"));
    ASSERT_TRUE(client.Start("127.0.0.2"));
    const SystemAddress clientAddress = Connect(server, client);
    ASSERT_NE(clientAddress, UNASSIGNED_SYSTEM_ADDRESS);

    const auto first = Stream({ID_USER_PACKET_ENUM, 1});
    const auto second = Stream({ID_USER_PACKET_ENUM, 2});
    const BitStream empty;
    const BitStream* streams[] = {first.get(), &empty, nullptr, second.get()};
    const std::uint32_t receipt = server.GetNextSendReceipt();
    EXPECT_EQ(server.SendStreams(streams, 4, HIGH_PRIORITY, RELIABLE_ORDERED, 0, clientAddress, false), receipt);
    EXPECT_EQ(client.Next(ID_USER_PACKET_ENUM), (Bytes{ID_USER_PACKET_ENUM, 1}));
    EXPECT_EQ(client.Next(ID_USER_PACKET_ENUM), (Bytes{ID_USER_PACKET_ENUM, 2}));

    const char* parts[] = {"\x86", nullptr, "ab", "cd"};
    const int lengths[] = {1, 3, 2, -1};
    EXPECT_NE(server.SendList(parts, lengths, 4, HIGH_PRIORITY, RELIABLE_ORDERED, 0, clientAddress, false), 0u);
    EXPECT_EQ(client.Next(ID_USER_PACKET_ENUM), (Bytes{ID_USER_PACKET_ENUM, 'a', 'b'}));

    static const std::uint16_t slot[] = {clientAddress.systemIndex};
    EXPECT_EQ(server.SendOwnedToIndexList(Stream({ID_USER_PACKET_ENUM, 9}), HIGH_PRIORITY, RELIABLE, 0, slot, 1), 1u);
    EXPECT_EQ(client.Next(ID_USER_PACKET_ENUM), (Bytes{ID_USER_PACKET_ENUM, 9}));

    const std::uint32_t own = server.GetNextSendReceipt();
    const BitStream* mine[] = {first.get(), second.get()};
    EXPECT_EQ(server.SendStreams(mine, 2, HIGH_PRIORITY, RELIABLE_ORDERED_WITH_ACK_RECEIPT, 0, server.GetMyGUID(),
                                 false),
              own);
    Bytes receiptPacket{ID_SND_RECEIPT_ACKED};
    Append(receiptPacket, &own, 4);
    for (unsigned char n : {1, 2}) {
        Packet* message = server.Receive();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(Bytes(message->data, message->data + message->length), (Bytes{ID_USER_PACKET_ENUM, n}));
        server.DeallocatePacket(message);
        Packet* notice = server.Receive();
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(Bytes(notice->data, notice->data + notice->length), receiptPacket);
        server.DeallocatePacket(notice);
    }
}

TEST(PeerSendMany, Refusals)
{
    Peer stopped, started;
    ASSERT_TRUE(started.Start("127.0.0.1"));
    const auto message = Stream({ID_USER_PACKET_ENUM});
    const BitStream* one[] = {message.get()};
    std::vector<const BitStream*> tooMany(kMaximumSendStreams + 1, message.get());
    const char* parts[] = {"x"};
    const int lengths[] = {1};
    const std::uint16_t slot[] = {0};
    const SystemAddress somewhere = Address("127.0.0.9", 1000);
    for (Peer* peer : {&stopped, &started}) {
        const bool on = peer == &started;
        SCOPED_TRACE(on);
        EXPECT_EQ(peer->SendStreams(nullptr, 1, HIGH_PRIORITY, RELIABLE, 0, somewhere, false), 0u);
        EXPECT_EQ(peer->SendStreams(tooMany.data(), kMaximumSendStreams + 1, HIGH_PRIORITY, RELIABLE, 0, somewhere,
                                    false),
                  0u);
        EXPECT_EQ(peer->SendStreams(one, 1, HIGH_PRIORITY, RELIABLE, 0, UNASSIGNED_SYSTEM_ADDRESS, false), 0u);
        EXPECT_EQ(peer->SendStreams(one, 1, HIGH_PRIORITY, RELIABLE, 0, somewhere, false) != 0, on);
        EXPECT_EQ(peer->SendList(nullptr, lengths, 1, HIGH_PRIORITY, RELIABLE, 0, somewhere, false), 0u);
        EXPECT_EQ(peer->SendList(parts, lengths, 0, HIGH_PRIORITY, RELIABLE, 0, somewhere, false), 0u);
        EXPECT_EQ(peer->SendList(parts, lengths, 1, HIGH_PRIORITY, RELIABLE, 0, somewhere, false) != 0, on);
        EXPECT_EQ(peer->SendOwnedToIndexList(Stream({1}), HIGH_PRIORITY, RELIABLE, 0, slot, 5), 0u);
        EXPECT_EQ(peer->SendOwnedToIndexList(Stream({1}), HIGH_PRIORITY, RELIABLE, 0, slot, 1), on ? 1u : 0u);
        EXPECT_EQ(peer->SendToAll(Stream({1}), HIGH_PRIORITY, RELIABLE, 0), on);
    }
}

// The datagram 00 01 leaves with the time-to-live asked for, as the
// receiver's kernel reports it.
TEST(PeerSendTtl, TheDatagramCarriesTheGivenTimeToLive)
{
    Peer peer;
    ASSERT_TRUE(peer.Start("127.0.0.1"));
    UdpEndpoint receiver;
    const int on = 1;
    ASSERT_EQ(setsockopt(receiver.Fd(), IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)), 0);
    for (int ttl : {3, 200}) {
        SCOPED_TRACE(ttl);
        peer.SendTTL("127.0.0.2", receiver.Port(), ttl, 5);  // no socket 5: nothing leaves
        peer.SendTTL("127.0.0.2", receiver.Port(), ttl);
        char data[16];
        char control[64];
        iovec io{data, sizeof(data)};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t got = recvmsg(receiver.Fd(), &message, 0);
        ASSERT_EQ(got, 2);
        EXPECT_EQ(data[0], 0);
        EXPECT_EQ(data[1], 1);
        int seen = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&seen, CMSG_DATA(c), sizeof(seen));
        }
        EXPECT_EQ(seen, ttl);
    }
}

// With half of every datagram lost in both directions, a reliable ordered
// stream still arrives whole and in order. The simulator is off by default.
TEST(PeerNetworkSimulator, AReliableOrderedStreamSurvivesHalfTheDatagramsLost)
{
    Peer server, client;
    EXPECT_FALSE(server.IsNetworkSimulatorActive());
    ASSERT_TRUE(server.Start("127.0.0.1"));
    ASSERT_TRUE(client.Start("127.0.0.2"));
    const SystemAddress clientAddress = Connect(server, client);
    ASSERT_NE(clientAddress, UNASSIGNED_SYSTEM_ADDRESS);
    server.ApplyNetworkSimulator(0.5f, 0, 0);
    client.ApplyNetworkSimulator(0.5f, 5, 10);
    EXPECT_TRUE(server.IsNetworkSimulatorActive());

    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i) {
        BitStream message;
        message.Write(static_cast<unsigned char>(ID_USER_PACKET_ENUM));
        message.Write(static_cast<std::uint32_t>(i));
        ASSERT_NE(server.Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 3, clientAddress, false), 0u);
    }
    for (int i = 0; i < kMessages; ++i) {
        const Bytes got = client.Next(ID_USER_PACKET_ENUM);
        ASSERT_EQ(got.size(), 5u) << i;
        std::uint32_t n;
        std::memcpy(&n, got.data() + 1, 4);
        ASSERT_EQ(n, static_cast<std::uint32_t>(i));
    }
    server.ApplyNetworkSimulator(0, 0, 0);
    EXPECT_FALSE(server.IsNetworkSimulatorActive());
}

// Our addresses and the other side's view of them, the bound socket's
// address, the slot of a connected address, and a connection opened through
// a socket of our own (another peer's socket is refused).
TEST(PeerIdentity, AddressesSlotsAndSockets)
{
    Peer server, client, other;
    ASSERT_TRUE(server.Start("127.0.0.1"));
    ASSERT_TRUE(client.Start("127.0.0.2"));
    ASSERT_TRUE(other.Start("127.0.0.3"));

    EXPECT_EQ(client.ConnectWithSocket("127.0.0.1", server.Port(), nullptr, 0, other.GetSocketList()[0]),
              INVALID_PARAMETER);
    EXPECT_EQ(client.ConnectWithSocket("127.0.0.1", server.Port(), nullptr, 0, nullptr), INVALID_PARAMETER);
    ASSERT_EQ(client.ConnectWithSocket("127.0.0.1", server.Port(), nullptr, 0, client.GetSocketList()[0]),
              CONNECTION_ATTEMPT_STARTED);
    ASSERT_FALSE(client.Next(ID_CONNECTION_REQUEST_ACCEPTED).empty());
    const SystemAddress serverAddress = client.lastAddress;
    ASSERT_FALSE(server.Next(ID_NEW_INCOMING_CONNECTION).empty());
    const SystemAddress clientAddress = server.lastAddress;

    EXPECT_EQ(server.GetRemoteSystemIndex(clientAddress), clientAddress.systemIndex);
    EXPECT_EQ(server.GetRemoteSystemIndex(Address("127.0.0.9", 9)), -1);
    EXPECT_EQ(client.GetExternalID(serverAddress), clientAddress) << "the server told the client its address";
    EXPECT_EQ(client.GetExternalID(Address("127.0.0.9", 9)), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(server.GetMyBoundAddress(0), Address("127.0.0.1", server.Port()));
    EXPECT_EQ(server.GetMyBoundAddress(1), UNASSIGNED_SYSTEM_ADDRESS);

    EXPECT_EQ(server.GetInternalID(), server.GetLoopbackAddress());
    EXPECT_EQ(server.GetInternalID(UNASSIGNED_SYSTEM_ADDRESS, 10), UNASSIGNED_SYSTEM_ADDRESS);
    server.SetInternalID(Address("10.1.2.3", 5), 9);
    EXPECT_EQ(server.GetInternalID(UNASSIGNED_SYSTEM_ADDRESS, 9), Address("10.1.2.3", 5));
    server.SetInternalID(Address("10.1.2.3", 5), -1);  // out of range: ignored

    char key[64];
    EXPECT_FALSE(server.GetClientPublicKeyFromSystemAddress(clientAddress, key)) << "an insecure connection has none";
    EXPECT_FALSE(server.GetClientPublicKeyFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS, key));
}

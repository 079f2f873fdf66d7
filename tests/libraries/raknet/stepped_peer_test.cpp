// Peers driven by their owner instead of their own threads: a stepped peer
// starts no thread, connects, exchanges messages and says goodbye only while
// somebody steps it, and one thread can drive many of them against one
// secured server, each getting exactly its own traffic.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libraries/raknet/TransportTestSupport.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/PacketPriority.h"
#include "raknet/RakPeer.h"
#include "raknet/GetTime.h"
#include "raknet/cat/EasyHandshake.h"

namespace {

using namespace RakNet;
using transport_test::WaitFor;

constexpr unsigned char kUserId = ID_USER_PACKET_ENUM;

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// A secured, threaded server on 127.0.0.1 that answers every user message
// with the same bytes, sent back to its sender only.
class EchoServer {
public:
    explicit EchoServer(unsigned slots)
    {
        std::uint8_t publicKey[64];
        std::uint8_t privateKey[32];
        cat::EasyHandshake maker;
        EXPECT_TRUE(maker.GenerateServerKey(publicKey, privateKey));
        EXPECT_TRUE(peer.InitializeSecurity(reinterpret_cast<const char*>(publicKey),
                                            reinterpret_cast<const char*>(privateKey), 0));
        peer.SetMaximumIncomingConnections(slots);
        peer.SetUserUpdateThread(&EchoServer::Echo, this);
        SocketDescriptor socket(0, "127.0.0.1");
        EXPECT_EQ(peer.Startup(slots, &socket, 1), RAKNET_STARTED);
    }
    ~EchoServer() { peer.Shutdown(0); }

    std::uint16_t Port() const { return peer.GetSocketList()[0]->GetBoundAddress().GetPort(); }

    // Runs on the server's update thread: echoes user messages, keeps the
    // transport's own notices for the test.
    static void Echo(RakPeer* peer, void* data)
    {
        auto* self = static_cast<EchoServer*>(data);
        while (Packet* packet = peer->Receive()) {
            if (packet->length > 0 && packet->data[0] == kUserId) {
                peer->Send(reinterpret_cast<const char*>(packet->data), static_cast<int>(packet->length),
                           HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOrGUID(packet->guid), false);
            } else if (packet->length > 0) {
                std::lock_guard<std::mutex> guard(self->noticesLock);
                self->notices.push_back(packet->data[0]);
            }
            peer->DeallocatePacket(packet);
        }
    }

    bool SawNotice(unsigned char id)
    {
        std::lock_guard<std::mutex> guard(noticesLock);
        return std::find(notices.begin(), notices.end(), id) != notices.end();
    }

    RakPeer peer;
    std::mutex noticesLock;
    std::vector<unsigned char> notices;
};

// A stepped client on `ip` that connects to the server accepting any key.
std::unique_ptr<RakPeer> SteppedClient(const char* ip)
{
    auto client = std::make_unique<RakPeer>();
    EXPECT_TRUE(client->SetStepped(true));
    SocketDescriptor socket(0, ip);
    EXPECT_EQ(client->Startup(1, &socket, 1), RAKNET_STARTED);
    return client;
}

ConnectionAttemptResult ConnectTo(RakPeer& client, const EchoServer& server)
{
    PublicKey key;
    key.publicKeyMode = PKM_ACCEPT_ANY_PUBLIC_KEY;
    return client.Connect("127.0.0.1", server.Port(), nullptr, 0, &key);
}

// Steps the client until a packet with this first byte comes; its bytes, or
// nothing when none comes within WaitFor's bound.
std::vector<unsigned char> StepUntil(RakPeer& client, unsigned char id)
{
    std::vector<unsigned char> found;
    WaitFor([&] {
        client.Step();
        while (Packet* packet = client.Receive()) {
            if (found.empty() && packet->length > 0 && packet->data[0] == id)
                found.assign(packet->data, packet->data + packet->length);
            client.DeallocatePacket(packet);
        }
        return !found.empty();
    });
    return found;
}

void SendUser(RakPeer& client, const std::vector<unsigned char>& bytes,
              PacketReliability reliability = RELIABLE_ORDERED)
{
    client.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), HIGH_PRIORITY,
                reliability, 0, AddressOrGUID(client.GetSystemAddressFromIndex(0)), false);
}

// The transport's clock, which a test can move on at once: the next cycle of
// a stepped peer then comes that much later than the sends queued before it,
// as on a host that lets the update thread run too seldom.
std::atomic<std::uint64_t> g_skippedUS{0};
std::uint64_t SkippingClock() { return GetTimeUS() + g_skippedUS.load(); }

TEST(SteppedPeer, StartsNoThreadAndTalksSecurelyWhileStepped)
{
    EchoServer server(4);
    const int before = ThreadCount();
    auto client = SteppedClient("127.0.0.2");
    EXPECT_TRUE(client->IsActive());
    EXPECT_TRUE(client->IsStepped());
    EXPECT_EQ(ThreadCount(), before) << "a stepped peer runs on its owner's thread only";
    EXPECT_FALSE(client->SetStepped(false)) << "only while stopped";

    ASSERT_EQ(ConnectTo(*client, server), CONNECTION_ATTEMPT_STARTED);
    ASSERT_FALSE(StepUntil(*client, ID_CONNECTION_REQUEST_ACCEPTED).empty());

    const std::vector<unsigned char> hello = {kUserId, 'h', 'i', 0, 7};
    SendUser(*client, hello);
    EXPECT_EQ(StepUntil(*client, kUserId), hello);

    // Goodbye: the notice leaves and is acknowledged while Shutdown steps.
    client->Shutdown(1000);
    EXPECT_FALSE(client->IsActive());
    EXPECT_TRUE(WaitFor([&] { return server.SawNotice(ID_DISCONNECTION_NOTIFICATION); }));
    EXPECT_FALSE(server.SawNotice(ID_CONNECTION_LOST));
    EXPECT_EQ(client->Step(), 0u) << "a stopped peer does nothing";

    // Restarted without stepping, the peer runs threads again.
    ASSERT_TRUE(client->SetStepped(false));
    SocketDescriptor socket(0, "127.0.0.2");
    ASSERT_EQ(client->Startup(1, &socket, 1), RAKNET_STARTED);
    EXPECT_GT(ThreadCount(), before);
    EXPECT_EQ(client->Step(), 0u) << "a threaded peer is not stepped from outside";
}

TEST(SteppedPeer, AnUnreliableSendThatWaitedPastItsTimeOutIsDroppedUnsent)
{
    EchoServer server(4);
    auto client = SteppedClient("127.0.0.3");
    client->SetTimeSource(&SkippingClock);
    // Long enough that no pause of a loaded machine between a send and the
    // next step outlasts it; the connection's own time-out is 10 s.
    client->SetUnreliableTimeout(3000);
    ASSERT_EQ(ConnectTo(*client, server), CONNECTION_ATTEMPT_STARTED);
    ASSERT_FALSE(StepUntil(*client, ID_CONNECTION_REQUEST_ACCEPTED).empty());

    const std::vector<unsigned char> stale = {kUserId, 's'}, sequenced = {kUserId, 'q'}, kept = {kUserId, 'k'},
                                     fresh = {kUserId, 'f'};
    SendUser(*client, stale, UNRELIABLE);
    SendUser(*client, sequenced, UNRELIABLE_SEQUENCED);
    SendUser(*client, kept, RELIABLE_ORDERED);
    g_skippedUS += 6000000;  // twice the time-out before the cycle that sends them
    EXPECT_EQ(StepUntil(*client, kUserId), kept) << "the server echoes only what reached it";
    EXPECT_EQ(client->StaleSendsDropped(), 2u);

    SendUser(*client, fresh, UNRELIABLE);
    EXPECT_EQ(StepUntil(*client, kUserId), fresh) << "a send within its time-out goes";
    EXPECT_EQ(client->StaleSendsDropped(), 2u);
    client->Shutdown(0);
}

TEST(SteppedPeer, AQuietConnectionsBytesPerSecondFallToZeroOnceTheSecondHasPassed)
{
    // A cycle passes over connections with nothing to do; the counts of the
    // last second must still leave the statistics when it is over, not wait
    // for the connection's next message or keep-alive.
    EchoServer server(4);
    auto client = SteppedClient("127.0.0.4");
    client->SetTimeSource(&SkippingClock);
    ASSERT_EQ(ConnectTo(*client, server), CONNECTION_ATTEMPT_STARTED);
    ASSERT_FALSE(StepUntil(*client, ID_CONNECTION_REQUEST_ACCEPTED).empty());
    const std::vector<unsigned char> hello = {kUserId, 'q', 'u', 'i', 'e', 't'};
    SendUser(*client, hello);
    ASSERT_EQ(StepUntil(*client, kUserId), hello);

    const SystemAddress serverAddress = client->GetSystemAddressFromIndex(0);
    RakNetStatistics stats{};
    // Quiet: the message was acknowledged, so nothing waits for a resend.
    ASSERT_TRUE(WaitFor([&] {
        client->Step();
        return client->GetStatistics(serverAddress, &stats) != nullptr && stats.messagesInResendBuffer == 0;
    }));
    const std::uint64_t sentTotal = stats.runningTotal[ACTUAL_BYTES_SENT];
    const std::uint64_t receivedTotal = stats.runningTotal[ACTUAL_BYTES_RECEIVED];
    ASSERT_GT(stats.valueOverLastSecond[ACTUAL_BYTES_SENT], 0u);
    ASSERT_GT(stats.valueOverLastSecond[USER_MESSAGE_BYTES_RECEIVED_PROCESSED], 0u);

    g_skippedUS += 2000000;  // past the second, well before the keep-alive
    const auto lastSecondEmpty = [&] {
        client->Step();
        client->GetStatistics(serverAddress, &stats);
        return std::all_of(std::begin(stats.valueOverLastSecond), std::end(stats.valueOverLastSecond),
                           [](std::uint64_t bytes) { return bytes == 0; });
    };
    EXPECT_TRUE(WaitFor(lastSecondEmpty)) << "bytes sent in the last second: "
                                          << stats.valueOverLastSecond[ACTUAL_BYTES_SENT];
    EXPECT_GE(stats.runningTotal[ACTUAL_BYTES_SENT], sentTotal) << "totals are kept";
    EXPECT_GE(stats.runningTotal[ACTUAL_BYTES_RECEIVED], receivedTotal);
    EXPECT_EQ(client->NumberOfConnections(), 1u);
    client->Shutdown(0);
}

TEST(SteppedPeer, OneThreadDrivesManyPeersThatEachGetTheirOwnTraffic)
{
    // Every client talks to the same server address from its own port; each
    // must decrypt with its own connection's keys and see only its echoes.
    constexpr unsigned kClients = 40;
    EchoServer server(kClients);
    std::vector<std::unique_ptr<RakPeer>> clients;
    for (unsigned i = 0; i < kClients; ++i) {
        clients.push_back(SteppedClient("127.0.0.1"));
        ASSERT_EQ(ConnectTo(*clients.back(), server), CONNECTION_ATTEMPT_STARTED);
    }

    std::vector<int> state(kClients, 0);  // 0 connecting, 1 sent, 2 echoed
    std::vector<std::string> wrong;
    const bool done = WaitFor([&] {
        for (unsigned i = 0; i < kClients; ++i) {
            RakPeer& client = *clients[i];
            client.Step();
            while (Packet* packet = client.Receive()) {
                if (packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED && state[i] == 0) {
                    SendUser(client, {kUserId, static_cast<unsigned char>(i), 'x'});
                    state[i] = 1;
                } else if (packet->data[0] == kUserId) {
                    if (packet->length != 3 || packet->data[1] != i)
                        wrong.push_back("client " + std::to_string(i) + " got another's echo");
                    state[i] = 2;
                }
                client.DeallocatePacket(packet);
            }
        }
        return std::count(state.begin(), state.end(), 2) == static_cast<long>(kClients);
    });
    EXPECT_TRUE(done) << std::count(state.begin(), state.end(), 2) << " of " << kClients << " echoed";
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_EQ(server.peer.NumberOfConnections(), kClients);
    for (auto& client : clients)
        client->Shutdown(0);
}

}  // namespace

// The peer object: start-up results and shutdown, the remote-system table and
// its lookups, the update thread's time-outs under an injected clock, and the
// receive path from a real client socket to the application.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"
#include "raknet/OfflineMessage.h"
#include "raknet/RakPeer.h"
#include "raknet/SenderCache.h"

using namespace RakNet;
using transport_test::Address;
using transport_test::UdpEndpoint;
using transport_test::WaitFor;
using Mode = RakPeer::RemoteSystemStruct::ConnectMode;

namespace {

// Atomic because the peer's own threads read it through TestClock while the test thread moves it.
// The unit is microseconds; SetClockMs(1000) stores 1000000.
std::atomic<std::uint64_t> g_nowUS{0};
std::uint64_t TestClock() { return g_nowUS.load(); }
void SetClockMs(std::uint64_t ms) { g_nowUS.store(ms * 1000); }

// Reaches the peer's protected state, and runs work on its update thread
// (which owns the remote-system table) and waits for it.
class PeerProbe : public RakPeer {
public:
    using RakPeer::isMainLoopThreadActive;
    using RakPeer::remoteSystemList;

    // The hook is registered at construction, but work posted to it runs only once Startup has
    // brought up the update thread, so OnUpdateThread and Assign need a started peer.
    PeerProbe() { SetUserUpdateThread(&PeerProbe::OnUpdate, this); }
    // The peer's threads call into this object; they must be gone before its
    // parts are destroyed.
    ~PeerProbe() override { Shutdown(0); }

    // Posts one piece of work and blocks until the hook has run it. Since the caller waits, work
    // may capture locals by reference. It must not call OnUpdateThread itself: the hook runs it
    // with mutex_ held, and a std::mutex can't be locked twice by one thread. ASSERT_TRUE leaves
    // only this helper on a time-out, not the calling test.
    void OnUpdateThread(std::function<void(PeerProbe&)> work)
    {
        {
            // Storing the work and clearing done_ under one lock keeps the wait below from seeing
            // the done_ left true by an earlier call.
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = std::move(work);
            done_ = false;
        }
        // The lock is taken anew for each poll, so the hook can get the mutex between polls.
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return done_;
        }));
    }

    // Creates a record directly, with no handshake, and returns null when the peer refuses the
    // address. The record is bound to the first socket, so the peer must have one. The pointer is
    // into state the update thread owns: change it only inside OnUpdateThread.
    RemoteSystemStruct* Assign(const SystemAddress& address, Mode mode, std::uint64_t guid)
    {
        RemoteSystemStruct* record = nullptr;
        OnUpdateThread([&](PeerProbe& peer) {
            bool recently = false;
            record = peer.AssignSystemAddressToRemoteSystemList(address, mode, peer.GetSocketList()[0], &recently,
                                                                UNASSIGNED_SYSTEM_ADDRESS, 1492, RakNetGUID(guid),
                                                                false);
        });
        return record;
    }

    // Empties the application's queue and returns the first byte of each packet, in order of
    // arrival. An empty queue gives an empty vector, so comparing the result with an exact list
    // also proves that nothing else was reported.
    std::vector<unsigned char> NextPacketIds()
    {
        std::vector<unsigned char> ids;
        while (Packet* packet = Receive()) {
            // The id is copied out first, because the packet's data may not be touched after
            // DeallocatePacket.
            ids.push_back(packet->data[0]);
            DeallocatePacket(packet);
        }
        return ids;
    }

private:
    // Static because the peer takes a plain function pointer; the object comes back through data.
    // A pass without posted work does nothing.
    static void OnUpdate(RakPeer*, void* data)
    {
        auto* self = static_cast<PeerProbe*>(data);
        // Held while the work runs, so once the waiting thread sees done_ it also sees everything
        // the work wrote.
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->work_) {
            self->work_(*self);
            // Cleared so that later passes don't run the same work again.
            self->work_ = nullptr;
            self->done_ = true;
        }
    }

    // Guards work_ and done_, which the test thread and the update thread share.
    std::mutex mutex_;
    std::function<void(PeerProbe&)> work_;
    bool done_ = false;
};

// Port 0 lets the system pick a free port, so tests don't depend on a fixed one; the port really
// bound is read back from the socket.
SocketDescriptor Loopback(std::uint16_t port = 0) { return SocketDescriptor(port, "127.0.0.1"); }

class StartedPeer : public testing::Test {
protected:
    void SetUp() override
    {
        // The clock is set and installed before Startup, so the peer's threads run on test time
        // from their start. The clock is global to the program, hence the reset for each test.
        // Tests count from this value, as in 1000 + 10001.
        SetClockMs(1000);
        peer.SetTimeSource(&TestClock);
        SocketDescriptor descriptor = Loopback();
        // Eight slots, so the valid indexes are 0 to 7. The last argument asks for one receive
        // thread.
        ASSERT_EQ(peer.Startup(8, &descriptor, 1, 0, 0, 1), RAKNET_STARTED);
    }

    PeerProbe peer;
};

}  // namespace

TEST(PeerStartup, ResultCodes)
{
    RakPeer peer;
    SocketDescriptor descriptor = Loopback();
    EXPECT_EQ(peer.Startup(4, nullptr, 0), INVALID_SOCKET_DESCRIPTORS);
    // Both the count and the descriptor are bad here, and the descriptor error wins: descriptors
    // are checked before the number of connections.
    EXPECT_EQ(peer.Startup(0, nullptr, 1), INVALID_SOCKET_DESCRIPTORS);
    EXPECT_EQ(peer.Startup(0, &descriptor, 1), INVALID_MAX_CONNECTIONS);
    SocketDescriptor wrongFamily = Loopback();
    wrongFamily.socketFamily = AF_INET6;
    EXPECT_EQ(peer.Startup(4, &wrongFamily, 1), SOCKET_FAMILY_NOT_SUPPORTED);
    EXPECT_FALSE(peer.IsActive());

    // The refused calls above must leave nothing behind, since the same peer has to start now.
    ASSERT_EQ(peer.Startup(4, &descriptor, 1), RAKNET_STARTED);
    EXPECT_TRUE(peer.IsActive());
    const std::uint16_t port = peer.GetSocketList()[0]->GetBoundAddress().GetPort();
    // A second Startup changes nothing: the size stays 4, not 16. The descriptor asks for port 0,
    // so a socket bound anew would most likely show another port.
    EXPECT_EQ(peer.Startup(16, &descriptor, 1), RAKNET_ALREADY_STARTED);
    EXPECT_EQ(peer.GetMaximumNumberOfPeers(), 4u);
    EXPECT_EQ(peer.GetSocketList()[0]->GetBoundAddress().GetPort(), port);
}

TEST(PeerStartup, ATakenSecondPortFailsAndLeavesNoSocketBound)
{
    RakPeer first;
    SocketDescriptor one = Loopback();
    ASSERT_EQ(first.Startup(2, &one, 1), RAKNET_STARTED);
    const std::uint16_t taken = first.GetSocketList()[0]->GetBoundAddress().GetPort();

    // A free port first, then the port the other server holds.
    std::uint16_t freePort;
    {
        // Serves only to learn a free port number. The inner block ends its life before the second
        // peer asks for that port.
        UdpEndpoint probe("127.0.0.1");
        freePort = probe.Port();
    }

    RakPeer second;
    // The order matters: the free port is bound first, so when the taken one fails there is
    // already a bound socket that Startup has to release.
    SocketDescriptor both[2] = {Loopback(freePort), Loopback(taken)};
    EXPECT_EQ(second.Startup(2, both, 2), SOCKET_PORT_ALREADY_IN_USE);
    EXPECT_FALSE(second.IsActive());
    EXPECT_TRUE(second.GetSocketList().empty());
    // Binding the free port again succeeds only if the failed Startup really closed its first
    // socket.
    SocketDescriptor again = Loopback(freePort);
    EXPECT_EQ(second.Startup(2, &again, 1), RAKNET_STARTED);
}

TEST(PeerStartup, ReceiveThreadCountsOutsideOneToTenBecomeOne)
{
    // 0 and 11 lie just outside the accepted range and become 1, while 3 is kept.
    for (std::uint32_t asked : {0u, 11u, 3u}) {
        RakPeer peer;
        SocketDescriptor descriptor = Loopback();
        ASSERT_EQ(peer.Startup(2, &descriptor, 1, 0, 0, asked), RAKNET_STARTED);
        auto* socket = static_cast<RNS2_Berkley*>(peer.GetSocketList()[0]);
        EXPECT_EQ(socket->GetRecvThreadCount(), asked == 3 ? 3u : 1u);
        // Polled because the threads may begin running only after Startup has returned.
        EXPECT_TRUE(WaitFor([&] { return socket->GetRunningRecvThreadCount() == socket->GetRecvThreadCount(); }));
    }
}

TEST(PeerStartup, ReceiveThreadsOfAllSocketsShareSixteenCipherIndexes)
{
    RakPeer peer;
    SocketDescriptor descriptors[3] = {Loopback(), Loopback(), Loopback()};
    // Three sockets asking for ten threads each would need 30 indexes. Sixteen shared by three
    // gives 5 each, 15 in all, with one left over.
    ASSERT_EQ(peer.Startup(2, descriptors, 3, 0, 0, 10), RAKNET_STARTED);
    for (RakNetSocket2* socket : peer.GetSocketList())
        EXPECT_EQ(static_cast<RNS2_Berkley*>(socket)->GetRecvThreadCount(), 5u);
}

TEST(PeerStartup, ShutdownStopsEveryThreadAndAllowsALargerRestart)
{
    PeerProbe peer;
    // More than the peer can hold: Startup with 4 connections cuts the 100 down to 4.
    peer.SetMaximumIncomingConnections(100);
    SocketDescriptor descriptor = Loopback();
    ASSERT_EQ(peer.Startup(4, &descriptor, 1, 0, 2, 2), RAKNET_STARTED);
    EXPECT_EQ(peer.GetMaximumIncomingConnections(), 4u);
    EXPECT_TRUE(peer.isMainLoopThreadActive.load());
    // The count is static, shared by the whole process, so the exact values here and after
    // Shutdown hold only while no other peer has send workers running.
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 2);
    // Read now, because the sockets are gone after Shutdown and the port is needed twice below.
    const std::uint16_t port = peer.GetSocketList()[0]->GetBoundAddress().GetPort();

    peer.Shutdown(0);
    EXPECT_FALSE(peer.IsActive());
    EXPECT_FALSE(peer.isMainLoopThreadActive.load());
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 0);
    // Lookups must still answer on a stopped peer: the table is empty, so an address gives -1, but
    // the peer's own GUID still maps to its loopback address.
    EXPECT_EQ(peer.GetMaximumNumberOfPeers(), 0u);
    EXPECT_EQ(peer.GetIndexFromSystemAddress(Address("127.0.0.2", 1)), -1);
    EXPECT_EQ(peer.GetSystemAddressFromGuid(peer.GetMyGUID()), peer.GetLoopbackAddress());
    {
        // The socket is closed: the port can be bound again.
        RNS2_Linux reuse;
        RNS2_BerkleyBindParameters parameters;
        parameters.port = port;
        parameters.hostAddress = "127.0.0.1";
        parameters.addressFamily = AF_INET;
        parameters.type = SOCK_DGRAM;
        EXPECT_EQ(reuse.Bind(&parameters, __FILE__, __LINE__), BR_SUCCESS);
    }

    peer.Shutdown(0);  // a stopped peer stays stopped
    EXPECT_FALSE(peer.IsActive());

    // The block above has ended, so reuse no longer holds the port and the peer can bind it once
    // more.
    SocketDescriptor again = Loopback(port);
    ASSERT_EQ(peer.Startup(16, &again, 1), RAKNET_STARTED);
    EXPECT_EQ(peer.GetMaximumNumberOfPeers(), 16u);
    // Still 4 with 16 slots: the first Startup stored the reduced limit, and the 100 asked for
    // earlier doesn't come back.
    EXPECT_EQ(peer.GetMaximumIncomingConnections(), 4u);
}

TEST(PeerStartup, InitializeSecurityIsRefusedOnAStartedPeerAndWithoutACryptoKit)
{
    RakPeer peer;
    const char publicKey[64] = {1};
    const char privateKey[32] = {2};
    EXPECT_FALSE(peer.InitializeSecurity(publicKey, privateKey, 7));
    // The refused call must not switch on decryption in the receive threads.
    EXPECT_FALSE(peer.ReceiveThreadsDecrypt());
    SocketDescriptor descriptor = Loopback();
    ASSERT_EQ(peer.Startup(2, &descriptor, 1), RAKNET_STARTED);
    EXPECT_FALSE(peer.InitializeSecurity(publicKey, privateKey, 7));
}

TEST_F(StartedPeer, LookupsSeeOnlyConnectedRecordsByIndex)
{
    const SystemAddress a = Address("127.0.0.2", 4001);
    const SystemAddress b = Address("127.0.0.3", 4002);
    ASSERT_NE(peer.Assign(a, Mode::CONNECTED, 11), nullptr);
    // Records take the slots in order, so a gets index 0 and b index 1. b is not connected, which
    // separates the lookups: by address or GUID it is found, by index it is not.
    ASSERT_NE(peer.Assign(b, Mode::UNVERIFIED_SENDER, 22), nullptr);

    EXPECT_EQ(peer.GetIndexFromSystemAddress(a), 0);
    EXPECT_EQ(peer.GetIndexFromSystemAddress(b), 1);
    EXPECT_EQ(peer.GetIndexFromGuid(RakNetGUID(22)), 1);
    EXPECT_EQ(peer.GetSystemAddressFromIndex(0), a);
    EXPECT_EQ(peer.GetSystemAddressFromIndex(1), UNASSIGNED_SYSTEM_ADDRESS);
    // 8 is one past the last slot of this peer and must be refused rather than read.
    EXPECT_EQ(peer.GetSystemAddressFromIndex(8), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(peer.GetGUIDFromIndex(0), RakNetGUID(11));
    EXPECT_EQ(peer.GetGUIDFromIndex(1), UNASSIGNED_RAKNET_GUID);
    EXPECT_EQ(peer.GetConnectionState(a), IS_CONNECTED);
    EXPECT_EQ(peer.GetConnectionState(b), IS_CONNECTING);
    EXPECT_EQ(peer.GetConnectionState(Address("127.0.0.4", 1)), IS_NOT_CONNECTED);
    EXPECT_EQ(peer.NumberOfConnections(), 1);
    // A known system without a ping sample yet gives 65535, the largest value a 16-bit sample can
    // hold; an unknown address gives -1.
    EXPECT_EQ(peer.GetLastPing(a), 65535);
    EXPECT_EQ(peer.GetLastPing(Address("127.0.0.4", 1)), -1);

    // Starts at -2, which differs from both an index and the -1 for not found, so work that never
    // ran can't pass for an answer.
    int hashed = -2;
    // The lookup with true is made on the update thread, which owns the table.
    peer.OnUpdateThread([&](PeerProbe& p) { hashed = p.GetIndexFromSystemAddress(b, true); });
    EXPECT_EQ(hashed, 1);
}

TEST_F(StartedPeer, PingStatisticsFollowTheSampleRing)
{
    const SystemAddress a = Address("127.0.0.2", 4001);
    RakPeer::RemoteSystemStruct* record = peer.Assign(a, Mode::CONNECTED, 11);
    ASSERT_NE(record, nullptr);
    const auto sample = [&](std::size_t i, std::uint16_t ping, std::uint64_t differential) {
        record->pingAndClockDifferential[i].pingTime = ping;
        record->pingAndClockDifferential[i].clockDifferential = differential;
    };
    // The samples are written on the update thread, because it owns the record.
    peer.OnUpdateThread([&](PeerProbe&) {
        sample(0, 40, 100);
        sample(1, 50, 200);
        // The write index names the next slot to fill, so the last ping is sample 1, 50. The mean
        // is (40 + 50) / 2 = 45, so slots never written don't count.
        record->pingAndClockDifferentialWriteIndex = 2;
    });
    EXPECT_EQ(peer.GetMeanPing(a), 45);
    EXPECT_EQ(peer.GetLastPing(a), 50);
    // The clock differential comes from the sample with the lowest ping. Samples 1 and 2 tie at
    // 20, and the earlier one wins, giving 200 and not 300.
    peer.OnUpdateThread([&](PeerProbe&) {
        sample(0, 30, 100);
        sample(1, 20, 200);
        sample(2, 20, 300);
    });
    EXPECT_EQ(peer.GetClockDifferential(a), 200u);
}

TEST_F(StartedPeer, HalfOpenRecordsAreFreedAfterTenSeconds)
{
    const SystemAddress silent = Address("127.0.0.2", 4001);
    const SystemAddress attempt = Address("127.0.0.3", 4002);
    ASSERT_NE(peer.Assign(silent, Mode::UNVERIFIED_SENDER, 11), nullptr);
    ASSERT_NE(peer.Assign(attempt, Mode::REQUESTED_CONNECTION, 22), nullptr);

    // Exactly ten seconds are not enough: the record goes only when more than 10000 ms have
    // passed, one millisecond later.
    SetClockMs(1000 + 10000);
    // Empty work makes the test wait until the update thread has reached its hook at least once
    // since the clock moved.
    peer.OnUpdateThread([](PeerProbe&) {});
    EXPECT_EQ(peer.GetConnectionState(silent), IS_CONNECTING);

    SetClockMs(1000 + 10001);
    // A freed slot still answers IS_DISCONNECTED for its last address, unlike an address never
    // seen, which gives IS_NOT_CONNECTED.
    ASSERT_TRUE(WaitFor([&] { return peer.GetConnectionState(silent) == IS_DISCONNECTED; }));
    ASSERT_TRUE(WaitFor([&] { return peer.GetConnectionState(attempt) == IS_DISCONNECTED; }));
    // The silent sender goes without a word; the attempt is reported failed.
    EXPECT_EQ(peer.NextPacketIds(), (std::vector<unsigned char>{ID_CONNECTION_ATTEMPT_FAILED}));
}

TEST_F(StartedPeer, HandshakeTimeOutHoldsAcrossTheThirtyTwoBitMillisecondWrap)
{
    // 4000 ms before the wrap. Adding 10001 gives 2^32 + 6001, which a 32-bit counter shows as
    // 6001, less than the starting time. Only an unsigned difference, 6001 minus the start, still
    // yields 10001.
    const std::uint64_t base = (std::uint64_t{1} << 32) - 4000;
    // The clock jumps before the record is made, so the record's own start time lies just before
    // the wrap.
    SetClockMs(base);
    const SystemAddress silent = Address("127.0.0.2", 4001);
    ASSERT_NE(peer.Assign(silent, Mode::UNVERIFIED_SENDER, 11), nullptr);
    SetClockMs(base + 10001);
    EXPECT_TRUE(WaitFor([&] { return peer.GetConnectionState(silent) == IS_DISCONNECTED; }));
}

TEST_F(StartedPeer, ASilentConnectionIsReportedLost)
{
    const SystemAddress silent = Address("127.0.0.2", 4001);
    ASSERT_NE(peer.Assign(silent, Mode::CONNECTED, 11), nullptr);
    // Half the time-out without traffic makes the peer send a reliable ping;
    // nobody acknowledges it, so the connection dies at the time-out.
    SetClockMs(1000 + 5001);
    // Two waits in a row: between the two hook calls the update thread makes a whole pass with the
    // new clock, wherever in the pass the hook sits. The ping is therefore out before the clock
    // moves again.
    peer.OnUpdateThread([](PeerProbe&) {});
    peer.OnUpdateThread([](PeerProbe&) {});
    EXPECT_EQ(peer.GetConnectionState(silent), IS_CONNECTED);
    // The time-out runs from the unanswered ping at 6001 ms, not from the start of the connection,
    // so the loss is due after 16001 ms.
    SetClockMs(1000 + 5001 + 10001);
    ASSERT_TRUE(WaitFor([&] { return peer.GetConnectionState(silent) == IS_DISCONNECTED; }));
    EXPECT_EQ(peer.NextPacketIds(), (std::vector<unsigned char>{ID_CONNECTION_LOST}));
}

TEST_F(StartedPeer, PerAddressLimitsRefuseSecondConnections)
{
    peer.SetLimitOneConnectionPerIP(true);
    ASSERT_NE(peer.Assign(Address("127.0.0.2", 4001), Mode::CONNECTED, 11), nullptr);
    // Same IP with another port and another GUID, so only the per-IP limit can refuse it. The next
    // address differs in IP and is accepted.
    EXPECT_EQ(peer.Assign(Address("127.0.0.2", 4002), Mode::CONNECTED, 12), nullptr);
    EXPECT_NE(peer.Assign(Address("127.0.0.3", 4002), Mode::CONNECTED, 13), nullptr);
}

TEST_F(StartedPeer, AMessageFromARecordedClientReachesTheApplication)
{
    // The client: a socket on another loopback address and a reliability
    // layer of its own that frames one application message.
    RNS2_Linux clientSocket;
    RNS2_BerkleyBindParameters parameters;
    parameters.hostAddress = "127.0.0.2";
    parameters.addressFamily = AF_INET;
    parameters.type = SOCK_DGRAM;
    ASSERT_EQ(clientSocket.Bind(&parameters, __FILE__, __LINE__), BR_SUCCESS);
    const SystemAddress clientAddress = clientSocket.GetBoundAddress();
    const SystemAddress serverAddress = peer.GetSocketList()[0]->GetBoundAddress();
    // The record must exist before the datagram is sent and must carry the client's bound address,
    // since the peer finds the connection by the sender's address.
    ASSERT_NE(peer.Assign(clientAddress, Mode::CONNECTED, 77), nullptr);

    ReliabilityLayer client;
    client.Reset(true, 1492, false, g_nowUS.load());
    auto message = std::make_shared<BitStream>();
    // The id lies in the range left to applications, so the peer hands the message on instead of
    // acting on it.
    const unsigned char body[] = {ID_USER_PACKET_ENUM + 3, 'h', 'i'};
    message->Write(reinterpret_cast<const char*>(body), sizeof(body));
    ASSERT_TRUE(client.Send(message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, 1492, g_nowUS.load(), 0));
    SendChain chain;
    BitStream scratch(kUpdateStreamBytes);
    // Update is the call that is given the socket and the target, so it puts the queued message on
    // the wire. Its time is 1000 microseconds after Send.
    client.Update(chain, &clientSocket, serverAddress, 1492, g_nowUS.load() + 1000, 0, scratch);

    Packet* packet = nullptr;
    // The packet that ends the wait is kept by the assignment inside the condition; another
    // Receive would find the queue empty.
    ASSERT_TRUE(WaitFor([&] { return (packet = peer.Receive()) != nullptr; }));
    ASSERT_EQ(packet->length, sizeof(body));
    EXPECT_EQ(std::memcmp(packet->data, body, sizeof(body)), 0);
    EXPECT_EQ(packet->systemAddress, clientAddress);
    // 0 is the slot Assign filled, so the packet carries the index of its record along with the
    // address and GUID.
    EXPECT_EQ(packet->systemAddress.systemIndex, 0);
    EXPECT_EQ(packet->guid, RakNetGUID(77));
    peer.DeallocatePacket(packet);
}

TEST(PeerReceivePath, ShapeFilterDropsWhatCanNeverBeUseful)
{
    // Builds a zero-filled datagram with the given first bytes and, unless markerAt is negative,
    // the offline marker at that offset. Nothing is checked: head and marker must both fit into
    // length.
    auto datagram = [](std::vector<unsigned char> head, size_t length, int markerAt) {
        std::vector<unsigned char> bytes(length, 0);
        std::copy(head.begin(), head.end(), bytes.begin());
        if (markerAt >= 0)
            std::memcpy(bytes.data() + markerAt, OFFLINE_MESSAGE_DATA_ID, kOfflineMarkerBytes);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool queued;
    };
    // The marker's place depends on the message id, for instance byte 9 for a ping and 17 for a
    // pong. The same ping bytes without the marker are queued, so the id alone must not decide.
    const std::vector<Case> cases = {
        {"two bytes", {0x84, 1}, false},
        {"unconnected ping", datagram({ID_UNCONNECTED_PING}, 30, 9), false},
        {"incompatible-version notice", datagram({ID_INCOMPATIBLE_PROTOCOL_VERSION, 9}, 26, 2), false},
        {"unconnected pong", datagram({ID_UNCONNECTED_PONG}, 33, 17), false},
        {"open-connection request", datagram({ID_OPEN_CONNECTION_REQUEST_1}, 40, 1), true},
        {"out of band", datagram({ID_OUT_OF_BAND_INTERNAL}, 30, 9), true},
        {"ping without marker is connected traffic", datagram({ID_UNCONNECTED_PING}, 30, -1), true},
        {"connected datagram", {0x84, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RakPeer peer;  // never started: nothing drains the queue
        // The record comes from the peer and is handed over to OnRNS2Recv; the test doesn't touch
        // it afterwards, whether it was queued or dropped.
        RNS2RecvStruct* record = peer.AllocRNS2RecvStruct(__FILE__, __LINE__);
        std::memcpy(record->data, c.bytes.data(), c.bytes.size());
        record->bytesRead = static_cast<int>(c.bytes.size());
        record->systemAddress = Address("127.0.0.2", 4000);
        peer.OnRNS2Recv(record, 0);
        // A new peer for each case means the count starts at zero, so it shows the fate of this
        // one datagram.
        EXPECT_EQ(peer.GetReceiveBufferSize(), c.queued ? 1u : 0u);
    }
}

TEST(PeerReceivePath, ABacklogsRecordsAreNotAllKeptOnceItIsWorkedOff)
{
    // A backlog the size of the queue's bound (the update thread stalled):
    // the receive threads take records for it, the update thread gives them
    // back as it works the backlog off.
    RakPeer peer;
    std::vector<RNS2RecvStruct*> backlog;
    peer.AllocRNS2RecvStructs(32768, backlog, __FILE__, __LINE__);
    // Half goes back in one call and the other half one by one, so both ways of returning records
    // are held to the same limit.
    peer.DeallocRNS2RecvStructs(backlog.data(), static_cast<unsigned>(backlog.size() / 2));
    for (size_t i = backlog.size() / 2; i < backlog.size(); ++i)
        peer.DeallocRNS2RecvStruct(backlog[i], __FILE__, __LINE__);
    const unsigned kept = peer.GetIdleReceiveRecordCount();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 4096u) << "records kept idle after the backlog";

    // What was kept is used again before anything new is made.
    std::vector<RNS2RecvStruct*> next;
    // Taking exactly as many as were kept must bring the idle count to zero. Returning them
    // restores the same count, as it was within the limit before.
    peer.AllocRNS2RecvStructs(kept, next, __FILE__, __LINE__);
    EXPECT_EQ(peer.GetIdleReceiveRecordCount(), 0u);
    peer.DeallocRNS2RecvStructs(next.data(), static_cast<unsigned>(next.size()));
    EXPECT_EQ(peer.GetIdleReceiveRecordCount(), kept);
}

namespace {

// SenderCache takes the record type as a parameter, so these members are enough. remoteSystemIndex
// must equal the record's position in the array passed to Resolve.
struct FakeRecord {
    bool isActive = true;
    SystemAddress systemAddress;
    std::uint16_t remoteSystemIndex = 0;
};

// Two loopback addresses whose hashes collide.
std::pair<SystemAddress, SystemAddress> CollidingAddresses()
{
    // Keeps the first address seen for each hash. No address is visited twice, so a failed
    // insertion means a different address with the same hash.
    std::unordered_map<unsigned long, SystemAddress> seen;
    for (unsigned host = 1; host < 255; ++host) {
        for (std::uint16_t port = 1024; port < 65000; ++port) {
            const std::string ip = "127.0.0." + std::to_string(host);
            SystemAddress address = Address(ip.c_str(), port);
            auto [it, inserted] = seen.emplace(SystemAddress::ToInteger(address), address);
            if (!inserted)
                return {it->second, address};
        }
    }
    // Without a collision both halves are equal default addresses, which the caller's ASSERT_NE
    // turns into a failure.
    return {};
}

}  // namespace

TEST(SenderCache, AHashCollisionNeverHandsOneClientsDatagramsToAnother)
{
    auto [first, second] = CollidingAddresses();
    ASSERT_NE(first, second);
    ASSERT_EQ(SystemAddress::ToInteger(first), SystemAddress::ToInteger(second));

    FakeRecord records[2];
    records[0].systemAddress = first;
    records[0].remoteSystemIndex = 0;
    // The second slot is empty at first, so the colliding address has no record of its own. The
    // earlier lookup has already put the shared hash into the cache, which is what makes the next
    // one tricky.
    records[1].isActive = false;
    records[1].remoteSystemIndex = 1;
    SenderCache<FakeRecord> cache(2);
    EXPECT_EQ(cache.Resolve(first, records, 2), &records[0]);
    // The colliding sender has no record: it must not get the first one's.
    EXPECT_EQ(cache.Resolve(second, records, 2), nullptr);

    records[1].isActive = true;
    records[1].systemAddress = second;
    // Both senders now share a hash and have records. Asking for one and then the other shows that
    // neither lookup spoils the other's answer.
    EXPECT_EQ(cache.Resolve(second, records, 2), &records[1]);
    EXPECT_EQ(cache.Resolve(first, records, 2), &records[0]);
}

TEST(SenderCache, ASlotTakenOverFromAnotherAddressIsRelearned)
{
    FakeRecord records[1];
    records[0].systemAddress = Address("127.0.0.2", 5000);
    SenderCache<FakeRecord> cache(1);
    EXPECT_EQ(cache.Resolve(records[0].systemAddress, records, 1), &records[0]);

    // The client leaves; another one gets the slot from another address.
    records[0].isActive = false;
    // The address was resolved a moment ago, so a cached entry alone is no proof: the record must
    // still be active and hold the sender's address.
    EXPECT_EQ(cache.Resolve(Address("127.0.0.2", 5000), records, 1), nullptr);
    records[0].isActive = true;
    records[0].systemAddress = Address("127.0.0.3", 6000);
    EXPECT_EQ(cache.Resolve(Address("127.0.0.3", 6000), records, 1), &records[0]);
    EXPECT_EQ(cache.Resolve(Address("127.0.0.2", 5000), records, 1), nullptr);
    // The entry for the departed address doesn't remain beside the new one.
    EXPECT_EQ(cache.Size(), 1u);
}

TEST(SenderCache, ManySendersComingAndGoingAreEachResolvedToTheirOwnRecord)
{
    // Slots change hands many times over, so entries are freed and moved
    // about inside the cache; every datagram must still find the record
    // that has its sender's address now, or none.
    constexpr std::size_t kSlots = 300;
    std::vector<FakeRecord> records(kSlots);
    SenderCache<FakeRecord> cache(kSlots);
    std::uint32_t next = 0;
    auto freshAddress = [&] {
        ++next;
        const std::string ip = "127.0." + std::to_string(1 + next / 60000 % 250) + "." + std::to_string(1 + next % 250);
        return Address(ip.c_str(), static_cast<std::uint16_t>(1024 + next % 60000));
    };
    for (std::size_t i = 0; i < kSlots; ++i) {
        records[i].remoteSystemIndex = static_cast<std::uint16_t>(i);
        records[i].systemAddress = freshAddress();
    }
    std::vector<SystemAddress> gone;
    // A fixed seed makes the run repeat exactly, so a reported round can be reached again. The
    // unsigned product wraps at 32 bits, and the shifts below skip the lowest bits, which repeat
    // soonest in such a generator.
    std::uint32_t random = 12345;
    for (int round = 0; round < 20000; ++round) {
        random = random * 1103515245u + 12345u;
        const std::size_t slot = (random >> 8) % kSlots;
        // True in about one round of eight. The slot may already be empty; its old address then
        // enters gone again, which only makes it likelier to be picked below.
        if ((random >> 4) % 8 == 0) {
            // The slot's client leaves; another takes the slot later.
            gone.push_back(records[slot].systemAddress);
            records[slot].isActive = false;
        } else if (!records[slot].isActive) {
            records[slot].isActive = true;
            records[slot].systemAddress = freshAddress();
        }
        // An emptied slot keeps its old address, so this also looks up a client right after it
        // left and expects null.
        const SystemAddress& sender = records[slot].systemAddress;
        ASSERT_EQ(cache.Resolve(sender, records.data(), kSlots), records[slot].isActive ? &records[slot] : nullptr)
            << "round " << round;
        if (!gone.empty()) {
            // Also asks for a client that left at some earlier time, whose slot may have changed
            // hands since.
            const SystemAddress& old = gone[(random >> 12) % gone.size()];
            FakeRecord* found = cache.Resolve(old, records.data(), kSlots);
            ASSERT_TRUE(found == nullptr || (found->isActive && found->systemAddress == old)) << "round " << round;
        }
    }
    // Far more addresses than slots have passed through, so this holds only if entries of departed
    // clients are freed.
    EXPECT_LE(cache.Size(), kSlots);
}

TEST(PeerAddresses, LocalIPTextsBelongToTheCallingThread)
{
    RakPeer peer;
    const char* mine = peer.GetLocalIP(0);
    const char* theirs = nullptr;
    std::thread other([&] { theirs = peer.GetLocalIP(0); });
    // The join comes before theirs is read, so the two threads never use it at once. The pointer
    // is only compared, never followed, because the text may have ended with its thread.
    other.join();
    EXPECT_NE(mine, theirs);
    EXPECT_TRUE(peer.IsLocalIP("localhost"));
    EXPECT_TRUE(peer.IsLocalIP("127.0.0.1"));
    EXPECT_FALSE(peer.IsLocalIP(""));
    // A machine may report no addresses at all, and then there is nothing to check.
    if (peer.GetNumberOfAddresses() > 0)
        EXPECT_TRUE(peer.IsLocalIP(peer.GetLocalIP(0)));
}

// Peers made back to back (a client with several connections, the load tool's
// bots) fall into the same microsecond: each still gets a GUID of its own, or
// a server answers the second one's request with "already connected".
TEST(PeerIdentity, PeersMadeInTheSameMicrosecondHaveGuidsOfTheirOwn)
{
    constexpr int kPeers = 64;
    std::vector<RakPeer*> peers;
    // Peers are made in a tight loop with no other work in between, so that several can start
    // within one microsecond; all stay alive until the last one exists.
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(RakPeerInterface::GetInstance());
    std::set<std::uint64_t> guids;
    for (RakPeer* peer : peers) {
        guids.insert(peer->GetMyGUID().g);
        RakPeerInterface::DestroyInstance(peer);
    }
    // The set drops duplicates, so it holds 64 entries only if no two peers share a GUID.
    EXPECT_EQ(guids.size(), static_cast<std::size_t>(kPeers));
}

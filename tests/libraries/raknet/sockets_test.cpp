// The transport's UDP sockets on loopback: binding, the receive threads and
// their indexes and how they wait, the minimum-length and trailer filter, and
// both send forms.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TransportTestSupport.h"
#include "raknet/RakNetSocket2.h"
#include "raknet/ReceivePoll.h"

using namespace RakNet;
using transport_test::UdpEndpoint;
using transport_test::WaitFor;

namespace {

struct Received {
    std::vector<char> bytes;
    unsigned threadIndex;
    SystemAddress from;
};

// Keeps every datagram handed over; optionally holds each receive thread
// inside the handler until released, so the next datagram must go to another
// thread.
class CollectingHandler : public RNS2EventHandler {
public:
    explicit CollectingHandler(bool holdThreads = false) : hold_(holdThreads) {}
    ~CollectingHandler() override { Release(); }

    void OnRNS2Recv(RNS2RecvStruct* record, unsigned receiveThreadIndex) override
    {
        // The socket's own bind check and stop wake-ups are not test traffic.
        if (record->systemAddress == record->socket->GetBoundAddress()) {
            delete record;
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        received_.push_back({std::vector<char>(record->data, record->data + record->bytesRead), receiveThreadIndex,
                             record->systemAddress});
        delete record;
        changed_.notify_all();
        if (hold_)
            changed_.wait(lock, [&] { return released_; });
    }
    void OnRNS2RecvBatch(RNS2RecvStruct**, unsigned) override {}
    void DeallocRNS2RecvStruct(RNS2RecvStruct* record, const char*, unsigned) override { delete record; }
    RNS2RecvStruct* AllocRNS2RecvStruct(const char*, unsigned) override { return new RNS2RecvStruct(); }
    void AllocRNS2RecvStructs(unsigned count, std::vector<RNS2RecvStruct*>& out, const char*, unsigned) override
    {
        for (unsigned i = 0; i < count; ++i)
            out.push_back(new RNS2RecvStruct());
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }
    std::vector<Received> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    bool hold_;
    bool released_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

std::unique_ptr<RNS2_Linux> BoundSocket(const char* host, RNS2EventHandler* handler, std::uint16_t port = 0,
                                        bool share = false, int receiveBufferBytes = 0)
{
    auto socket = std::make_unique<RNS2_Linux>();
    RNS2_BerkleyBindParameters parameters;
    parameters.port = port;
    parameters.hostAddress = host;
    parameters.addressFamily = AF_INET;
    parameters.type = SOCK_DGRAM;
    parameters.setBroadcast = 1;
    parameters.eventHandler = handler;
    parameters.sharePort = share;
    parameters.receiveBufferBytes = receiveBufferBytes;
    EXPECT_EQ(socket->Bind(&parameters, __FILE__, __LINE__), BR_SUCCESS);
    socket->SetRecvEventHandler(handler);
    return socket;
}

void Stop(RNS2_Linux& socket)
{
    socket.SignalStopRecvFromLoop();
    socket.BlockOnStopRecvFromLoop();
    EXPECT_EQ(socket.GetRunningRecvThreadCount(), 0u);
}

// The threads of this process, by their kernel ids.
std::set<int> ThreadIds()
{
    std::set<int> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.')
                ids.insert(std::stoi(entry->d_name));
        }
        closedir(tasks);
    }
    return ids;
}

// Whether the thread sleeps in the kernel inside a receive call (not
// running, not polling, not waiting on a lock).
bool AsleepInReceive(int thread)
{
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream statFile(task + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || stat[nameEnd + 2] != 'S')
        return false;
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    syscallFile >> number;
    return number == SYS_recvmmsg;
}

// Three datagrams of different lengths to one address, as one batch.
struct ThreeDatagrams {
    explicit ThreeDatagrams(const SystemAddress& to)
    {
        for (int i = 0; i < 3; ++i) {
            batch[i].data = parts[i];
            batch[i].length = static_cast<int>(std::strlen(parts[i]));
            batch[i].systemAddress = to;
        }
    }
    char a[6] = "first", b[7] = "second", c[6] = "third";
    char* parts[3] = {a, b, c};
    RNS2_SendParameters batch[3];
};

std::vector<char> WithTrailer(size_t length, std::uint32_t minimum, std::int32_t realLength)
{
    // A datagram too short for the whole trailer keeps what fits of it.
    std::vector<char> bytes(std::max<size_t>(length, minimum + kDatagramTrailerBytes), 'x');
    std::memcpy(bytes.data() + minimum, kDatagramTrailerMarker, kDatagramTrailerMarkerBytes);
    for (int i = 0; i < 4; ++i)
        bytes[minimum + kDatagramTrailerMarkerBytes + i] =
            static_cast<char>((static_cast<std::uint32_t>(realLength) >> (8 * i)) & 0xFF);
    bytes.resize(length);
    return bytes;
}

}  // namespace

TEST(Sockets, BindingToAnyAddressRecordsLoopbackAndTheChosenPort)
{
    CollectingHandler handler;
    auto socket = BoundSocket("", &handler);
    EXPECT_STREQ(socket->GetBoundAddress().ToString(false), "127.0.0.1");
    EXPECT_NE(socket->GetBoundAddress().GetPort(), 0);
    EXPECT_NE(socket->GetSocket(), -1);
}

TEST(Sockets, ASecondSocketCannotTakeABoundPortUnlessBothAskToShare)
{
    CollectingHandler handler;
    auto first = BoundSocket("127.0.0.1", &handler);
    RNS2_Linux second;
    RNS2_BerkleyBindParameters parameters;
    parameters.port = first->GetBoundAddress().GetPort();
    parameters.hostAddress = "127.0.0.1";
    parameters.addressFamily = AF_INET;
    parameters.type = SOCK_DGRAM;
    EXPECT_EQ(second.Bind(&parameters, __FILE__, __LINE__), BR_FAILED_TO_BIND_SOCKET);
    EXPECT_EQ(second.GetSocket(), -1);

    auto sharedA = BoundSocket("127.0.0.1", &handler, 0, true);
    auto sharedB = BoundSocket("127.0.0.1", &handler, sharedA->GetBoundAddress().GetPort(), true);
    EXPECT_EQ(sharedB->GetBoundAddress().GetPort(), sharedA->GetBoundAddress().GetPort());
}

TEST(Sockets, MinimumLengthAndTrailerDecideWhatReachesTheHandler)
{
    struct Case {
        std::uint32_t minimum;
        std::vector<char> datagram;
        int expected;  // bytesRead, or -1 when dropped
    };
    const std::vector<Case> cases = {
        {0, {}, -1},
        {0, {'a'}, 1},
        {100, std::vector<char>(100, 'x'), -1},
        {100, std::vector<char>(101, 'x'), 101},
        {100, WithTrailer(125, 100, 37), 37},
        {100, WithTrailer(125, 100, 200), 125},
        {100, WithTrailer(119, 100, 37), 119},
        {100, WithTrailer(125, 100, -5), -1},
        {0, std::vector<char>(1600, 'x'), 1492},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum " << c.minimum << ", " << c.datagram.size() << " bytes");
        CollectingHandler handler;
        auto socket = BoundSocket("127.0.0.1", &handler);
        socket->SetMinimumDatagramLength(c.minimum);
        ASSERT_EQ(socket->CreateRecvPollingThread(0), 0);
        UdpEndpoint client;
        client.SendTo(socket->GetBoundAddress(), c.datagram);
        // One receive thread keeps arrival order: once the marker arrived,
        // the datagram before it was handled.
        const std::vector<char> marker(c.minimum + 7, 'M');
        client.SendTo(socket->GetBoundAddress(), marker);
        ASSERT_TRUE(WaitFor([&] {
            auto got = handler.Snapshot();
            return !got.empty() && got.back().bytes == marker;
        }));
        auto got = handler.Snapshot();
        if (c.expected < 0) {
            EXPECT_EQ(got.size(), 1u);
        } else {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].bytes.size(), static_cast<size_t>(c.expected));
            EXPECT_EQ(got[0].from.GetPort(), client.Port());
            EXPECT_STREQ(got[0].from.ToString(false), "127.0.0.2");
            EXPECT_EQ(got[0].from.systemIndex, 0xFFFF);
        }
        Stop(*socket);
    }
}

// What arrives while the receive threads are off the processor (a burst of
// joins on a busy host) waits in the kernel up to the socket's receive
// buffer, sized for the peer's slots; here no receive thread runs at all until
// everything was sent: 12 MB of datagrams, three times what the socket's
// default held.
TEST(Sockets, ASocketSizedForManyConnectionsKeepsWhatArrivesBeforeItIsRead)
{
    constexpr int kWanted = 16 << 20;
    constexpr int kDatagrams = 12000;
    CollectingHandler handler;
    auto socket = BoundSocket("127.0.0.1", &handler, 0, false, kWanted);
    int granted = 0;
    socklen_t length = sizeof(granted);
    ASSERT_EQ(getsockopt(socket->GetSocket(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
    // The kernel reports twice what was set; a process that may not exceed
    // the system's cap (net.core.rmem_max) gets that cap instead.
    if (granted < 2 * kWanted)
        GTEST_SKIP() << "the system grants " << granted << " bytes of receive buffer";
    UdpEndpoint client;
    const std::vector<char> datagram(1000, 'x');
    for (int i = 0; i < kDatagrams; ++i)
        client.SendTo(socket->GetBoundAddress(), datagram);
    ASSERT_EQ(socket->CreateRecvPollingThread(0), 0);
    EXPECT_TRUE(WaitFor([&] { return handler.Count() >= kDatagrams; })) << handler.Count();
    Stop(*socket);
    EXPECT_EQ(handler.Count(), static_cast<size_t>(kDatagrams));
}

TEST(Sockets, ReceiveThreadsOfTwoSocketsGetConsecutiveIndexes)
{
    CollectingHandler handler(true);
    auto first = BoundSocket("127.0.0.1", &handler);
    auto second = BoundSocket("127.0.0.1", &handler);
    first->SetUserConnectionSocketIndex(0);
    second->SetUserConnectionSocketIndex(1);
    first->SetRecvThreadCount(3);
    second->SetRecvThreadCount(3);
    ASSERT_EQ(first->CreateRecvPollingThread(0), 0);
    ASSERT_EQ(second->CreateRecvPollingThread(0), 0);

    UdpEndpoint client;
    // Each datagram parks the thread that took it, so the next one is taken
    // by another thread of the same socket.
    for (RNS2_Linux* socket : {first.get(), second.get()}) {
        for (int i = 0; i < 3; ++i) {
            const size_t before = handler.Count();
            client.SendTo(socket->GetBoundAddress(), {'p', static_cast<char>(i)});
            ASSERT_TRUE(WaitFor([&] { return handler.Count() == before + 1; }));
        }
    }
    std::set<unsigned> onFirst;
    std::set<unsigned> onSecond;
    for (const Received& r : handler.Snapshot())
        (r.threadIndex < 3 ? onFirst : onSecond).insert(r.threadIndex);
    EXPECT_EQ(onFirst, (std::set<unsigned>{0, 1, 2}));
    EXPECT_EQ(onSecond, (std::set<unsigned>{3, 4, 5}));

    handler.Release();
    Stop(*first);
    Stop(*second);
}

TEST(Sockets, ThreadIndexesWrapWithinSixteen)
{
    EXPECT_EQ(RNS2_Berkley::ReceiveThreadIndex(3, 0, 2), 2u);
    EXPECT_EQ(RNS2_Berkley::ReceiveThreadIndex(3, 1, 0), 3u);
    EXPECT_EQ(RNS2_Berkley::ReceiveThreadIndex(8, 1, 7), 15u);
}

TEST(Sockets, SendAndSendBatchDeliverInOrder)
{
    CollectingHandler handler;
    auto socket = BoundSocket("127.0.0.1", &handler);
    UdpEndpoint client;
    const SystemAddress to = transport_test::Address("127.0.0.2", client.Port());

    char one[] = "single";
    RNS2_SendParameters single;
    single.data = one;
    single.length = 6;
    single.systemAddress = to;
    EXPECT_EQ(socket->Send(&single, __FILE__, __LINE__), 6);
    EXPECT_EQ(client.Receive(), std::vector<char>(one, one + 6));

    ThreeDatagrams three(to);
    EXPECT_EQ(socket->SendBatch(three.batch, 3, __FILE__, __LINE__), 3);
    for (char* part : three.parts)
        EXPECT_EQ(client.Receive(), std::vector<char>(part, part + std::strlen(part)));
}

// The owner's statistics: what went out is counted by the send call that
// sent it, what came in by the receive call that took it.
TEST(Sockets, ASocketCountsItsDatagramsBytesAndCallsEachWay)
{
    CollectingHandler handler;
    auto socket = BoundSocket("127.0.0.1", &handler);
    ASSERT_EQ(socket->CreateRecvPollingThread(0), 0);
    UdpEndpoint client;
    const SystemAddress to = transport_test::Address("127.0.0.2", client.Port());

    char one[] = "single";
    RNS2_SendParameters single;
    single.data = one;
    single.length = 6;
    single.systemAddress = to;
    ASSERT_EQ(socket->Send(&single, __FILE__, __LINE__), 6);
    ThreeDatagrams three(to);
    ASSERT_EQ(socket->SendBatch(three.batch, 3, __FILE__, __LINE__), 3);
    SocketTraffic traffic = socket->Traffic();
    EXPECT_EQ(traffic.datagramsOut, 4u);
    EXPECT_EQ(traffic.bytesOut, 6u + 5u + 6u + 5u);
    EXPECT_EQ(traffic.sendCalls, 2u);
    EXPECT_EQ(traffic.acknowledgementsOut, 0u);  // only the peer knows a datagram's kind

    // Binding sent the socket a 4-byte probe to itself; it is taken first.
    ASSERT_TRUE(WaitFor([&] { return socket->Traffic().datagramsIn == 1; }));
    const SocketTraffic before = socket->Traffic();
    EXPECT_EQ(before.bytesIn, 4u);
    for (int i = 1; i <= 3; ++i)
        client.SendTo(socket->GetBoundAddress(), std::vector<char>(static_cast<size_t>(100 * i), 'x'));
    ASSERT_TRUE(WaitFor([&] { return handler.Count() == 3; }));
    traffic = socket->Traffic();
    EXPECT_EQ(traffic.datagramsIn - before.datagramsIn, 3u);
    EXPECT_EQ(traffic.bytesIn - before.bytesIn, 600u);
    EXPECT_GE(traffic.receiveCalls - before.receiveCalls, 1u);
    EXPECT_LE(traffic.receiveCalls - before.receiveCalls, 3u);
    Stop(*socket);
}

// While datagrams come in quick turns a receive thread may look at its
// socket again before it blocks; once they stop it sleeps in its receive
// call (an idle server costs no processor), and every datagram reaches the
// handler once, whole and in order, however the thread took it.
TEST(Sockets, AReceiveThreadTakesBurstsInOrderAndSleepsOnceTheyStop)
{
    struct Case {
        const char* name;
        int bursts;
        int perBurst;
        bool sleepBetween;  // let the thread fall asleep before each burst
    };
    const Case cases[] = {
        {"single datagrams in quick turns", 300, 1, false},
        {"bursts longer than one receive call", 3, 700, false},
        {"bursts that each wake a sleeping thread", 6, 25, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectingHandler handler;
        auto socket = BoundSocket("127.0.0.1", &handler);
        const std::set<int> before = ThreadIds();
        ASSERT_EQ(socket->CreateRecvPollingThread(0), 0);
        int receiver = -1;
        ASSERT_TRUE(WaitFor([&] {
            for (int id : ThreadIds())
                if (before.count(id) == 0)
                    receiver = id;
            return receiver != -1;
        }));

        UdpEndpoint client;
        std::uint32_t sent = 0;
        for (int burst = 0; burst < c.bursts; ++burst) {
            if (c.sleepBetween) {
                ASSERT_TRUE(WaitFor([&] { return AsleepInReceive(receiver); }));
            }
            for (int i = 0; i < c.perBurst; ++i, ++sent) {
                std::vector<char> datagram(8 + sent % 64, static_cast<char>(sent));
                std::memcpy(datagram.data(), &sent, sizeof(sent));
                client.SendTo(socket->GetBoundAddress(), datagram);
            }
            ASSERT_TRUE(WaitFor([&] { return handler.Count() == sent; })) << handler.Count() << " of " << sent;
        }
        EXPECT_TRUE(WaitFor([&] { return AsleepInReceive(receiver); })) << "the receive thread never slept";

        const std::vector<Received> received = handler.Snapshot();
        ASSERT_EQ(received.size(), sent);
        for (std::uint32_t n = 0; n < sent; ++n) {
            std::vector<char> expected(8 + n % 64, static_cast<char>(n));
            std::memcpy(expected.data(), &n, sizeof(n));
            ASSERT_EQ(received[n].bytes, expected) << "datagram " << n;
        }
        Stop(*socket);
    }
}

// When the receive thread polls before blocking: only while it takes quick
// turns with one peer (each of the last two receive calls took datagrams of
// that one sender only, and the last wait was quick), for the poll bound,
// and never with a bound of 0.
TEST(Sockets, AReceiveThreadPollsOnlyWhileItTakesQuickTurnsWithOnePeer)
{
    struct Wait {
        std::uint64_t us;
        std::uint64_t sender;  // 0: several senders, or nothing taken
    };
    struct Case {
        const char* name;
        std::uint64_t pollUs;
        std::vector<Wait> waits;
        std::uint64_t pollsFor;  // how long the next wait polls
    };
    const Case cases[] = {
        {"a thread that never waited blocks at once", 50, {}, 0},
        {"quick turns with one peer", 50, {{30, 7}, {30, 7}}, 50},
        {"a wait of a whole quick turn is still quick", 50, {{30, 7}, {100, 7}}, 50},
        {"one quick wait is not yet a turn", 50, {{30, 7}}, 0},
        {"after a longer wait it blocks at once", 50, {{30, 7}, {101, 7}}, 0},
        {"one long wait ends a run of quick turns", 50, {{10, 7}, {20, 7}, {5000, 7}}, 0},
        {"a quick turn after a long wait starts polling again", 50, {{5000, 7}, {40, 7}}, 50},
        {"quick waits for another peer each time", 50, {{30, 7}, {30, 8}, {30, 7}}, 0},
        {"a call that took datagrams of several peers", 50, {{30, 7}, {30, 0}}, 0},
        {"several peers, then turns with one again", 50, {{30, 0}, {30, 7}, {30, 7}}, 50},
        {"a bound of 0 never polls", 0, {{0, 7}, {1, 7}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivePoll poll(c.pollUs, 2 * c.pollUs);
        std::uint64_t now = 1000;
        for (const Wait& wait : c.waits) {
            poll.Waited(now, now + wait.us, wait.sender);
            now += wait.us + 7;
        }
        EXPECT_EQ(poll.PollUntil(now) - now, c.pollsFor);
    }
}

// Once a connection has carried some traffic, carrying more takes nothing from
// the general heap: streams, commands, message records, payloads and packets
// all come back to the peer's pools. The program counts every heap block
// taken in the process (it stands in for malloc) while a client and a server
// on 127.0.0.1 echo messages one at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libraries/raknet/TransportTestSupport.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/RakPeer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZAVO_HEAP_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZAVO_HEAP_COUNTED 0
#endif
#endif
#ifndef ZAVO_HEAP_COUNTED
#define ZAVO_HEAP_COUNTED 1
#endif

namespace {
std::atomic<std::uint64_t> heapBlocksTaken{0};
}  // namespace

#if ZAVO_HEAP_COUNTED
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size)
{
    heapBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    heapBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size)
{
    heapBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}
#endif

namespace {

using transport_test::ConnectLoopbackPair;
using transport_test::WaitFor;

constexpr unsigned char kEchoId = ID_USER_PACKET_ENUM + 1;

struct Workload {
    const char* name;
    PacketReliability reliability;
    int bytes;
};

class SteadyStateAllocations : public testing::TestWithParam<Workload> {};

// One message from the client, echoed by the server, received by the client.
bool RoundTrip(RakNet::RakPeer& server, RakNet::RakPeer& client, const RakNet::SystemAddress& serverAddress,
               const Workload& work, std::uint32_t serial)
{
    unsigned char message[2000] = {kEchoId};
    std::memcpy(message + 1, &serial, sizeof(serial));
    if (client.Send(reinterpret_cast<const char*>(message), work.bytes, HIGH_PRIORITY, work.reliability, 1,
                    RakNet::AddressOrGUID(serverAddress), false) == 0)
        return false;
    bool echoed = false;
    bool back = false;
    const bool done = WaitFor([&] {
        if (!echoed) {
            if (RakNet::Packet* packet = server.Receive()) {
                if (packet->data[0] == kEchoId) {
                    server.Send(reinterpret_cast<const char*>(packet->data), static_cast<int>(packet->length),
                                HIGH_PRIORITY, work.reliability, 1, RakNet::AddressOrGUID(packet->systemAddress),
                                false);
                    echoed = true;
                }
                server.DeallocatePacket(packet);
            }
        }
        while (RakNet::Packet* packet = client.Receive()) {
            std::uint32_t echoedSerial = 0;
            if (packet->data[0] == kEchoId && packet->length == static_cast<unsigned>(work.bytes)) {
                std::memcpy(&echoedSerial, packet->data + 1, sizeof(echoedSerial));
                back = back || echoedSerial == serial;
            }
            client.DeallocatePacket(packet);
        }
        return back;
    });
    return done;
}

TEST_P(SteadyStateAllocations, EchoedMessagesTakeNoHeapBlocksAfterWarmUp)
{
    if (!ZAVO_HEAP_COUNTED)
        GTEST_SKIP() << "the sanitizer owns malloc in this build";
    const Workload work = GetParam();
    RakNet::RakPeer server;
    RakNet::RakPeer client;
    ASSERT_NE(ConnectLoopbackPair(server, client), RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    const RakNet::SystemAddress serverAddress = transport_test::Address(
        "127.0.0.1", server.GetSocketList()[0]->GetBoundAddress().GetPort());

    std::uint32_t serial = 0;
    // Queues and pools grow to what the traffic needs, then stop: warm up
    // until a whole round takes no block (or give up after many rounds).
    constexpr int kRound = 200;
    std::uint64_t lastRound = 1;
    for (int round = 0; round < 20 && lastRound != 0; ++round) {
        const std::uint64_t before = heapBlocksTaken.load();
        for (int i = 0; i < kRound; ++i)
            ASSERT_TRUE(RoundTrip(server, client, serverAddress, work, ++serial)) << "message " << serial;
        lastRound = heapBlocksTaken.load() - before;
    }

    constexpr int kMeasured = 1000;
    const std::uint64_t before = heapBlocksTaken.load();
    for (int i = 0; i < kMeasured; ++i)
        ASSERT_TRUE(RoundTrip(server, client, serverAddress, work, ++serial)) << "message " << serial;
    const std::uint64_t taken = heapBlocksTaken.load() - before;
    // A queue, a pool or a receive buffer may still find a new high-water
    // mark when the machine stalls a thread (a resend, a burst of datagrams);
    // each grows by doubling, so that is a few blocks. A block per message
    // or per datagram shows as thousands.
    EXPECT_LE(taken, kMeasured / 20u) << taken << " heap blocks for " << kMeasured << " echoed " << work.name
                                      << " messages";
}

INSTANTIATE_TEST_SUITE_P(Messages, SteadyStateAllocations,
                         testing::Values(Workload{"ReliableOrdered100", RELIABLE_ORDERED, 100},
                                         Workload{"UnreliableSequenced100", UNRELIABLE_SEQUENCED, 100},
                                         Workload{"Reliable1000", RELIABLE, 1000}),
                         [](const testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

}  // namespace

// The process-wide send-thread pool: chains are protected block by block and
// leave with one system call; failed blocks are dropped; workers own
// distinct cipher indexes and live as long as some peer holds a reference.

#include <gtest/gtest.h>

#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"
#include "raknet/DatagramProtection.h"
#include "raknet/SendToThread.h"

using namespace RakNet;
using transport_test::WaitFor;
using Block = SendToThread::SendToThreadBlock;

namespace {

// Records how the pool used it instead of touching the network.
class RecordingSocket : public RakNetSocket2 {
public:
    struct Call {
        bool batch;
        std::vector<std::string> datagrams;
    };

    RNS2SendResult Send(RNS2_SendParameters* p, const char*, unsigned) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({false, {std::string(p->data, p->length)}});
        return p->length;
    }
    RNS2SendResult SendBatch(RNS2_SendParameters* p, unsigned count, const char*, unsigned) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Call call{true, {}};
        for (unsigned i = 0; i < count; ++i)
            call.datagrams.emplace_back(p[i].data, p[i].length);
        calls_.push_back(call);
        return static_cast<int>(count);
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Remembers the cipher index of every protection; optionally keeps each
// caller inside until `parties` threads are in at once.
class ObservingProtection : public DatagramProtection {
public:
    explicit ObservingProtection(unsigned parties = 0) : parties_(parties) {}

    bool Protect(std::uint8_t*, int capacity, int* length, int cipherIndex) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        indexes_.insert(cipherIndex);
        policies_.insert(sched_getscheduler(0));
        if (parties_ > 0) {
            ++inside_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return inside_ >= parties_ || released_; });
        }
        return *length + kDatagramProtectionOverhead <= capacity;
    }
    bool Unprotect(std::uint8_t*, int*, int) override { return true; }

    // The scheduling policies of the threads that protected.
    std::set<int> Policies()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return policies_;
    }
    std::set<int> Indexes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return indexes_;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    unsigned parties_;
    unsigned inside_ = 0;
    bool released_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> indexes_;
    std::set<int> policies_;
};

Block* MakeBlock(RakNetSocket2* socket, const std::string& payload, DatagramProtection* protection = nullptr)
{
    Block* block = SendToThread::AllocateBlock();
    EXPECT_EQ(block->encryption, nullptr);
    EXPECT_EQ(block->next, nullptr);
    block->s = socket;
    block->systemAddress = transport_test::Address("127.0.0.2", 5000);
    std::memcpy(block->dataToSend, payload.data(), payload.size());
    block->dataWriteOffset = static_cast<std::uint16_t>(payload.size());
    block->encryption = protection;
    return block;
}

Block* Chain(std::initializer_list<Block*> blocks)
{
    SendChain chain;
    for (Block* block : blocks)
        chain.Append(block);
    return chain.Take();
}

// Keeps the block store alive across a test without starting workers twice.
class SendThreadsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SendToThread::AddRef(1)); }
    void TearDown() override { SendToThread::Deref(); }
};

}  // namespace

TEST_F(SendThreadsTest, AChainWhoseMiddleBlockFailsProtectionLeavesAsOneBatchOfTwo)
{
    RecordingSocket socket;
    PassThroughProtection protection;
    const size_t freeBefore = SendToThread::FreeBlockCount();
    // The middle block has no room left for the protection overhead.
    Block* chain = Chain({MakeBlock(&socket, "first", &protection),
                          MakeBlock(&socket, std::string(kMaximumDatagramBytes - 5, 'm'), &protection),
                          MakeBlock(&socket, "third", &protection)});
    SendToThread::ProtectAndSend(chain, 0);

    auto calls = socket.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].batch);
    EXPECT_EQ(calls[0].datagrams, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(SendToThread::FreeBlockCount(), freeBefore + 3);
}

TEST_F(SendThreadsTest, ASingleBlockIsSentWithSend)
{
    RecordingSocket socket;
    SendToThread::ProtectAndSend(MakeBlock(&socket, "alone"), 0);
    auto calls = socket.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].batch);
    EXPECT_EQ(calls[0].datagrams[0], "alone");
}

TEST_F(SendThreadsTest, ChainsLongerThanABatchAreSplitInOrder)
{
    RecordingSocket socket;
    SendChain chain;
    for (int i = 0; i < 70; ++i)
        chain.Append(MakeBlock(&socket, std::to_string(i)));
    SendToThread::ProtectAndSend(chain.Take(), 0);
    auto calls = socket.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].datagrams.size(), 64u);
    EXPECT_EQ(calls[1].datagrams.size(), 6u);
    EXPECT_EQ(calls[1].datagrams.back(), "69");
}

TEST_F(SendThreadsTest, QueuedChainsAreSentByTheWorkers)
{
    RecordingSocket socket;
    for (int i = 0; i < 5; ++i)
        SendToThread::ProcessBlock(Chain({MakeBlock(&socket, "a" + std::to_string(i)),
                                          MakeBlock(&socket, "b" + std::to_string(i))}));
    ASSERT_TRUE(WaitFor([&] { return socket.Calls().size() == 5; }));
    SendToThread::WaitUntilIdle(&socket);
    EXPECT_EQ(socket.QueuedSendChains(), 0u);
    for (const auto& call : socket.Calls())
        EXPECT_TRUE(call.batch);
}

TEST_F(SendThreadsTest, AShortChainIsSentByItsMakerALongOneByAWorker)
{
    // Waking a worker for a few datagrams costs more than sending them: the
    // thread that made a short chain sends it before the call returns, with
    // its own cipher index; a long one goes to a worker and its index.
    const struct {
        const char* name;
        unsigned blocks;
        bool sentByMaker;
    } cases[] = {
        {"one block", 1, true},
        {"the longest short chain", SendToThread::kSendHereBlocks, true},
        {"one block more", SendToThread::kSendHereBlocks + 1, false},
    };
    constexpr int kMakerCipherIndex = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSocket socket;
        ObservingProtection protection;
        SendChain chain;
        for (unsigned i = 0; i < c.blocks; ++i)
            chain.Append(MakeBlock(&socket, std::to_string(i), &protection));
        SendToThread::SendOrHandOver(chain.Take(), c.blocks, kMakerCipherIndex);
        if (c.sentByMaker) {
            EXPECT_EQ(socket.Calls().size(), 1u) << "sent before the call returned";
        }
        ASSERT_TRUE(WaitFor([&] { return socket.Calls().size() == 1; }));
        SendToThread::WaitUntilIdle(&socket);
        EXPECT_EQ(socket.Calls()[0].datagrams.size(), c.blocks);
        EXPECT_EQ(protection.Indexes(),
                  (std::set<int>{c.sentByMaker ? kMakerCipherIndex : SendToThread::kFirstWorkerCipherIndex}));
    }
}

TEST_F(SendThreadsTest, AShortChainDoesNotOvertakeAChainOfItsSocketWaitingForTheWorkers)
{
    // The first chain is held inside its protection by the one worker; a
    // short chain of the same socket made meanwhile must leave after it (a
    // datagram sent ahead of earlier ones reads as a gap, and the receiver
    // asks again for what is only late).
    RecordingSocket socket;
    ObservingProtection held(1000);
    SendChain first;
    for (unsigned i = 0; i <= SendToThread::kSendHereBlocks; ++i)
        first.Append(MakeBlock(&socket, "first" + std::to_string(i), &held));
    SendToThread::SendOrHandOver(first.Take(), SendToThread::kSendHereBlocks + 1, 1);
    ASSERT_TRUE(WaitFor([&] { return !held.Indexes().empty(); })) << "a worker took the first chain";
    SendToThread::SendOrHandOver(Chain({MakeBlock(&socket, "second")}), 1, 1);
    EXPECT_TRUE(socket.Calls().empty()) << "the short chain did not leave ahead";
    held.Release();
    ASSERT_TRUE(WaitFor([&] { return socket.Calls().size() == 2; }));
    SendToThread::WaitUntilIdle(&socket);
    const auto calls = socket.Calls();
    EXPECT_EQ(calls[0].datagrams.front(), "first0");
    EXPECT_EQ(calls[1].datagrams, (std::vector<std::string>{"second"}));
}

TEST(SendThreadPool, FourWorkersUseCipherIndexesOfTheirOwnAboveTheCycleThreads)
{
    ASSERT_TRUE(SendToThread::AddRef(4));
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 4);
    RecordingSocket socket;
    // Every worker that takes a chain waits inside the protection until all
    // four are there, so four different workers must have taken one each.
    ObservingProtection protection(4);
    for (int i = 0; i < 4; ++i)
        SendToThread::ProcessBlock(MakeBlock(&socket, "x", &protection));
    ASSERT_TRUE(WaitFor([&] { return socket.Calls().size() == 4; }));
    constexpr int first = SendToThread::kFirstWorkerCipherIndex;
    EXPECT_EQ(protection.Indexes(), (std::set<int>{first, first + 1, first + 2, first + 3}));
    EXPECT_EQ(protection.Policies(), (std::set<int>{SCHED_BATCH}))
        << "a woken worker leaves the core to the thread that handed it the chain";
    SendToThread::Deref();
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 0);
}

TEST(SendThreadPool, WorkersAreCappedAtTheNumberOfCipherInstances)
{
    // Sixteen workers, as many as the server's setting allows, each with a
    // cipher instance of its own beside the update cycle's threads.
    ASSERT_TRUE(SendToThread::AddRef(40));
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 16);
    EXPECT_EQ(SendToThread::kFirstWorkerCipherIndex + SendToThread::kMaximumWorkers, kCipherIndexCount);
    SendToThread::Deref();
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 0);
}

TEST(SendThreadPool, TwoReferencesShareOnePoolThatStopsWithTheLast)
{
    ASSERT_TRUE(SendToThread::AddRef(2));
    ASSERT_TRUE(SendToThread::AddRef(5));
    EXPECT_EQ(SendToThread::RefCount(), 2);
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 2);
    SendToThread::Deref();
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 2);
    SendToThread::Deref();
    EXPECT_EQ(SendToThread::RunningWorkerCount(), 0);
    SendToThread::Deref();  // without a reference: nothing
    EXPECT_EQ(SendToThread::RefCount(), 0);
}

TEST(SendThreadPool, WithoutWorkersAChainIsSentByTheCaller)
{
    ASSERT_EQ(SendToThread::RefCount(), 0);
    RecordingSocket socket;
    SendToThread::ProcessBlock(Chain({MakeBlock(&socket, "one"), MakeBlock(&socket, "two")}));
    auto calls = socket.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].datagrams, (std::vector<std::string>{"one", "two"}));
}

TEST(SendThreadPool, WithoutWorkersALongChainIsProtectedWithItsMakersCipherIndex)
{
    // A shard that hands over a long chain while no worker runs sends it
    // itself, so it must use its own cipher instance: index 0 belongs to the
    // first shard, which may be protecting at the same moment.
    ASSERT_EQ(SendToThread::RefCount(), 0);
    RecordingSocket socket;
    ObservingProtection protection;
    constexpr int kShardCipherIndex = 2;
    constexpr unsigned kBlocks = SendToThread::kSendHereBlocks + 1;
    SendChain chain;
    for (unsigned i = 0; i < kBlocks; ++i)
        chain.Append(MakeBlock(&socket, std::to_string(i), &protection));
    SendToThread::SendOrHandOver(chain.Take(), kBlocks, kShardCipherIndex);
    auto calls = socket.Calls();
    ASSERT_EQ(calls.size(), 1u) << "sent before the call returned";
    EXPECT_EQ(calls[0].datagrams.size(), kBlocks);
    EXPECT_EQ(protection.Indexes(), (std::set<int>{kShardCipherIndex}));
}

#include "raknet/SendToThread.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "raknet/DatagramHeaderFormat.h"
#include "raknet/DatagramProtection.h"
#include "raknet/RakSleep.h"
#include "raknet/RakThread.h"
#include "raknet/RecordPool.h"
#include "raknet/RingBuffer.h"
#include "raknet/SignaledEvent.h"
#include "raknet/SpinLock.h"

namespace RakNet {

namespace {

using Block = SendToThread::SendToThreadBlock;

constexpr std::size_t kBlockPageBytes = 16384;
constexpr unsigned kWorkerWaitMs = 1000;
constexpr unsigned kStartPollMs = 50;
constexpr std::size_t kQueueKeepCapacity = 32;

// Blocks are recycled through a free queue; the paged store only grows while
// the pool runs and is freed when the last reference goes.
class BlockStore {
public:
    Block* Allocate()
    {
        {
            std::lock_guard<SpinLock> guard(freeLock_);
            if (!free_.empty()) {
                Block* block = free_.back();
                free_.pop_back();
                return Cleared(block);
            }
        }
        Block* block;
        {
            std::lock_guard<SpinLock> guard(poolLock_);
            block = pool_.Allocate();
        }
        block->systemAddress = SystemAddress();
        return Cleared(block);
    }

    void Release(Block* block)
    {
        std::lock_guard<SpinLock> guard(freeLock_);
        free_.push_back(block);
    }

    void ReleaseAll(Block* const* blocks, unsigned count)
    {
        std::lock_guard<SpinLock> guard(freeLock_);
        for (unsigned i = 0; i < count; ++i)
            free_.push_back(blocks[i]);
    }

    void ReleaseChain(Block* chain)
    {
        std::lock_guard<SpinLock> guard(freeLock_);
        while (chain != nullptr) {
            Block* next = chain->next;
            free_.push_back(chain);
            chain = next;
        }
    }

    std::size_t FreeCount()
    {
        std::lock_guard<SpinLock> guard(freeLock_);
        return free_.size();
    }

    // Gives every page back once no block is out any more.
    void Free()
    {
        std::lock_guard<SpinLock> freeGuard(freeLock_);
        std::lock_guard<SpinLock> poolGuard(poolLock_);
        for (Block* block : free_)
            pool_.Release(block);
        free_.clear();
        free_.shrink_to_fit();
        if (pool_.InUse() == 0)
            pool_.Clear();
    }

private:
    static Block* Cleared(Block* block)
    {
        block->encryption = nullptr;
        block->next = nullptr;
        return block;
    }

    SpinLock poolLock_;
    RecordPool<Block> pool_{kBlockPageBytes};
    SpinLock freeLock_;
    // Last released, first reused: the block taken next is the one most
    // likely still in the cache.
    std::vector<Block*> free_;
};

// Workers waiting for chains. Each worker's index is its cipher index.
class WorkerPool {
public:
    ~WorkerPool()
    {
        Stop();
        DropQueued();
    }

    bool Start(int count)
    {
        {
            std::lock_guard<SpinLock> guard(runLock_);
            if (runThreads_)
                return false;
            event_.InitEvent();
            runThreads_ = true;
        }
        numThreadsWorking_.store(0);
        for (int i = 0; i < count; ++i) {
            if (RakThread::Create(&WorkerPool::WorkerThread, this, 0) != 0) {
                // Every thread started so far counts itself in; wait for
                // them so the stop below sees them all.
                WaitForRunning(i);
                Stop();
                return false;
            }
        }
        WaitForRunning(count);
        return true;
    }

    // Workers end within their wait time after the stop request.
    void Stop()
    {
        {
            std::lock_guard<SpinLock> guard(runLock_);
            if (!runThreads_)
                return;
            runThreads_ = false;
        }
        while (Running() > 0) {
            event_.SetEvent();
            RakSleep(kStartPollMs);
        }
        event_.CloseEvent();
    }

    // False when no worker runs to take the chain.
    bool Queue(Block* chain)
    {
        {
            std::lock_guard<SpinLock> guard(runLock_);
            if (!runThreads_)
                return false;
            std::lock_guard<SpinLock> inputGuard(inputLock_);
            chain->s->AddQueuedSendChain();
            input_.Push(chain);
        }
        event_.SetEvent();
        return true;
    }

    void DropQueued()
    {
        std::lock_guard<SpinLock> guard(inputLock_);
        while (!input_.IsEmpty()) {
            Block* chain = input_.Pop();
            RakNetSocket2* socket = chain->s;
            Store().ReleaseChain(chain);
            socket->RemoveQueuedSendChain();
        }
        if (input_.Capacity() > kQueueKeepCapacity)
            input_.Release();
    }

    int Running()
    {
        std::lock_guard<SpinLock> guard(runningLock_);
        return numThreadsRunning_;
    }

    static BlockStore& Store();

private:
    void WaitForRunning(int count)
    {
        while (Running() < count)
            RakSleep(kStartPollMs);
    }

    bool RunThreads()
    {
        std::lock_guard<SpinLock> guard(runLock_);
        return runThreads_;
    }

    Block* TakeChain()
    {
        std::lock_guard<SpinLock> guard(inputLock_);
        return input_.IsEmpty() ? nullptr : input_.Pop();
    }

    static void* WorkerThread(void* argument)
    {
        static_cast<WorkerPool*>(argument)->Work();
        return nullptr;
    }

    void Work()
    {
        // Whoever hands over a chain goes on with its cycle.
        RakThread::WakeWithoutPreempting();
        int index;
        {
            std::lock_guard<SpinLock> guard(runningLock_);
            index = SendToThread::kFirstWorkerCipherIndex + numThreadsRunning_++;
        }
        for (;;) {
            event_.WaitOnEvent(kWorkerWaitMs);
            if (!RunThreads())
                break;
            while (RunThreads()) {
                Block* chain = TakeChain();
                if (chain == nullptr)
                    break;
                numThreadsWorking_.fetch_add(1);
                RakNetSocket2* socket = chain->s;
                SendToThread::ProtectAndSend(chain, index);
                socket->RemoveQueuedSendChain();
                numThreadsWorking_.fetch_sub(1);
            }
        }
        std::lock_guard<SpinLock> guard(runningLock_);
        --numThreadsRunning_;
    }

    SpinLock inputLock_;
    RingBuffer<Block*> input_;
    SpinLock runLock_;
    bool runThreads_ = false;
    SpinLock runningLock_;
    int numThreadsRunning_ = 0;
    std::atomic<int> numThreadsWorking_{0};
    SignaledEvent event_;
};

// Declared in this order so the workers stop before the store goes away.
BlockStore g_blockStore;
WorkerPool g_workers;
int g_refCount = 0;

BlockStore& WorkerPool::Store() { return g_blockStore; }

}  // namespace

bool SendToThread::AddRef(int threadCount)
{
    if (g_refCount == 0) {
        // Not capped by the cores the process may use: on a core shared
        // with the server's other threads (and whatever else the host
        // runs), fewer workers get a smaller share of it, and chains queue
        // up behind them.
        int workers = std::clamp(threadCount, 1, kMaximumWorkers);
        if (!g_workers.Start(workers))
            return false;
    }
    ++g_refCount;
    return true;
}

void SendToThread::Deref()
{
    if (g_refCount == 0)
        return;
    if (--g_refCount > 0)
        return;
    g_workers.Stop();
    g_workers.DropQueued();
    g_blockStore.Free();
}

SendToThread::SendToThreadBlock* SendToThread::AllocateBlock() { return g_blockStore.Allocate(); }

void SendToThread::ReleaseBlock(SendToThreadBlock* block) { g_blockStore.Release(block); }

void SendToThread::ProcessBlock(SendToThreadBlock* chainHead)
{
    if (chainHead == nullptr)
        return;
    if (!g_workers.Queue(chainHead))
        ProtectAndSend(chainHead, 0);
}

void SendToThread::SendOrHandOver(SendToThreadBlock* chainHead, unsigned blocks, int cipherIndex)
{
    if (chainHead == nullptr)
        return;
    // Without running workers the chain is sent here too, with the caller's
    // own cipher index: index 0 is the first shard's, which may be
    // protecting a chain of its own at this moment.
    if ((blocks <= kSendHereBlocks && chainHead->s->QueuedSendChains() == 0) || !g_workers.Queue(chainHead))
        ProtectAndSend(chainHead, cipherIndex);
}

namespace {

// Protects a block in place; false when it must be dropped.
bool Protect(Block* block, int cipherIndex)
{
    if (block->encryption == nullptr)
        return true;
    int length = block->dataWriteOffset;
    if (!block->encryption->Protect(reinterpret_cast<std::uint8_t*>(block->dataToSend), kMaximumDatagramBytes,
                                    &length, cipherIndex))
        return false;
    block->dataWriteOffset = static_cast<std::uint16_t>(length);
    return true;
}

RNS2_SendParameters ParametersOf(Block* block)
{
    RNS2_SendParameters parameters;
    parameters.data = block->dataToSend;
    parameters.length = block->dataWriteOffset;
    parameters.systemAddress = block->systemAddress;
    parameters.ttl = 0;
    return parameters;
}

}  // namespace

void SendChain::AcknowledgementsLast()
{
    const auto isAcknowledgement = [](const Block* block) {
        return IsAcknowledgementDatagram(block->dataToSend, block->dataWriteOffset);
    };
    struct Run {
        Block* head = nullptr;
        Block* last = nullptr;
        void Add(Block* block)
        {
            (last != nullptr ? last->next : head) = block;
            last = block;
        }
    } data, acknowledgements;
    for (Block* block = head; block != nullptr;) {
        Block* next = block->next;
        block->next = nullptr;
        (isAcknowledgement(block) ? acknowledgements : data).Add(block);
        block = next;
    }
    if (data.head == nullptr || acknowledgements.head == nullptr)
        return;  // one kind only: the order was already right
    data.last->next = acknowledgements.head;
    head = data.head;
    tail = acknowledgements.last;
}

void SendToThread::ProtectAndSend(SendToThreadBlock* chainHead, int cipherIndex)
{
    if (chainHead == nullptr)
        return;
    if (chainHead->next == nullptr) {
        if (IsAcknowledgementDatagram(chainHead->dataToSend, chainHead->dataWriteOffset))
            chainHead->s->CountAcknowledgementsOut(1);
        if (Protect(chainHead, cipherIndex)) {
            RNS2_SendParameters parameters = ParametersOf(chainHead);
            chainHead->s->Send(&parameters, __FILE__, __LINE__);
        }
        g_blockStore.Release(chainHead);
        return;
    }

    RakNetSocket2* socket = chainHead->s;
    RNS2_SendParameters parameters[kMaximumChainBlocks];
    Block* kept[kMaximumChainBlocks];
    Block* block = chainHead;
    unsigned acknowledgements = 0;
    while (block != nullptr) {
        unsigned count = 0;
        while (block != nullptr && count < kMaximumChainBlocks) {
            Block* next = block->next;
            acknowledgements += IsAcknowledgementDatagram(block->dataToSend, block->dataWriteOffset) ? 1 : 0;
            if (Protect(block, cipherIndex)) {
                parameters[count] = ParametersOf(block);
                kept[count++] = block;
            } else {
                g_blockStore.Release(block);
            }
            block = next;
        }
        if (count > 0) {
            socket->SendBatch(parameters, count, __FILE__, __LINE__);
            g_blockStore.ReleaseAll(kept, count);
        }
    }
    if (acknowledgements > 0)
        socket->CountAcknowledgementsOut(acknowledgements);
}

void SendToThread::WaitUntilIdle(RakNetSocket2* socket)
{
    while (socket->QueuedSendChains() > 0)
        RakSleep(1);
}

int SendToThread::RefCount() { return g_refCount; }

int SendToThread::RunningWorkerCount() { return g_workers.Running(); }

std::size_t SendToThread::FreeBlockCount() { return g_blockStore.FreeCount(); }

}  // namespace RakNet

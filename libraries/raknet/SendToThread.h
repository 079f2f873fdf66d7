#pragma once
// The process-wide pool of send threads. The update thread collects the
// datagrams of one cycle and one socket in a chain of blocks; a worker
// protects every block with its own cipher index and sends the whole chain
// with one batched system call. One pool serves every peer of the process and
// runs while at least one started peer holds a reference.

#include <cstddef>
#include <cstdint>

#include "raknet/DatagramProtection.h"
#include "raknet/RakNetSocket2.h"
#include "raknet/RakNetTypes.h"

namespace RakNet {

class DatagramProtection;
class NetworkSimulator;

class SendToThread {
public:
    struct SendToThreadBlock {
        RakNetSocket2* s;
        DatagramProtection* encryption;  // null sends the bytes as they are
        SendToThreadBlock* next;         // next block of the same chain
        SystemAddress systemAddress;
        char dataToSend[kMaximumDatagramBytes];
        std::uint16_t dataWriteOffset;
    };

    // A layer hands its chain over once it holds this many blocks.
    static constexpr unsigned kChainHandOverBlocks = 63;
    // Longest chain a worker sends with one call; producers start a new
    // chain before reaching it.
    static constexpr unsigned kMaximumChainBlocks = 64;
    // A chain this short is sent by the thread that made it, which is every
    // chain an update cycle makes (it hands a chain over at
    // kChainHandOverBlocks): waking a worker costs more than the sending,
    // and under load (1,000 connections) a worker finds the blocks cold in
    // another core's cache and contends with the other workers for the
    // socket, so a cycle's sends cost less on the thread that made them.
    static constexpr unsigned kSendHereBlocks = kChainHandOverBlocks;
    // Cipher indices below this belong to the threads that make chains (the
    // update cycle's shards); each worker protects with one of its own above.
    static constexpr int kFirstWorkerCipherIndex = 4;
    // Most workers: each needs a cipher instance of its own.
    static constexpr int kMaximumWorkers = kCipherIndexCount - kFirstWorkerCipherIndex;

    // Takes a reference; the first one starts threadCount workers (capped at
    // kMaximumWorkers). False, with no reference taken, when the workers
    // could not be started.
    static bool AddRef(int threadCount);
    // Drops a reference; the last one stops the workers and drops, unsent,
    // every chain still queued.
    static void Deref();

    // A cleared block (no protection, no next) from the block store.
    static SendToThreadBlock* AllocateBlock();
    // Gives a block back to the store unsent.
    static void ReleaseBlock(SendToThreadBlock* block);
    // Hands a chain to the workers, which own it from now on. Without
    // running workers the chain is sent on the calling thread.
    static void ProcessBlock(SendToThreadBlock* chainHead);
    // Sends a short chain on the calling thread (protected with
    // cipherIndex) when no chain of its socket waits for the workers, so it
    // cannot overtake one; hands it to the workers otherwise, or, when none
    // run, sends it here with cipherIndex as well.
    static void SendOrHandOver(SendToThreadBlock* chainHead, unsigned blocks, int cipherIndex);

    // Protects and sends one chain, then returns its blocks to the store: a
    // single block with Send, longer chains with one SendBatch per 64 blocks.
    // A block that cannot be protected is dropped; the rest keep their order.
    static void ProtectAndSend(SendToThreadBlock* chainHead, int cipherIndex);

    // Returns once no chain queued for the workers uses the socket.
    static void WaitUntilIdle(RakNetSocket2* socket);

    static int RefCount();
    static int RunningWorkerCount();
    static std::size_t FreeBlockCount();
};

// The datagrams one update cycle produced for one socket, in send order.
// The reliability layers append to it and hand it over early when full; the
// update cycle hands over the rest at its end.
struct SendChain {
    SendToThread::SendToThreadBlock* head = nullptr;
    SendToThread::SendToThreadBlock* tail = nullptr;
    unsigned count = 0;
    // The owner sends its chains itself (protected with cipherIndex, one
    // batched call per chain) instead of handing them to the send threads.
    bool sendHere = false;
    // Chains filled side by side on several threads protect with cipher
    // instances of their own.
    int cipherIndex = 0;
    // Set while the owner's network simulator is on: it sees every block
    // appended (the update cycle sets it, with the cycle's time).
    NetworkSimulator* simulator = nullptr;
    std::uint64_t simulatorTimeMS = 0;

    void Append(SendToThread::SendToThreadBlock* block);
    // Sends what was gathered, or hands it to the send threads; the chain is
    // empty afterwards.
    void HandOver()
    {
        if (count == 0)
            return;
        if (count > 1)
            AcknowledgementsLast();
        if (sendHere) {
            SendToThread::ProtectAndSend(Take(), cipherIndex);
        } else {
            const unsigned blocks = count;
            SendToThread::SendOrHandOver(Take(), blocks, cipherIndex);
        }
    }
    // Moves acknowledgement and NAK datagrams behind the data datagrams,
    // each group keeping its order. A cycle's acknowledgements are gathered
    // before the answers its messages brought; sent first, they would wake
    // the other side for nothing while the answer it waits for comes a
    // wake-up later. Data datagrams keep their numbering order.
    void AcknowledgementsLast();
    // Gives up the blocks gathered so far; the chain is empty afterwards.
    SendToThread::SendToThreadBlock* Take()
    {
        SendToThread::SendToThreadBlock* taken = head;
        head = tail = nullptr;
        count = 0;
        return taken;
    }
};

// Defined with the network simulator: whether it took the block.
bool SimulatorTakes(NetworkSimulator& simulator, SendToThread::SendToThreadBlock* block, bool sendHere,
                    std::uint64_t nowMS);

inline void SendChain::Append(SendToThread::SendToThreadBlock* block)
{
    if (simulator != nullptr && SimulatorTakes(*simulator, block, sendHere, simulatorTimeMS))
        return;
    block->next = nullptr;
    if (tail == nullptr)
        head = block;
    else
        tail->next = block;
    tail = block;
    ++count;
}

}  // namespace RakNet

// What one datagram costs on the server's way out and in, beside what the
// loopback kernel alone takes for the same bytes in the same batch shapes.
//
// Kernel: a plain UDP socket sends `batch` datagrams of `bytes` to another
// one on 127.0.0.1 (sendto for one, sendmmsg for more) and the other takes
// them with recvmmsg. That is the floor: every byte the server sends or
// takes goes through exactly these calls.
// Transport: the same datagrams made as the update cycle makes them (a
// chain of send blocks under the connection's protection), protected and
// sent by SendToThread::ProtectAndSend through the transport's socket, then
// taken with recvmmsg and opened with the peer's protection, as a receive
// thread does. The difference to Kernel is what the transport adds per
// datagram on these paths (ChaCha12 with the keyed MD5 tag, the block store).
//
// MD5: the compression function of the datagram tag beside Crypto++'s MD5
// block function, per 64-byte block.
//
// Run pinned, both sides on one core: taskset -c N datagram_path_bench

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "raknet/DatagramProtection.h"
#include "raknet/RakNetSocket2.h"
#include "raknet/SendToThread.h"
#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/MD5Block.h"
#include "raknet/cat/ProtocolConstants.h"
#include "raknet/cat/Skein.h"

namespace {

using RakNet::SendToThread;

constexpr int kMaximumBatch = 64;

class Descriptor {
public:
    Descriptor() : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(address_);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~Descriptor() { close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return fd_; }
    const sockaddr_in& address() const { return address_; }

private:
    int fd_;
    sockaddr_in address_{};
};

// recvmmsg into `batch` buffers of the largest datagram, without waiting:
// on loopback a datagram is in the receiver's queue once its send returns.
class Receiver {
public:
    Receiver() : buffers_(kMaximumBatch, std::vector<char>(RakNet::kMaximumDatagramBytes))
    {
        for (int i = 0; i < kMaximumBatch; ++i) {
            vectors_[i].iov_base = buffers_[i].data();
            vectors_[i].iov_len = buffers_[i].size();
            messages_[i] = mmsghdr{};
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
            messages_[i].msg_hdr.msg_name = &from_[i];
            messages_[i].msg_hdr.msg_namelen = sizeof(from_[i]);
        }
    }

    // The datagrams taken, up to `batch`.
    int Take(int batch)
    {
        for (int i = 0; i < batch; ++i)
            messages_[i].msg_hdr.msg_namelen = sizeof(from_[i]);
        const int got = recvmmsg(socket_.fd(), messages_, static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
        return got < 0 ? 0 : got;
    }

    char* Data(int i) { return buffers_[i].data(); }
    int Length(int i) const { return static_cast<int>(messages_[i].msg_len); }
    const sockaddr_in& address() const { return socket_.address(); }

private:
    Descriptor socket_;
    std::vector<std::vector<char>> buffers_;
    iovec vectors_[kMaximumBatch]{};
    mmsghdr messages_[kMaximumBatch]{};
    sockaddr_in from_[kMaximumBatch]{};
};

std::uint64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Where an iteration's time went: the sending side (on loopback the kernel
// also queues the datagram at the receiver inside the send call) and the
// receiving side, each timed around its own calls.
struct Split {
    std::uint64_t sendNs = 0;
    std::uint64_t receiveNs = 0;
};

void CountDatagrams(benchmark::State& state, int batch, int bytes, const Split& split)
{
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * bytes);
    state.counters["per_datagram"] =
        benchmark::Counter(batch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const double datagrams = static_cast<double>(state.iterations()) * batch;
    if (datagrams > 0) {
        state.counters["send_ns"] = static_cast<double>(split.sendNs) / datagrams;
        state.counters["receive_ns"] = static_cast<double>(split.receiveNs) / datagrams;
    }
}

void Kernel(benchmark::State& state)
{
    const int bytes = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    Descriptor sender;
    Receiver receiver;
    std::vector<char> payload(bytes, 0x5A);
    iovec vectors[kMaximumBatch];
    mmsghdr messages[kMaximumBatch];
    sockaddr_in to = receiver.address();
    for (int i = 0; i < batch; ++i) {
        vectors[i] = {payload.data(), payload.size()};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof(to);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    Split split;
    for (auto _ : state) {
        const std::uint64_t start = NowNs();
        const int sent = batch == 1 ? (sendto(sender.fd(), payload.data(), payload.size(), 0,
                                              reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == bytes ? 1 : 0)
                                    : sendmmsg(sender.fd(), messages, static_cast<unsigned>(batch), 0);
        const std::uint64_t sentAt = NowNs();
        const int got = receiver.Take(batch);
        split.sendNs += sentAt - start;
        split.receiveNs += NowNs() - sentAt;
        if (sent != batch || got != batch) {
            state.SkipWithError("datagrams lost");
            break;
        }
    }
    CountDatagrams(state, batch, bytes, split);
}

// The kit's datagram protection of one end of a connection, keyed as a
// finished handshake would key it.
class Protection final : public RakNet::DatagramProtection {
public:
    explicit Protection(bool initiator)
    {
        cat::Skein key;
        key.BeginKey(256);
        key.Crunch("datagram path benchmark", 24);
        key.End();
        encryption_.SetKey(32, &key, initiator, cat::protocol::kKeyName);
    }
    bool Protect(std::uint8_t* buffer, int capacity, int* length, int) override
    {
        return encryption_.Encrypt(buffer, capacity, length);
    }
    bool Unprotect(std::uint8_t* buffer, int* length, int) override { return encryption_.Decrypt(buffer, length); }

private:
    cat::AuthenticatedEncryption encryption_;
};

void Transport(benchmark::State& state)
{
    const int bytes = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    const int plaintext = bytes - RakNet::kDatagramProtectionOverhead;
    Receiver receiver;
    RakNet::RNS2_Linux socket;
    RakNet::RNS2_BerkleyBindParameters bind;
    bind.hostAddress = "127.0.0.1";
    bind.addressFamily = AF_INET;
    bind.type = SOCK_DGRAM;
    if (socket.Bind(&bind, __FILE__, __LINE__) != RakNet::BR_SUCCESS) {
        state.SkipWithError("bind failed");
        return;
    }
    RakNet::SystemAddress to;
    to.address.addr4 = receiver.address();
    Protection sealer(true), opener(false);
    Split split;
    for (auto _ : state) {
        const std::uint64_t start = NowNs();
        SendToThread::SendToThreadBlock* head = nullptr;
        SendToThread::SendToThreadBlock** link = &head;
        for (int i = 0; i < batch; ++i) {
            SendToThread::SendToThreadBlock* block = SendToThread::AllocateBlock();
            block->s = &socket;
            block->encryption = &sealer;
            block->systemAddress = to;
            std::memset(block->dataToSend, 0x5A, static_cast<std::size_t>(plaintext));
            block->dataToSend[0] = static_cast<char>(0x84);  // a data datagram's first byte
            block->dataWriteOffset = static_cast<std::uint16_t>(plaintext);
            *link = block;
            link = &block->next;
        }
        SendToThread::ProtectAndSend(head, SendToThread::kFirstWorkerCipherIndex);
        const std::uint64_t sentAt = NowNs();
        const int got = receiver.Take(batch);
        bool opened = got == batch;
        for (int i = 0; i < got; ++i) {
            int length = receiver.Length(i);
            opened = opened && opener.Unprotect(reinterpret_cast<std::uint8_t*>(receiver.Data(i)), &length, 0) &&
                     length == plaintext;
        }
        split.sendNs += sentAt - start;
        split.receiveNs += NowNs() - sentAt;
        if (!opened) {
            state.SkipWithError("datagrams lost or refused");
            break;
        }
    }
    CountDatagrams(state, batch, bytes, split);
}

// Sizes and batch shapes of the 1,000-bot load: small ACKs and short sync
// datagrams, up to a full chain of a cycle.
#define DATAGRAM_SHAPES                                                                                           \
    ArgsProduct({{32, 96, 256}, {1, 8, 63}})

BENCHMARK(Kernel)->Name("Kernel/loopback-udp")->DATAGRAM_SHAPES;
BENCHMARK(Transport)->Name("Transport/protect-send-receive-open")->DATAGRAM_SHAPES;

template <bool Ours>
void Md5Blocks(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(0));
    std::vector<std::uint32_t> data(static_cast<std::size_t>(blocks) * 16, 0x5A5A5A5A);
    std::uint32_t digest[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (auto _ : state) {
        if constexpr (Ours) {
            cat::MD5Compress(digest, data.data(), blocks);
        } else {
            for (int b = 0; b < blocks; ++b)
                CryptoPP::Weak::MD5::Transform(reinterpret_cast<CryptoPP::word32*>(digest), &data[b * 16]);
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * blocks * 64);
}

BENCHMARK(Md5Blocks<true>)->Name("MD5/compress-ours")->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(Md5Blocks<false>)->Name("MD5/compress-cryptopp")->Arg(1)->Arg(4)->Arg(16);

}  // namespace

/*
 * Opens and tunes UDP sockets on Linux, receives datagrams in batches and sends them singly or in
 * batches. Datagrams come in either through the threads running RecvFromLoop or through an owner
 * calling ReceiveWaiting; both end in HandOut, which gives filled records to the event handler and
 * puts spare ones in their place. Bind comes first, as it sets the descriptor and the address that
 * the wake-up datagrams go to. BlockOnStopRecvFromLoop has to return before a socket with receive
 * threads is deleted, because the threads use its members until they end.
 */
#include "raknet/RakNetSocket2.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "raknet/GetTime.h"
#include "raknet/RakSleep.h"
#include "raknet/RakThread.h"
#include "raknet/ReceivePoll.h"

namespace RakNet {

// AcceptedLength looks for these bytes right after the minimum length, so whoever appends a
// trailer must write the same ones.
const std::uint8_t kDatagramTrailerMarker[kDatagramTrailerMarkerBytes] = {
    0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15, 0xF3, 0x9C, 0xC0, 0x60, 0x5C, 0xED, 0xC8, 0x34};

namespace {

constexpr int kSocketBufferBytes = 2097152;
// The size of sockaddr_storage on Linux, so no sender address is cut short.
constexpr unsigned kAddressAreaBytes = 128;
constexpr unsigned kSpareRecordReserve = 1024;
constexpr unsigned kStopWaitStepMs = 30;

// Called before bind, because the port-sharing options have to be set by then to affect it.
void ApplySocketOptions(int descriptor, bool sharePort, int receiveBufferBytes)
{
    int bufferBytes = kSocketBufferBytes;
    // Beyond the system's cap (net.core.rmem_max) only where the process may
    // (CAP_NET_ADMIN); elsewhere the kernel trims the size to that cap.
    int receiveBytes = std::max(receiveBufferBytes, kSocketBufferBytes);
    if (setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBytes, sizeof(receiveBytes)) != 0)
        setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof(receiveBytes));
    linger lingerOff{};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &lingerOff, sizeof(lingerOff));
    setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
    // On Linux either option lets a second UDP socket bind a taken port and
    // steal datagrams, so both are only set when sharing is wanted.
    if (sharePort) {
        int on = 1;
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    }
    // Receive threads wake at least this often to see a stop request.
    timeval timeout{2, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

// What one receive call hands to the kernel: the message headers, the
// records they write into, and an address area per message.
template <unsigned N>
struct alignas(64) ReceiveBatchOf {
    static constexpr unsigned kSize = N;
    // The arrays share one index: slot i is a message, its record, its buffer and its sender. The
    // messages point into the other arrays of the same object, so a batch must not be copied or
    // moved once attached.
    mmsghdr messages[N];
    RNS2RecvStruct* records[N];
    iovec buffers[N];
    // A row is read as a sockaddr_in, hence the alignment; the row size is a multiple of 16, so it
    // holds for later rows too.
    alignas(16) unsigned char addresses[N][kAddressAreaBytes];

    // Makes record the target of slot i in the next receive call. The slot's former record is
    // forgotten, so it must already have a new owner.
    void Attach(unsigned i, RNS2RecvStruct* record)
    {
        records[i] = record;
        buffers[i].iov_base = record->data;
        buffers[i].iov_len = sizeof(record->data);
        Reset(i);
    }

    // The sender of the first `count` datagrams when they all came from one
    // IPv4 address and port, as a non-zero number; else 0.
    std::uint64_t OnlySender(unsigned count) const
    {
        std::uint64_t sender = 0;
        for (unsigned i = 0; i < count; ++i) {
            const auto* from = reinterpret_cast<const sockaddr_in*>(addresses[i]);
            if (from->sin_family != AF_INET)
                return 0;
            // The address fills bits 16 to 47 and the port bits 0 to 15. Bit 48 keeps the number
            // from being 0 for an all-zero sender. Byte order does not matter, as the values are
            // only compared.
            const std::uint64_t address = std::uint64_t{1} << 48 | std::uint64_t{from->sin_addr.s_addr} << 16 |
                                          from->sin_port;
            if (sender != 0 && address != sender)
                return 0;
            sender = address;
        }
        return sender;
    }

    // A receive call overwrites the name length, flags and message length. Without a reset, the
    // next call would see the last sender's address size as the room available.
    void Reset(unsigned i)
    {
        msghdr& header = messages[i].msg_hdr;
        header.msg_name = addresses[i];
        header.msg_namelen = kAddressAreaBytes;
        header.msg_iov = &buffers[i];
        header.msg_iovlen = 1;
        header.msg_control = nullptr;
        header.msg_controllen = 0;
        header.msg_flags = 0;
        messages[i].msg_len = 0;
    }
};
using ReceiveBatch = ReceiveBatchOf<kReceiveBatchSize>;

SystemAddress FromSockaddr(const sockaddr_in& socketAddress)
{
    SystemAddress address;
    address.address.addr4 = socketAddress;
    address.address.addr4.sin_family = AF_INET;
    address.SetPortNetworkOrder(socketAddress.sin_port);
    return address;
}

sockaddr_in ToSockaddr(const SystemAddress& address)
{
    sockaddr_in socketAddress = address.address.addr4;
    // Set here so that an address whose family was never filled in still goes out as IPv4.
    socketAddress.sin_family = AF_INET;
    return socketAddress;
}

// Start argument of one receive thread, allocated on the heap. The thread deletes it, or
// CreateRecvPollingThread does when the thread could not be started.
struct ReceiveThreadStart {
    RNS2_Berkley* socket;
    unsigned ordinal;
};

// The length a datagram really has, or -1 when it must be dropped: not longer
// than the minimum, or carrying a trailer whose length is negative.
int AcceptedLength(const char* data, int length, std::uint32_t minimum)
{
    if (length <= static_cast<int>(minimum))
        return -1;
    // Added in 64 bits, so the sum cannot wrap.
    if (static_cast<std::uint64_t>(length) >= std::uint64_t{minimum} + kDatagramTrailerBytes &&
        std::memcmp(data + minimum, kDatagramTrailerMarker, kDatagramTrailerMarkerBytes) == 0) {
        // Read byte by byte, lowest first, which needs no alignment and no particular host order:
        // 2C 01 00 00 is 300.
        const auto* p = reinterpret_cast<const unsigned char*>(data + minimum + kDatagramTrailerMarkerBytes);
        std::int32_t real = static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                                      std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        if (real < 0)
            return -1;
        // Only a shorter length is believed: 300 in a datagram of 1200 bytes gives 300, while 1500
        // is ignored because those bytes never arrived.
        if (real < length)
            return real;
    }
    return length;
}

// Hands the `count` datagrams a receive call wrote into the batch to the
// handler, between its batch-begin and batch-end calls, and lends the batch a
// spare record for each one handed over.
template <unsigned N>
void HandOut(ReceiveBatchOf<N>& batch, unsigned count, std::uint64_t now, std::vector<RNS2RecvStruct*>& spare,
             RNS2EventHandler* handler, RakNetSocket2* socket, std::uint32_t minimum, unsigned threadIndex)
{
    // Topped up before the first hand-over, because each one takes a record from the back of
    // spare, at most count in total.
    if (spare.size() < count)
        handler->AllocRNS2RecvStructs(count, spare, __FILE__, __LINE__);
    std::uint64_t bytes = 0;
    for (unsigned i = 0; i < count; ++i)
        bytes += batch.messages[i].msg_len;
    // Counts what the kernel delivered, including datagrams that AcceptedLength drops below.
    socket->CountReceived(count, bytes);

    handler->OnRNS2RecvBatchBegin(threadIndex);
    for (unsigned i = 0; i < count; ++i) {
        RNS2RecvStruct* record = batch.records[i];
        int length = static_cast<int>(batch.messages[i].msg_len);
        if (length > kMaximumDatagramBytes)
            length = kMaximumDatagramBytes;
        length = AcceptedLength(record->data, length, minimum);
        if (length >= 0) {
            // The record is filled in completely before OnRNS2Recv, since it may not be touched
            // after that call.
            record->bytesRead = length;
            record->socket = socket;
            record->timeRead = now;
            const auto* from = reinterpret_cast<const sockaddr*>(batch.addresses[i]);
            record->systemAddress = from->sa_family == AF_INET
                                        ? FromSockaddr(*reinterpret_cast<const sockaddr_in*>(from))
                                        : SystemAddress();
            handler->OnRNS2Recv(record, threadIndex);
            // The handler owns the record now; a spare one takes its place.
            batch.Attach(i, spare.back());
            spare.pop_back();
        } else {
            // A dropped datagram leaves its record in the slot, so only the header has to be made
            // ready again.
            batch.Reset(i);
        }
    }
    handler->OnRNS2RecvBatchEnd(threadIndex);
}

}  // namespace

// The batch and spare records of a socket that its owner polls.
struct RNS2_Berkley::PolledReceive {
    // Kept between calls of ReceiveWaiting, so polling does not build a batch each time.
    ReceiveBatchOf<kPolledReceiveBatchSize> batch;
    std::vector<RNS2RecvStruct*> spare;
};

// Defined below PolledReceive because the owning pointer to it needs the complete type.
RNS2_Berkley::RNS2_Berkley() = default;

RNS2_Berkley::~RNS2_Berkley()
{
    if (polled != nullptr) {
        // Never stopped: the handler may be gone, so the records go straight
        // back to the allocator that made them.
        for (RNS2RecvStruct* record : polled->batch.records)
            delete record;
        for (RNS2RecvStruct* record : polled->spare)
            delete record;
    }
    // No receive thread may be running any more: the system can give a closed descriptor number to
    // another file or socket.
    if (rns2Socket != -1)
        close(rns2Socket);
}

// A thread that fails to start does not stop the others from being tried, and the last error is
// returned. A non-zero result can therefore still leave threads running, which have to be stopped
// as usual.
int RNS2_Berkley::CreateRecvPollingThread(int threadPriority)
{
    // Cleared first, or threads started after an earlier stop would end at once.
    endThreads.store(false);
    int lastError = 0;
    for (unsigned k = 0; k < recvThreadCount; ++k) {
        // Counted before the thread exists, so a stop request issued right
        // after this call still waits for it.
        isRecvFromLoopThreadActive.fetch_add(1);
        auto* start = new ReceiveThreadStart{this, k};
        int error = RakThread::Create(&RNS2_Berkley::RecvFromLoopThread, start, threadPriority);
        if (error != 0) {
            // No thread exists to delete the argument or lower the count; a count left too high
            // would keep BlockOnStopRecvFromLoop waiting forever.
            delete start;
            isRecvFromLoopThreadActive.fetch_sub(1);
            lastError = error;
        }
    }
    return lastError;
}

// Raises the flag without waiting or waking anyone, so several sockets can be told to stop before
// the first one is waited for.
void RNS2_Berkley::SignalStopRecvFromLoop() { endThreads.store(true); }

void RNS2_Berkley::BlockOnStopRecvFromLoop()
{
    endThreads.store(true);
    if (rns2Socket == -1)
        return;
    char wakeUp[4] = {};
    RNS2_SendParameters parameters;
    parameters.data = wakeUp;
    parameters.length = sizeof(wakeUp);
    // Bind stored loopback here in place of the wildcard address, so the socket can reach itself.
    parameters.systemAddress = boundAddress;
    // Each receive thread sees the flag after its current call, which a
    // datagram to ourselves ends at once and the receive time-out ends at the
    // latest. The socket is deleted after this returns, so every thread must
    // be gone, however long that takes.
    while (isRecvFromLoopThreadActive.load() > 0) {
        // One datagram ends the wait of one blocked thread, so several threads may take several
        // rounds. Sending again also covers a datagram that was lost or taken by a thread already
        // awake.
        RNS2_Windows_Linux_360::Send_Windows_Linux_360NoVDP(rns2Socket, &parameters, __FILE__, __LINE__);
        RakSleep(kStopWaitStepMs);
    }
    // Goes through the event handler, which must therefore still exist at this point.
    ReleasePolledRecords();
}

void* RNS2_Berkley::RecvFromLoopThread(void* argument)
{
    auto* start = static_cast<ReceiveThreadStart*>(argument);
    RNS2_Berkley* socket = start->socket;
    unsigned ordinal = start->ordinal;
    delete start;
    socket->RecvFromLoop(ordinal);
    return nullptr;
}

void RNS2_Berkley::RecvFromLoop(unsigned threadOrdinal)
{
    const unsigned threadIndex = ReceiveThreadIndex(recvThreadCount, userConnectionSocketIndex, threadOrdinal);
    // Read once for the whole loop; a later change to the socket's settings does not reach a
    // running thread.
    const std::uint32_t minimum = minimumDatagramLength;
    RNS2EventHandler* handler = eventHandler;

    // On the heap, which keeps the batch arrays off the thread's stack.
    auto batch = std::make_unique<ReceiveBatch>();
    std::vector<RNS2RecvStruct*> spare;
    spare.reserve(kSpareRecordReserve);
    handler->AllocRNS2RecvStructs(kReceiveBatchSize, spare, __FILE__, __LINE__);
    for (unsigned i = 0; i < kReceiveBatchSize; ++i)
        batch->Attach(i, spare[i]);
    // These records now belong to the batch. Left in spare, they would be attached a second time
    // and two datagrams would share one record.
    spare.clear();

    // While one peer and this server take quick turns the thread polls the
    // socket for a moment before it blocks (ReceivePoll); otherwise it
    // blocks in the kernel until datagrams come. It never yields the core
    // while polling: that hands it to whatever else runs there, and on a
    // busy host that costs far more than the wake-up it saves.
    ReceivePoll poll;
    std::uint64_t now = GetTimeUS();
    while (!endThreads.load(std::memory_order_relaxed)) {
        const std::uint64_t started = now;
        // A time not later than started means no polling, and the inner loop is skipped.
        const std::uint64_t pollUntil = poll.PollUntil(started);
        int received = 0;
        while (now < pollUntil && !endThreads.load(std::memory_order_relaxed)) {
            // Returns at once when nothing is waiting; the clock is then read again so that the
            // loop ends at pollUntil.
            received = recvmmsg(rns2Socket, batch->messages, kReceiveBatchSize, MSG_DONTWAIT, nullptr);
            if (received > 0)
                break;
            now = GetTimeUS();
        }
        if (received <= 0)
            received = recvmmsg(rns2Socket, batch->messages, kReceiveBatchSize, MSG_WAITFORONE, nullptr);
        // Taken before the hand-over, so it serves both as the arrival time of the batch and as
        // the end of the wait reported to poll.
        now = GetTimeUS();
        poll.Waited(started, now, received > 0 ? batch->OnlySender(static_cast<unsigned>(received)) : 0);
        if (received > 0) {
            HandOut(*batch, static_cast<unsigned>(received), now, spare, handler, this, minimum, threadIndex);
            // Read again so that the handler's working time is not counted as waiting in the next
            // round.
            now = GetTimeUS();
        }
    }

    // HandOut refills each slot it empties, so every slot still holds a record owned by this
    // thread.
    for (unsigned i = 0; i < kReceiveBatchSize; ++i)
        handler->DeallocRNS2RecvStruct(batch->records[i], __FILE__, __LINE__);
    for (RNS2RecvStruct* record : spare)
        handler->DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
    // Freed by hand, because the locals would otherwise be destroyed only after the count has
    // dropped and the owner has moved on.
    batch.reset();
    spare = {};
    // Last touch of this socket: after the decrement the owner may delete it.
    isRecvFromLoopThreadActive.fetch_sub(1);
}

// Empties the socket on the caller's thread without blocking and returns how many datagrams were
// read, dropped ones included. The polled batch has no lock, so calls must not overlap.
unsigned RNS2_Berkley::ReceiveWaiting(unsigned receiveThreadIndex)
{
    if (rns2Socket == -1 || eventHandler == nullptr)
        return 0;
    // Made on the first call, so a socket served by receive threads never allocates it.
    if (polled == nullptr) {
        polled = std::make_unique<PolledReceive>();
        eventHandler->AllocRNS2RecvStructs(kPolledReceiveBatchSize, polled->spare, __FILE__, __LINE__);
        for (unsigned i = 0; i < kPolledReceiveBatchSize; ++i)
            polled->batch.Attach(i, polled->spare[i]);
        polled->spare.clear();
    }
    unsigned total = 0;
    for (;;) {
        const int received =
            recvmmsg(rns2Socket, polled->batch.messages, kPolledReceiveBatchSize, MSG_DONTWAIT, nullptr);
        // An empty socket reports an error here rather than 0; any other error ends the loop in
        // the same way.
        if (received <= 0)
            break;
        total += static_cast<unsigned>(received);
        HandOut(polled->batch, static_cast<unsigned>(received), GetTimeUS(), polled->spare, eventHandler, this,
                minimumDatagramLength, receiveThreadIndex);
        // A batch that was not filled emptied the socket.
        if (static_cast<unsigned>(received) < kPolledReceiveBatchSize)
            break;
    }
    return total;
}

// Gives the records back through the handler, while the destructor deletes them directly. Clearing
// polled afterwards keeps the destructor from freeing them again.
void RNS2_Berkley::ReleasePolledRecords()
{
    if (polled == nullptr)
        return;
    for (RNS2RecvStruct* record : polled->batch.records)
        eventHandler->DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
    for (RNS2RecvStruct* record : polled->spare)
        eventHandler->DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
    polled.reset();
}

RNS2SendResult RNS2_Windows_Linux_360::Send_Windows_Linux_360NoVDP(int rns2Socket, RNS2_SendParameters* sendParameters,
                                                                   const char*, unsigned)
{
    const sockaddr_in to = ToSockaddr(sendParameters->systemAddress);
    int oldTtl = -1;
    // The TTL is an option of the socket, not of one datagram, so the old value is read first and
    // put back after the send. A ttl of 0 or less leaves it alone.
    if (sendParameters->ttl > 0) {
        socklen_t optionLength = sizeof(oldTtl);
        if (getsockopt(rns2Socket, IPPROTO_IP, IP_TTL, &oldTtl, &optionLength) == 0) {
            int ttl = sendParameters->ttl;
            setsockopt(rns2Socket, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
        } else {
            // Marks that there is nothing to restore, since the old value could not be read.
            oldTtl = -1;
        }
    }
    ssize_t sent;
    do {
        // Repeated only when a non-empty datagram reports 0 bytes sent. A negative result ends the
        // loop and goes to the caller.
        sent = sendto(rns2Socket, sendParameters->data, static_cast<size_t>(sendParameters->length), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    } while (sent == 0 && sendParameters->length > 0);
    if (oldTtl >= 0)
        setsockopt(rns2Socket, IPPROTO_IP, IP_TTL, &oldTtl, sizeof(oldTtl));
    return static_cast<RNS2SendResult>(sent);
}

// Returns the number of datagrams the kernel took, not bytes. That can be less than count, and the
// caller has to deal with the rest. The ttl of the parameters is not used here.
RNS2SendResult RNS2_Windows_Linux_360::SendBatch_Linux(int rns2Socket, RNS2_SendParameters* sendParameters,
                                                       unsigned count, const char*, unsigned)
{
    // Batches of up to 64 need no heap allocation.
    constexpr unsigned kOnStack = 64;
    mmsghdr stackMessages[kOnStack];
    iovec stackBuffers[kOnStack];
    sockaddr_in stackAddresses[kOnStack];
    std::unique_ptr<mmsghdr[]> heapMessages;
    std::unique_ptr<iovec[]> heapBuffers;
    std::unique_ptr<sockaddr_in[]> heapAddresses;
    mmsghdr* messages = stackMessages;
    iovec* buffers = stackBuffers;
    sockaddr_in* addresses = stackAddresses;
    if (count > kOnStack) {
        heapMessages.reset(new mmsghdr[count]);
        heapBuffers.reset(new iovec[count]);
        heapAddresses.reset(new sockaddr_in[count]);
        messages = heapMessages.get();
        buffers = heapBuffers.get();
        addresses = heapAddresses.get();
    }
    for (unsigned i = 0; i < count; ++i) {
        addresses[i] = ToSockaddr(sendParameters[i].systemAddress);
        buffers[i].iov_base = sendParameters[i].data;
        buffers[i].iov_len = static_cast<size_t>(sendParameters[i].length);
        // Both the stack and the heap arrays start uninitialised, and the kernel would read stray
        // control pointers and lengths.
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &addresses[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages[i].msg_hdr.msg_iov = &buffers[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // The kernel takes at most 1024 messages in one call, so a larger count comes back as a
    // partial send.
    return sendmmsg(rns2Socket, messages, count, 0);
}

// Opens, tunes and binds the socket, learns its real address and sends a test datagram to itself.
// After BR_FAILED_TO_BIND_SOCKET there is no descriptor; after BR_FAILED_SEND_TEST it stays open
// until the destructor closes it.
RNS2BindResult RNS2_Linux::Bind(RNS2_BerkleyBindParameters* bindParameters, const char*, unsigned)
{
    boundAddress = SystemAddress();
    boundAddress.SetPortHostOrder(bindParameters->port);

    rns2Socket = socket(bindParameters->addressFamily, bindParameters->type, bindParameters->protocol);
    if (rns2Socket == -1)
        return BR_FAILED_TO_BIND_SOCKET;

    ApplySocketOptions(rns2Socket, bindParameters->sharePort, bindParameters->receiveBufferBytes);
    if (bindParameters->nonBlockingSocket) {
        // The current flags are read first so that adding O_NONBLOCK keeps the others.
        int flags = fcntl(rns2Socket, F_GETFL, 0);
        fcntl(rns2Socket, F_SETFL, flags | O_NONBLOCK);
    }
    setsockopt(rns2Socket, SOL_SOCKET, SO_BROADCAST, &bindParameters->setBroadcast,
               sizeof(bindParameters->setBroadcast));
    // Linux accepts this option only on raw sockets; on a UDP socket the call fails and the result
    // is ignored.
    setsockopt(rns2Socket, IPPROTO_IP, IP_HDRINCL, &bindParameters->setIPHdrIncl,
               sizeof(bindParameters->setIPHdrIncl));

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(bindParameters->port);
    const char* host = bindParameters->hostAddress;
    // A null or empty host means all interfaces. Other text must be a numeric IPv4 address, as
    // inet_addr looks up no names.
    local.sin_addr.s_addr = (host != nullptr && host[0] != '\0') ? inet_addr(host) : INADDR_ANY;

    if (bind(rns2Socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0) {
        close(rns2Socket);
        // Keeps the destructor from closing the number again and tells the other methods that
        // there is no socket.
        rns2Socket = -1;
        return BR_FAILED_TO_BIND_SOCKET;
    }

    // Asked of the kernel because port 0 in the parameters lets it choose a port.
    sockaddr_in bound{};
    socklen_t boundLength = sizeof(bound);
    if (getsockname(rns2Socket, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        // The wildcard address names no single destination, so loopback stands in for the test
        // below and for later wake-ups.
        if (bound.sin_addr.s_addr == INADDR_ANY)
            bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        boundAddress = FromSockaddr(bound);
    }

    char probe[4] = {};
    RNS2_SendParameters test;
    test.data = probe;
    test.length = sizeof(probe);
    test.systemAddress = boundAddress;
    // Calls the plain send function instead of Send, so the test does not show up in the traffic
    // counters.
    if (Send_Windows_Linux_360NoVDP(rns2Socket, &test, __FILE__, __LINE__) < 0)
        return BR_FAILED_SEND_TEST;

    // Stored only after success. The copy holds the hostAddress pointer, not its text, so the text
    // must live as long as binding is read.
    binding = *bindParameters;
    return BR_SUCCESS;
}

RNS2SendResult RNS2_Linux::Send(RNS2_SendParameters* sendParameters, const char* file, unsigned line)
{
    const RNS2SendResult sent = Send_Windows_Linux_360NoVDP(rns2Socket, sendParameters, file, line);
    // Only a datagram the kernel accepted is counted; errors pass to the caller unchanged.
    if (sent > 0)
        CountSent(1, static_cast<std::uint64_t>(sent));
    return sent;
}

RNS2SendResult RNS2_Linux::SendBatch(RNS2_SendParameters* sendParameters, unsigned count, const char* file,
                                     unsigned line)
{
    const RNS2SendResult sent = SendBatch_Linux(rns2Socket, sendParameters, count, file, line);
    if (sent > 0) {
        // The kernel takes messages from the front, so with 3 of 5 sent the lengths of entries 0
        // to 2 are added up.
        std::uint64_t bytes = 0;
        for (int i = 0; i < sent; ++i)
            bytes += static_cast<std::uint64_t>(sendParameters[i].length);
        CountSent(static_cast<unsigned>(sent), bytes);
    }
    return sent;
}

// Adds field by field, so a counter added to SocketTraffic needs a line here and one in Traffic.
SocketTraffic& SocketTraffic::operator+=(const SocketTraffic& other)
{
    datagramsIn += other.datagramsIn;
    bytesIn += other.bytesIn;
    receiveCalls += other.receiveCalls;
    acknowledgementsIn += other.acknowledgementsIn;
    datagramsOut += other.datagramsOut;
    bytesOut += other.bytesOut;
    sendCalls += other.sendCalls;
    acknowledgementsOut += other.acknowledgementsOut;
    return *this;
}

// Each counter is read on its own. While traffic flows the values may belong to slightly different
// moments, for example a datagram counted before its bytes.
SocketTraffic RakNetSocket2::Traffic() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    SocketTraffic traffic;
    traffic.datagramsIn = datagramsIn.load(relaxed);
    traffic.bytesIn = bytesIn.load(relaxed);
    traffic.receiveCalls = receiveCalls.load(relaxed);
    traffic.acknowledgementsIn = acknowledgementsIn.load(relaxed);
    traffic.datagramsOut = datagramsOut.load(relaxed);
    traffic.bytesOut = bytesOut.load(relaxed);
    traffic.sendCalls = sendCalls.load(relaxed);
    traffic.acknowledgementsOut = acknowledgementsOut.load(relaxed);
    return traffic;
}

bool RNS2_Linux::IsPortInUse(std::uint16_t port, const char* hostAddress, std::uint16_t addressFamily, int type)
{
    RNS2_BerkleyBindParameters parameters;
    parameters.port = port;
    parameters.hostAddress = hostAddress;
    parameters.addressFamily = addressFamily;
    parameters.type = type;
    RNS2_Linux probe;
    // Tries a real bind; the destructor of probe closes the socket again on return. Any failure to
    // open or bind counts as in use, while a failed send test does not, because the port was
    // obtained.
    return probe.Bind(&parameters, __FILE__, __LINE__) == BR_FAILED_TO_BIND_SOCKET;
}

void RNS2_Linux::DomainNameToIP(const char* domainName, char ip[65])
{
    // Cleared first, so a null or unknown name leaves an empty text.
    std::memset(ip, 0, 65);
    if (domainName == nullptr)
        return;
    addrinfo hints{};
    // Limits the results to IPv4, which makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(domainName, nullptr, &hints, &found) != 0 || found == nullptr)
        return;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // Only the first address found is reported.
    inet_ntop(AF_INET, &address->sin_addr, ip, 65);
    freeaddrinfo(found);
}

// Fills the array with this host's IPv4 addresses at port 0. When the host name cannot be read or
// resolved, the array is left as the caller passed it.
void RNS2_Linux::GetMyIP(SystemAddress addresses[10])
{
    char hostName[80];
    if (gethostname(hostName, sizeof(hostName)) != 0)
        return;
    // A name cut to fit may come without its terminator.
    hostName[sizeof(hostName) - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) != 0 || found == nullptr)
        return;
    int count = 0;
    for (addrinfo* entry = found; entry != nullptr && count < 10; entry = entry->ai_next) {
        sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        address.sin_port = 0;
        addresses[count++] = FromSockaddr(address);
    }
    freeaddrinfo(found);
    // Unused entries are overwritten, so a reader can stop at the first unassigned one.
    for (; count < 10; ++count)
        addresses[count] = UNASSIGNED_SYSTEM_ADDRESS;
}

RakNetSocket2* RakNetSocket2Allocator::AllocRNS2() { return new RNS2_Linux(); }

// Receive threads must have been stopped and waited for before this call.
void RakNetSocket2Allocator::DeallocRNS2(RakNetSocket2* socket) { delete socket; }

}  // namespace RakNet

#pragma once
// The transport's UDP sockets. A socket owns one datagram descriptor bound to
// a local IPv4 address, a group of receive threads that pull datagrams in
// batches of up to 512 per system call, and the two send primitives (one
// datagram per call, or a whole chain per call) used by the update thread and
// the send-thread pool.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "raknet/RakNetTypes.h"


namespace RakNet {

class RakNetSocket2;

// Largest datagram the transport sends or keeps; longer ones are cut by the
// kernel on receipt.
constexpr int kMaximumDatagramBytes = 1492;

// Most receive threads a socket may run, and the number of distinct thread
// indexes (one cipher instance per index on the receiving side).
constexpr unsigned kMaximumReceiveThreadsPerSocket = 10;
constexpr unsigned kReceiveThreadIndexCount = 16;

// Datagrams per receive system call.
constexpr unsigned kReceiveBatchSize = 512;
// Datagrams per call when the owner polls the socket instead of running
// receive threads: such sockets come by the hundred, each with little
// traffic, so each keeps only a few records lent to the kernel.
constexpr unsigned kPolledReceiveBatchSize = 16;

// A client may lengthen a short datagram past the server's minimum datagram
// length: real bytes, filler up to the minimum, this marker, then the real
// length as a signed 32-bit little-endian value.
constexpr unsigned kDatagramTrailerMarkerBytes = 16;
extern const std::uint8_t kDatagramTrailerMarker[kDatagramTrailerMarkerBytes];
constexpr unsigned kDatagramTrailerBytes = kDatagramTrailerMarkerBytes + 4;

// One received datagram. Records belong to the event handler's pool; a socket
// only borrows them while the kernel writes into them.
struct RNS2RecvStruct {
    char data[kMaximumDatagramBytes];
    int bytesRead = 0;
    SystemAddress systemAddress;
    std::uint64_t timeRead = 0;  // transport clock, microseconds
    RakNetSocket2* socket = nullptr;
};

struct RNS2_SendParameters {
    char* data = nullptr;
    int length = 0;
    SystemAddress systemAddress;
    int ttl = 0;  // 0 leaves the socket's time-to-live alone
};

class RNS2EventHandler;

// What went through a socket since it was made: datagrams and the system
// calls that moved them, and how many of the connected ones were
// acknowledgements (ACK or NAK). Read by the owner's statistics; relaxed,
// each figure on its own.
struct SocketTraffic {
    std::uint64_t datagramsIn = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t receiveCalls = 0;
    std::uint64_t acknowledgementsIn = 0;
    std::uint64_t datagramsOut = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t sendCalls = 0;
    std::uint64_t acknowledgementsOut = 0;

    SocketTraffic& operator+=(const SocketTraffic& other);
};

struct RNS2_BerkleyBindParameters {
    std::uint16_t port = 0;            // host order
    const char* hostAddress = nullptr;  // null or empty: any address
    std::uint16_t addressFamily = 0;
    int type = 0;
    int protocol = 0;
    bool nonBlockingSocket = false;
    int setBroadcast = 0;
    int setIPHdrIncl = 0;
    int doNotFragment = 0;  // ignored
    int pollingThreadPriority = 0;
    RNS2EventHandler* eventHandler = nullptr;
    std::uint16_t remotePort = 0;  // ignored
    // Let several sockets bind the same address and port. Off unless the
    // owner asks for it, so a second server cannot silently take half of
    // another server's traffic.
    bool sharePort = false;
    // What the kernel may hold for the socket while its receive threads are
    // off the processor; 0 keeps the socket's default.
    int receiveBufferBytes = 0;
};

// Receives the datagrams of a socket, on the socket's receive threads.
class RNS2EventHandler {
public:
    virtual ~RNS2EventHandler() = default;
    // receiveThreadIndex is 0..15 and unique among the threads that may
    // handle the same connection at once.
    virtual void OnRNS2Recv(RNS2RecvStruct* record, unsigned receiveThreadIndex) = 0;
    virtual void OnRNS2RecvBatch(RNS2RecvStruct** records, unsigned count) = 0;
    virtual void DeallocRNS2RecvStruct(RNS2RecvStruct* record, const char* file, unsigned line) = 0;
    virtual RNS2RecvStruct* AllocRNS2RecvStruct(const char* file, unsigned line) = 0;
    // Appends exactly count records, reusing free ones first.
    virtual void AllocRNS2RecvStructs(unsigned count, std::vector<RNS2RecvStruct*>& out, const char* file,
                                      unsigned line) = 0;
    // Around the OnRNS2Recv calls of one receive call of a receive thread, so
    // that a handler can do once per batch what it would otherwise do per
    // datagram (waking another thread, say).
    virtual void OnRNS2RecvBatchBegin(unsigned receiveThreadIndex) { (void)receiveThreadIndex; }
    virtual void OnRNS2RecvBatchEnd(unsigned receiveThreadIndex) { (void)receiveThreadIndex; }
};

enum RNS2BindResult {
    BR_SUCCESS = 0,
    BR_REQUIRES_RAKNET_SUPPORT_IPV6_DEFINE = 1,
    BR_FAILED_TO_BIND_SOCKET = 2,
    BR_FAILED_SEND_TEST = 3,
};

enum RNS2Type {
    RNS2T_WINDOWS_STORE_8 = 0,
    RNS2T_PS3 = 1,
    RNS2T_PS4 = 2,
    RNS2T_CHROME = 3,
    RNS2T_VITA = 4,
    RNS2T_XBOX_360 = 5,
    RNS2T_XBOX_720 = 6,
    RNS2T_WINDOWS = 7,
    RNS2T_LINUX = 8,
};

using RNS2SendResult = int;

class RakNetSocket2 {
public:
    virtual ~RakNetSocket2() = default;
    // One datagram; the byte count sent or -1.
    virtual RNS2SendResult Send(RNS2_SendParameters* sendParameters, const char* file, unsigned line) = 0;
    // Every datagram of the array in one system call; the number sent or -1.
    virtual RNS2SendResult SendBatch(RNS2_SendParameters* sendParameters, unsigned count, const char* file,
                                     unsigned line) = 0;

    void SetRecvEventHandler(RNS2EventHandler* handler) { eventHandler = handler; }
    RNS2EventHandler* GetEventHandler() const { return eventHandler; }
    RNS2Type GetSocketType() const { return socketType; }
    void SetSocketType(RNS2Type type) { socketType = type; }
    bool IsBerkleySocket() const { return socketType != RNS2T_CHROME && socketType != RNS2T_WINDOWS_STORE_8; }
    SystemAddress GetBoundAddress() const { return boundAddress; }
    std::uint32_t GetUserConnectionSocketIndex() const { return userConnectionSocketIndex; }
    void SetUserConnectionSocketIndex(std::uint32_t index) { userConnectionSocketIndex = index; }

    // Chains handed to the send threads that still use this socket; the
    // socket may only be deleted once there are none.
    void AddQueuedSendChain() { queuedSendChains.fetch_add(1); }
    void RemoveQueuedSendChain() { queuedSendChains.fetch_sub(1); }
    std::uint32_t QueuedSendChains() const { return queuedSendChains.load(); }

    SocketTraffic Traffic() const;
    // Counted by whoever moves the datagrams: the receive loop, the send
    // primitives, and the peer, which alone sees the plaintext's first byte.
    void CountReceived(unsigned datagrams, std::uint64_t bytes)
    {
        Add(datagramsIn, datagrams);
        Add(bytesIn, bytes);
        Add(receiveCalls, 1);
    }
    void CountSent(unsigned datagrams, std::uint64_t bytes)
    {
        Add(datagramsOut, datagrams);
        Add(bytesOut, bytes);
        Add(sendCalls, 1);
    }
    void CountAcknowledgementsIn(unsigned datagrams) { Add(acknowledgementsIn, datagrams); }
    void CountAcknowledgementsOut(unsigned datagrams) { Add(acknowledgementsOut, datagrams); }

protected:
    static void Add(std::atomic<std::uint64_t>& counter, std::uint64_t n)
    {
        counter.fetch_add(n, std::memory_order_relaxed);
    }

    RNS2EventHandler* eventHandler = nullptr;
    RNS2Type socketType = RNS2T_LINUX;
    SystemAddress boundAddress;
    std::uint32_t userConnectionSocketIndex = 0;
    std::atomic<std::uint32_t> queuedSendChains{0};
    // The receive threads' counts and the senders' on lines of their own,
    // so that neither side's updates move the other's line between cores.
    alignas(64) std::atomic<std::uint64_t> datagramsIn{0};
    std::atomic<std::uint64_t> bytesIn{0}, receiveCalls{0}, acknowledgementsIn{0};
    alignas(64) std::atomic<std::uint64_t> datagramsOut{0};
    std::atomic<std::uint64_t> bytesOut{0}, sendCalls{0}, acknowledgementsOut{0};
};

class IRNS2_Berkley : public RakNetSocket2 {
public:
    virtual RNS2BindResult Bind(RNS2_BerkleyBindParameters* bindParameters, const char* file, unsigned line) = 0;
};

class RNS2_Berkley : public IRNS2_Berkley {
public:
    RNS2_Berkley();
    ~RNS2_Berkley() override;

    // Starts recvThreadCount receive threads; 0 or the last start error.
    int CreateRecvPollingThread(int threadPriority);
    void SignalStopRecvFromLoop();
    // Wakes the receive threads and returns once every one of them has ended.
    void BlockOnStopRecvFromLoop();

    int GetSocket() const { return rns2Socket; }
    const RNS2_BerkleyBindParameters* GetBindings() const { return &binding; }

    void SetRecvThreadCount(std::uint32_t count) { recvThreadCount = count; }
    std::uint32_t GetRecvThreadCount() const { return recvThreadCount; }
    void SetMinimumDatagramLength(std::uint32_t length) { minimumDatagramLength = length; }
    std::uint32_t GetMinimumDatagramLength() const { return minimumDatagramLength; }
    void SetRemoteMinimumDatagramLength(std::uint32_t length) { remoteMinimumDatagramLength = length; }
    std::uint32_t GetRemoteMinimumDatagramLength() const { return remoteMinimumDatagramLength; }
    // Receive threads started and not yet ended.
    std::uint32_t GetRunningRecvThreadCount() const { return isRecvFromLoopThreadActive.load(); }

    // For a socket without receive threads: hands every datagram waiting in
    // the kernel to the event handler, as a receive thread with this index
    // would, without ever blocking. One caller at a time. Returns how many
    // datagrams were taken from the kernel.
    unsigned ReceiveWaiting(unsigned receiveThreadIndex);

    // Index a receive thread passes with its datagrams: the socket's threads
    // follow those of the sockets before it in the peer's list.
    static unsigned ReceiveThreadIndex(std::uint32_t threadsPerSocket, std::uint32_t socketIndex, unsigned k)
    {
        return (threadsPerSocket * socketIndex + k) % kReceiveThreadIndexCount;
    }

protected:
    struct PolledReceive;

    void RecvFromLoop(unsigned threadOrdinal);
    static void* RecvFromLoopThread(void* argument);
    // Gives the records lent to the kernel by ReceiveWaiting back to the
    // event handler.
    void ReleasePolledRecords();

    int rns2Socket = -1;
    RNS2_BerkleyBindParameters binding;
    std::atomic<std::uint32_t> isRecvFromLoopThreadActive{0};
    std::atomic<bool> endThreads{false};
    std::uint32_t recvThreadCount = 1;
    std::uint32_t minimumDatagramLength = 0;
    std::uint32_t remoteMinimumDatagramLength = 0;
    std::unique_ptr<PolledReceive> polled;  // made by the first ReceiveWaiting
};

// The two send primitives shared by every Berkeley socket.
class RNS2_Windows_Linux_360 {
public:
    static RNS2SendResult Send_Windows_Linux_360NoVDP(int rns2Socket, RNS2_SendParameters* sendParameters,
                                                      const char* file, unsigned line);
    static RNS2SendResult SendBatch_Linux(int rns2Socket, RNS2_SendParameters* sendParameters, unsigned count,
                                          const char* file, unsigned line);
};

class RNS2_Linux : public RNS2_Berkley, public RNS2_Windows_Linux_360 {
public:
    RNS2BindResult Bind(RNS2_BerkleyBindParameters* bindParameters, const char* file, unsigned line) override;
    RNS2SendResult Send(RNS2_SendParameters* sendParameters, const char* file, unsigned line) override;
    RNS2SendResult SendBatch(RNS2_SendParameters* sendParameters, unsigned count, const char* file,
                             unsigned line) override;

    // Whether binding a temporary socket to the port fails.
    static bool IsPortInUse(std::uint16_t port, const char* hostAddress, std::uint16_t addressFamily, int type);
    // Dotted text of the first IPv4 address of a host name; 65 zero bytes
    // when it has none.
    static void DomainNameToIP(const char* domainName, char ip[65]);
    // The host's IPv4 addresses (at most 10, port 0); entries after the last
    // one found become unassigned. Left unchanged when the host name does not
    // resolve.
    static void GetMyIP(SystemAddress addresses[10]);
};

class RakNetSocket2Allocator {
public:
    static RakNetSocket2* AllocRNS2();
    static void DeallocRNS2(RakNetSocket2* socket);
};

}  // namespace RakNet

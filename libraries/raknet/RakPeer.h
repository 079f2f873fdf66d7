#pragma once
// The transport's central object. One peer serves one endpoint: it owns the
// bound sockets, the fixed table of remote-system records, the queues that
// carry work from application threads to the update thread and results back,
// and the pools that recycle packets, streams, commands and receive records.
//
// Threads: application threads reach the peer only through its queues; the
// update thread owns the remote-system table and every reliability layer; the
// receive threads filter, resolve and unprotect datagrams and queue them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/DatagramProtection.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/NetworkSimulator.h"
#include "raknet/PacketPriority.h"
#include "raknet/PayloadPool.h"
#include "raknet/RakNetSocket2.h"
#include "raknet/RakNetStatistics.h"
#include "raknet/RakNetTypes.h"
#include "raknet/RakString.h"
#include "raknet/RecordPool.h"
#include "raknet/ReliabilityLayer.h"
#include "raknet/RingBuffer.h"
#include "raknet/SenderCache.h"
#include "raknet/SendToThread.h"
#include "raknet/ShardCrew.h"
#include "raknet/SignaledEvent.h"
#include "raknet/SpinLock.h"
#include "raknet/StreamPool.h"

namespace RakNet {

constexpr unsigned MAXIMUM_NUMBER_OF_INTERNAL_IDS = 10;
constexpr unsigned PING_TIMES_ARRAY_SIZE = 5;
constexpr unsigned kMaximumOfflinePingResponse = 400;
constexpr unsigned kMaximumSendStreams = 32;

// Room of the update thread's scratch streams: the largest datagram plus what
// its protection adds.
constexpr unsigned kUpdateStreamBytes = kMaximumDatagramBytes + kDatagramProtectionOverhead;

enum StartupResult {
    RAKNET_STARTED = 0,
    RAKNET_ALREADY_STARTED = 1,
    INVALID_SOCKET_DESCRIPTORS = 2,
    INVALID_MAX_CONNECTIONS = 3,
    SOCKET_FAMILY_NOT_SUPPORTED = 4,
    SOCKET_PORT_ALREADY_IN_USE = 5,
    SOCKET_FAILED_TEST_SEND = 7,
    FAILED_TO_CREATE_NETWORK_THREAD = 9,
    COULD_NOT_GENERATE_GUID = 10,
};

enum ConnectionAttemptResult {
    CONNECTION_ATTEMPT_STARTED = 0,
    INVALID_PARAMETER = 1,
    CANNOT_RESOLVE_DOMAIN_NAME = 2,
    ALREADY_CONNECTED_TO_ENDPOINT = 3,
    CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS = 4,
    SECURITY_INITIALIZATION_FAILED = 5,
};

// How an outgoing connection treats the server's key.
enum PublicKeyMode {
    PKM_INSECURE_CONNECTION = 0,
    PKM_ACCEPT_ANY_PUBLIC_KEY = 1,
    PKM_USE_KNOWN_PUBLIC_KEY = 2,
    PKM_USE_TWO_WAY_AUTHENTICATION = 3,
};

struct PublicKey {
    PublicKeyMode publicKeyMode = PKM_INSECURE_CONNECTION;
    const char* remoteServerPublicKey = nullptr;  // 64 bytes
    const char* myPublicKey = nullptr;            // 64 bytes, two-way authentication only
    const char* myPrivateKey = nullptr;           // 32 bytes, two-way authentication only
};

// Offline-handshake constants shared by both ends.
constexpr unsigned char RAKNET_PROTOCOL_VERSION = 9;
constexpr int kUdpHeaderAllowance = 28;
constexpr int kMtuProbeSizes[3] = {1492, 1200, 576};

enum ConnectionState {
    IS_PENDING = 0,
    IS_CONNECTING = 1,
    IS_CONNECTED = 2,
    IS_DISCONNECTING = 3,
    IS_SILENTLY_DISCONNECTING = 4,
    IS_DISCONNECTED = 5,
    IS_NOT_CONNECTED = 6,
};

// A message for the application.
struct Packet {
    SystemAddress systemAddress;  // systemIndex = the sender's slot
    RakNetGUID guid;
    std::uint32_t length = 0;
    std::uint32_t bitSize = 0;
    unsigned char* data = nullptr;  // first byte: message identifier
    bool deleteData = false;          // data is a separate block; the record is pooled
    bool wasGeneratedLocally = false;
    // The game's own mark, 0 in every packet the transport makes: the game's
    // receiving thread sets it when it has already acted on the packet.
    std::uint8_t preHandled = 0;
};

struct BufferedCommandStruct;
class RakPeer;

enum BufferedCommand : std::uint32_t {
    BCS_SEND = 0,
    BCS_CLOSE_CONNECTION = 1,
    BCS_GET_SOCKET = 2,
    BCS_CHANGE_SYSTEM_ADDRESS = 3,
    BCS_DO_NOTHING = 4,
};

class RakPeerInterface {
public:
    static RakPeer* GetInstance();
    static void DestroyInstance(RakPeer* peer);
};

class RakPeer : public RakPeerInterface, public RNS2EventHandler {
public:
    // Written by the update thread, read by application threads (ping
    // queries), hence atomics.
    struct PingAndClockDifferential {
        std::atomic<std::uint16_t> pingTime{65535};  // ms; 65535 = no sample
        std::atomic<std::uint64_t> clockDifferential{0};
    };

    struct RemoteSystemStruct {
        enum ConnectMode : std::uint32_t {
            NO_ACTION = 0,
            DISCONNECT_ASAP = 1,
            DISCONNECT_ASAP_SILENTLY = 2,
            DISCONNECT_ON_NO_ACK = 3,
            REQUESTED_CONNECTION = 4,
            HANDLING_CONNECTION_REQUEST = 5,
            UNVERIFIED_SENDER = 6,
            CONNECTED = 7,
        };

        // Read without a lock by application and receive threads; written by
        // the update thread only.
        std::atomic<bool> isActive{false};
        SystemAddress systemAddress;
        SystemAddress myExternalSystemAddress;
        SystemAddress theirInternalSystemAddress[MAXIMUM_NUMBER_OF_INTERNAL_IDS];
        ReliabilityLayer reliabilityLayer;
        bool weInitiatedTheConnection = false;
        PingAndClockDifferential pingAndClockDifferential[PING_TIMES_ARRAY_SIZE];
        std::atomic<std::uint64_t> pingAndClockDifferentialWriteIndex{0};
        std::atomic<std::uint16_t> lowestPing{65535};
        std::uint64_t nextPingTime = 0;      // ms
        std::uint64_t lastReliableSend = 0;  // ms
        std::uint64_t connectionTime = 0;    // ms
        RakNetGUID guid;
        int MTUSize = 0;
        RakNetSocket2* rakNetSocket = nullptr;
        std::uint16_t remoteSystemIndex = 0;
        unsigned char answer[128] = {};
        unsigned char client_public_key[64] = {};
        // Written by the update thread, read by application threads
        // (connection queries).
        std::atomic<ConnectMode> connectMode{NO_ACTION};
        // The handshake proved the sender owns its address (a cookie came
        // back from it), so a ban of that address cannot be provoked by a
        // third party forging it.
        bool addressVerified = false;
        // The slot's datagram protection is made when it first takes a
        // connection and kept for the next ones: slots never used cost none.
        bool protectionMade = false;
        // Whether this cycle visits the connection: it has something due
        // (see NextVisitUs). Set by the cycle before its per-connection work.
        bool visitThisCycle = true;
    };

    // A ban: an address text (`*` stands for the rest) and the transport
    // millisecond at which it ends, 0 for never.
    struct BanStruct {
        char IP[16] = {};
        std::uint64_t timeout = 0;
    };

    // One outgoing connection attempt, from Connect until the update thread
    // completes or abandons it.
    struct RequestedConnectionStruct {
        enum { CONNECT = 1 };
        SystemAddress systemAddress;
        std::uint64_t nextRequestTime = 0;  // ms
        std::uint32_t requestsMade = 0;
        char outgoingPassword[256] = {};
        std::uint8_t outgoingPasswordLength = 0;
        std::uint32_t socketIndex = 0;
        RakNetSocket2* socket = nullptr;
        std::uint32_t sendConnectionAttemptCount = 0;
        std::uint32_t timeBetweenSendConnectionAttemptsMS = 0;
        std::uint32_t timeoutTime = 0;  // 0 keeps the default
        PublicKeyMode publicKeyMode = PKM_INSECURE_CONNECTION;
        unsigned char handshakeChallenge[64] = {};
        int actionToTake = CONNECT;
        std::unique_ptr<ClientHandshake> client_handshake;
        unsigned char remote_public_key[64] = {};
    };

    struct RemoteSystemIndex {
        std::uint32_t index;
        RemoteSystemIndex* next;
    };

    // Source of the transport clock in microseconds; tests move time on
    // without waiting.
    using TimeSource = std::uint64_t (*)();
    using UpdateThreadCallback = void (*)(RakPeer* peer, void* data);
    // The game's packet-rate rule, told the sender of every packet that
    // ReceiveAll hands out.
    using PacketCountHook = void (*)(SystemAddress sender);

    RakPeer();
    ~RakPeer() override;
    RakPeer(const RakPeer&) = delete;
    RakPeer& operator=(const RakPeer&) = delete;

    // ---- start-up and shutdown ----
    StartupResult Startup(std::uint32_t maxConnections, SocketDescriptor* socketDescriptors,
                          std::uint32_t socketDescriptorCount, int threadPriority = -99999, int sendThreadCount = 0,
                          std::uint32_t receiveThreadsPerSocket = 1);
    void Shutdown(std::uint32_t blockDuration, std::uint8_t orderingChannel = 0,
                  PacketPriority disconnectionNotificationPriority = LOW_PRIORITY);
    bool IsActive() const { return !endThreads.load(); }
    // A stepped peer starts no threads of its own: its owner calls Step to
    // receive what the sockets hold and run the update cycle, so one thread
    // can drive hundreds of peers (a load of client connections from one
    // process). Settable only while stopped; false when refused.
    bool SetStepped(bool on);
    bool IsStepped() const { return stepped; }
    // While many connections are active, the update cycle splits their
    // received datagrams, sends and reliability updates over up to this many
    // threads (at most 4). 0, the default, takes one less than the cores the
    // process may use, and splits only the cycles with 256 or more
    // connections per shard and enough work to pay for waking a thread; a
    // number set here splits every cycle with 64 or more connections per
    // shard; 1 keeps everything on one thread.
    // Settable only while stopped; false when refused.
    bool SetUpdateShards(unsigned shards);
    // On a started stepped peer: hands every datagram waiting at its sockets
    // to the receive path, without blocking, then runs the update cycle.
    // From one thread at a time. Returns the datagrams taken; 0 and nothing
    // done on a peer that is not started or not stepped. Without an update
    // thread, GetSockets and GetSocket have nobody to answer them and
    // return nothing; GetSocketList holds the sockets.
    unsigned Step();
    bool InitializeSecurity(const char* publicKey, const char* privateKey, std::uint32_t handshakeVariant,
                            bool requireClientPublicKey = false);
    void DisableSecurity();

    // ---- settings ----
    void SetMinimumDatagramLength(std::uint32_t length) { minimumDatagramLength = length; }
    void SetRemoteMinimumDatagramLength(std::uint32_t length) { remoteMinimumDatagramLength = length; }
    void SetMaximumIncomingConnections(std::uint32_t n) { maximumIncomingConnections = n; }
    std::uint32_t GetMaximumIncomingConnections() const { return maximumIncomingConnections; }
    std::uint32_t GetMaximumNumberOfPeers() const { return maximumNumberOfPeers; }
    void SetOccasionalPing(bool doPing) { occasionalPing = doPing; }
    void SetLimitOneConnectionPerIP(bool limit) { limitOneConnectionPerIP = limit; }
    void SetLimitIPConnectionFrequency(bool limit, std::uint16_t intervalMs)
    {
        limitConnectionFrequencyFromTheSameIP = limit;
        connectionFrequencyIntervalMS = intervalMs;
    }
    void SetBanListEnabled(bool enabled) { banListEnabled = enabled; }
    void SetSplitMessageProgressInterval(int interval);
    void SetTimeoutTime(std::uint32_t timeMS, const SystemAddress& target);
    void SetUserUpdateThread(UpdateThreadCallback callback, void* data)
    {
        userUpdateThreadPtr = callback;
        userUpdateThreadData = data;
    }
    void SetUnreliableTimeout(std::uint32_t timeoutMS);
    // Unreliable sends dropped because they waited for the update thread
    // longer than the unreliable time-out (they would have been culled).
    std::uint64_t StaleSendsDropped() const { return staleSendsDropped.load(std::memory_order_relaxed); }
    // Datagrams, bytes and system calls through every socket of the peer
    // since it started (see SocketTraffic). Call while the peer runs.
    SocketTraffic GetSocketTraffic() const;
    void SetPerConnectionOutgoingBandwidthLimit(std::uint32_t maxBitsPerSecond) { maxOutgoingBPS = maxBitsPerSecond; }
    void AllowConnectionResponseIPMigration(bool allow) { allowConnectionResponseIPMigration = allow; }
    int GetSplitMessageProgressInterval() const { return splitMessageProgressInterval; }
    void SetPacketCountHook(PacketCountHook hook) { packetCountHook = hook; }
    // Called (from a transport thread) after each packet queued for Receive /
    // ReceiveAll, so a reader can sleep until there is one. Settable at any
    // time; null removes it.
    using PacketNotice = void (*)(void* data);
    void SetPacketNotice(PacketNotice notice, void* data)
    {
        packetNoticeData.store(data, std::memory_order_relaxed);
        packetNotice.store(notice, std::memory_order_release);
    }
    // Records still in the handshake (reply 2 sent, connection not
    // completed) that one IPv4 address, and all addresses together, may
    // hold. Past the total, a new client's record replaces the half-open
    // record that has waited longest, so forged open-connection requests
    // never lock real clients out. 0 = defaults.
    void SetHalfOpenLimits(std::uint32_t perAddress, std::uint32_t total)
    {
        maximumHalfOpenPerAddress = perAddress;
        maximumHalfOpen = total;
    }
    void SetIncomingPassword(const char* passwordData, int passwordDataLength);
    void GetIncomingPassword(char* passwordData, int* passwordDataLength);
    // The bytes an unconnected ping is answered with (at most
    // kMaximumOfflinePingResponse); empty (the default) leaves unconnected
    // pings unanswered. The pointer stays valid until the next Set.
    void SetOfflinePingResponse(const char* data, unsigned int length);
    void GetOfflinePingResponse(char** data, unsigned int* length);
    // Loss (0 to 1) and extra latency (ms) on every datagram sent to a
    // connected system; all zero switches it off (the default).
    void ApplyNetworkSimulator(float packetloss, std::uint16_t minExtraPing, std::uint16_t extraPingVariance)
    {
        networkSimulator.Apply(packetloss, minExtraPing, extraPingVariance);
    }
    bool IsNetworkSimulatorActive() const { return networkSimulator.IsActive(); }
    // Lets the next Startup's sockets bind a port another socket holds.
    void SetSocketPortSharing(bool share) { sharePorts = share; }
    // Null restores the transport clock.
    void SetTimeSource(TimeSource source) { timeSource.store(source); }
    RakNetGUID GetMyGUID() const { return myGuid; }

    // ---- the host's own addresses ----
    unsigned int GetNumberOfAddresses();
    // Text of the host's address number index, in a buffer of the calling
    // thread that stays valid until that thread's next call.
    const char* GetLocalIP(unsigned int index);
    bool IsLocalIP(const char* ip);
    bool IsLoopbackAddress(const AddressOrGUID& target, bool matchPort) const;
    SystemAddress GetLoopbackAddress() const { return ipList[0]; }
    // Unassigned address: our own address number index; otherwise the
    // connected system's own address number index as it reported it.
    SystemAddress GetInternalID(const SystemAddress& systemAddress = UNASSIGNED_SYSTEM_ADDRESS,
                                int index = 0) const;
    void SetInternalID(const SystemAddress& systemAddress, int index = 0);
    // Our address as the target (or, unassigned, the first remote system)
    // sees it.
    SystemAddress GetExternalID(const SystemAddress& target) const;
    // The address socket number socketIndex is bound to.
    SystemAddress GetMyBoundAddress(int socketIndex = 0);

    // ---- lookups ----
    int GetIndexFromSystemAddress(const SystemAddress& systemAddress) const
    {
        return GetIndexFromSystemAddress(systemAddress, false);
    }
    int GetIndexFromSystemAddress(const SystemAddress& systemAddress, bool calledFromNetworkThread) const;
    int GetIndexFromGuid(const RakNetGUID& guid) const;
    RemoteSystemStruct* GetRemoteSystemFromSystemAddress(const SystemAddress& systemAddress,
                                                         bool calledFromNetworkThread, bool onlyActive) const;
    RemoteSystemStruct* GetRemoteSystem(const AddressOrGUID& target, bool calledFromNetworkThread,
                                        bool onlyActive) const;
    RemoteSystemStruct* GetRemoteSystemFromGUID(const RakNetGUID& guid, bool onlyActive) const;
    int GetSystemIndexFromGuid(const RakNetGUID& guid) const;
    // Slot of the first hash-chain entry with that address, or -1.
    int GetRemoteSystemIndex(const SystemAddress& systemAddress) const;
    // The verified public key (64 bytes) of a system that connected to a
    // server that requires client keys; false when there is none.
    bool GetClientPublicKeyFromSystemAddress(const SystemAddress& input, char* client_public_key) const;
    SystemAddress GetSystemAddressFromIndex(unsigned int index) const;
    RakNetGUID GetGUIDFromIndex(unsigned int index) const;
    SystemAddress GetSystemAddressFromGuid(const RakNetGUID& guid) const;
    RakNetGUID GetGuidFromSystemAddress(const SystemAddress& systemAddress) const;
    void GetSystemList(std::vector<SystemAddress>& addresses, std::vector<RakNetGUID>& guids) const;
    std::uint16_t NumberOfConnections() const;
    bool GetConnectionList(SystemAddress* remoteSystems, std::uint16_t* numberOfSystems) const;
    ConnectionState GetConnectionState(const AddressOrGUID& target);
    int GetLastPing(const AddressOrGUID& target) const;
    int GetLowestPing(const AddressOrGUID& target) const;
    int GetMeanPing(const AddressOrGUID& target) const;
    std::uint64_t GetClockDifferential(const AddressOrGUID& target) const;
    // Clock differential of the record's lowest-ping sample, 0 without one.
    static std::uint64_t BestClockDifferential(const RemoteSystemStruct& record);
    // A new value for myGuid: the wall clock in microseconds, but never one
    // this process handed out before (peers made in the same microsecond
    // would share it, and a server takes a second peer with a known GUID for
    // the first one already connected).
    static std::uint64_t NewGuidValue();

    // ---- sending ----
    // The receipt number used, 0 when refused.
    std::uint32_t Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                       std::uint8_t orderingChannel, const AddressOrGUID& target, bool broadcast,
                       std::uint32_t forceReceiptNumber = 0);
    std::uint32_t Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                       std::uint8_t orderingChannel, const AddressOrGUID& target, bool broadcast,
                       std::uint32_t forceReceiptNumber = 0);
    // One message to a chosen set of slots with one command. The caller keeps
    // systemIndices unchanged until the update thread has sent it.
    std::uint32_t SendToIndexList(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                                  std::uint8_t orderingChannel, const std::uint16_t* systemIndices,
                                  std::uint16_t count);
    // As SendToIndexList, with the stream's ownership passing to the peer.
    std::uint32_t SendOwnedToIndexList(std::unique_ptr<BitStream> bitStream, PacketPriority priority,
                                       PacketReliability reliability, std::uint8_t orderingChannel,
                                       const std::uint16_t* systemIndices, std::uint16_t count);
    // Up to kMaximumSendStreams messages to one target under one receipt
    // number, queued together.
    std::uint32_t SendStreams(const BitStream* const* bitStreams, unsigned count, PacketPriority priority,
                              PacketReliability reliability, std::uint8_t orderingChannel,
                              const AddressOrGUID& target, bool broadcast, std::uint32_t forceReceiptNumber = 0);
    // The parts joined into one message.
    std::uint32_t SendList(const char** data, const int* lengths, int numParameters, PacketPriority priority,
                           PacketReliability reliability, std::uint8_t orderingChannel, const AddressOrGUID& target,
                           bool broadcast, std::uint32_t forceReceiptNumber = 0);
    // One message to every connected system; the stream's ownership passes to
    // the peer. False when refused (empty stream, peer stopped).
    bool SendToAll(std::unique_ptr<BitStream> bitStream, PacketPriority priority, PacketReliability reliability,
                   std::uint8_t orderingChannel,
                   RemoteSystemStruct::ConnectMode connectionMode = RemoteSystemStruct::NO_ACTION,
                   std::uint32_t receipt = 0);
    std::uint32_t GetNextSendReceipt();
    std::uint32_t IncrementNextSendReceipt();
    void ResetSendReceipt();

    // ---- receiving ----
    Packet* Receive();
    // Every queued packet, oldest first; each sender is counted by the
    // packet-count hook.
    void ReceiveAll(std::vector<Packet*>& packets);
    void DeallocatePacket(Packet* packet);
    void DeallocatePackets(Packet** packets, unsigned count);
    void PushBackPacket(Packet* packet, bool pushAtHead);
    Packet* AllocatePacket(unsigned dataSize);
    // Moves a received time stamp (8 bytes, the bit stream's order) from the
    // sender's clock into ours.
    void ShiftIncomingTimestamp(unsigned char* timeBytes, const SystemAddress& sender) const;
    std::uint64_t GetClockDifferentialInt(const SystemAddress& sender) const;

    // ---- connection control ----
    ConnectionAttemptResult Connect(const char* host, std::uint16_t remotePort, const char* passwordData,
                                    int passwordDataLength, PublicKey* publicKey = nullptr,
                                    std::uint32_t connectionSocketIndex = 0,
                                    std::uint32_t sendConnectionAttemptCount = 12,
                                    std::uint32_t timeBetweenSendConnectionAttemptsMS = 500,
                                    std::uint32_t timeoutTime = 0);
    // As Connect, through the given bound socket of this peer.
    ConnectionAttemptResult ConnectWithSocket(const char* host, std::uint16_t remotePort, const char* passwordData,
                                              int passwordDataLength, RakNetSocket2* socket,
                                              PublicKey* publicKey = nullptr,
                                              std::uint32_t sendConnectionAttemptCount = 12,
                                              std::uint32_t timeBetweenSendConnectionAttemptsMS = 500,
                                              std::uint32_t timeoutTime = 0);
    void CancelConnectionAttempt(const SystemAddress& target);
    // An unconnected ping; a server with an offline ping response answers
    // with ID_UNCONNECTED_PONG, which this peer then receives as a packet
    // (the ping's time, then the response). False for an unresolvable host.
    bool PingUnconnected(const char* host, std::uint16_t remotePort, bool onlyReplyOnAcceptingConnections,
                         std::uint32_t connectionSocketIndex = 0);
    void CloseConnection(const AddressOrGUID& target, bool sendDisconnectionNotification,
                         std::uint8_t orderingChannel = 0,
                         PacketPriority disconnectionNotificationPriority = LOW_PRIORITY);
    void AddToBanList(const char* IP, std::uint32_t milliseconds = 0);
    void RemoveFromBanList(const char* IP);
    void ClearBanList();
    bool IsBanned(const char* IP);
    void Ping(const SystemAddress& target) { PingInternal(target, false, UNRELIABLE); }
    void AddToSecurityExceptionList(const char* IP);
    void RemoveFromSecurityExceptionList(const char* IP);
    bool IsInSecurityExceptionList(const char* IP);

    // ---- queries ----
    // The bound sockets, answered by the update thread; empty when it does
    // not run.
    void GetSockets(std::vector<RakNetSocket2*>& sockets);
    RakNetSocket2* GetSocket(const SystemAddress& target);
    int GetMTUSize(const SystemAddress& target) const;
    std::uint32_t GetTimeoutTime(const SystemAddress& target) const;
    float GetPacketLossLastSecond(const SystemAddress& target) const;
    RakNetStatistics* GetStatistics(const SystemAddress& target, RakNetStatistics* stats = nullptr);
    bool GetStatistics(unsigned int index, RakNetStatistics* stats);
    void GetStatisticsList(std::vector<SystemAddress>& addresses, std::vector<RakNetGUID>& guids,
                           std::vector<RakNetStatistics>& statistics);
    void ChangeSystemAddress(const RakNetGUID& guid, const SystemAddress& address);

    // ---- out-of-band datagrams ----
    void WriteOutOfBandHeader(BitStream& stream) const;
    bool SendOutOfBand(const char* host, std::uint16_t remotePort, const char* data, std::uint32_t dataLength,
                       std::uint32_t connectionSocketIndex = 0);
    bool AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength,
                         std::uint32_t connectionSocketIndex = 0);
    // The two bytes 00 01 to host:port with the given IP time-to-live.
    void SendTTL(const char* host, std::uint16_t remotePort, int ttl, std::uint32_t connectionSocketIndex = 0);

    // ---- commands ----
    std::shared_ptr<BitStream> AllocateBitStreamRef();
    void AllocateBufferedCommands(BufferedCommandStruct** commands, unsigned count);
    void PushBufferedCommands(BufferedCommandStruct** commands, unsigned count, bool wake);
    void CloseConnectionInternal(const AddressOrGUID& target, bool sendDisconnectionNotification,
                                 bool performImmediate, std::uint8_t orderingChannel, PacketPriority priority);
    void NotifyAndFlagForShutdown(const SystemAddress& systemAddress, bool performImmediate,
                                  std::uint8_t orderingChannel, PacketPriority priority);
    void PingInternal(const SystemAddress& target, bool performImmediate, PacketReliability reliability);

    // ---- receive records (receive threads) ----
    void OnRNS2Recv(RNS2RecvStruct* record, unsigned receiveThreadIndex) override;
    void OnRNS2RecvBatch(RNS2RecvStruct** records, unsigned count) override;
    void OnRNS2RecvBatchBegin(unsigned receiveThreadIndex) override;
    void OnRNS2RecvBatchEnd(unsigned receiveThreadIndex) override;
    void DeallocRNS2RecvStruct(RNS2RecvStruct* record, const char* file, unsigned line) override;
    RNS2RecvStruct* AllocRNS2RecvStruct(const char* file, unsigned line) override;
    void AllocRNS2RecvStructs(unsigned count, std::vector<RNS2RecvStruct*>& out, const char* file,
                              unsigned line) override;
    void DeallocRNS2RecvStructs(RNS2RecvStruct** records, unsigned count);
    void PushBufferedPacket(RNS2RecvStruct* record);
    void PushBufferedPackets(RNS2RecvStruct** records, unsigned count);
    RNS2RecvStruct* PopBufferedPacket();
    unsigned GetReceiveBufferSize();
    // Receive records kept for reuse (at most a fixed number; the records
    // of a larger backlog go back to the heap once it is worked off).
    unsigned GetIdleReceiveRecordCount();

    // ---- the update thread's side ----
    // The user update callback and a cycle, again at once while the callback
    // has packets waiting; the caller holds cycleLock.
    void RunCycles();
    bool RunUpdateCycle(BitStream& updateBitStream);
    bool PopAllBufferedPackets(std::vector<RNS2RecvStruct*>& records);
    // With shards above 1 only the recipients whose slot falls in shard
    // (slot % shards) get the message: the shards of a cycle split a send.
    void SendImmediate(const std::shared_ptr<BitStream>& data, PacketPriority priority,
                       PacketReliability reliability, std::uint8_t orderingChannel, const AddressOrGUID& target,
                       bool broadcast, bool useCallerDataAllocation, std::uint64_t currentTime,
                       std::uint32_t receipt, unsigned shard = 0, unsigned shards = 1);
    void SendImmediateToIndexList(const std::shared_ptr<BitStream>& data, PacketPriority priority,
                                  PacketReliability reliability, std::uint8_t orderingChannel,
                                  const std::uint16_t* systemIndices, std::uint16_t count,
                                  std::uint64_t currentTime, std::uint32_t receipt, unsigned shard = 0,
                                  unsigned shards = 1);
    void ProcessNetworkPacket(const SystemAddress& systemAddress, const char* data, int length,
                              RakNetSocket2* socket, std::uint64_t timeRead, BitStream& updateBitStream);
    // The connection a received datagram belongs to, once the offline
    // handshake had its look at it; null when that took it, or nobody's.
    RemoteSystemStruct* ConnectionOfDatagram(const SystemAddress& systemAddress, const char* data, int length,
                                             RakNetSocket2* socket, std::uint64_t timeRead);
    // The cycle's datagrams (updateRecords), in arrival order per
    // connection; the records go back to the free pool.
    void ReceiveDatagrams(BitStream& updateBitStream);
    // The offline handshake's look at every datagram of the cycle, in
    // arrival order; those of connections go to updateConnected.
    void ClaimConnectedDatagrams();
    // The datagrams of updateConnected whose connections are in shard.
    void ReceiveConnectedShard(unsigned shard, unsigned shards, BitStream& scratch);
    void FinishDatagrams();
    bool ProcessOfflineNetworkPacket(const SystemAddress& systemAddress, const char* data, int length,
                                     RakNetSocket2* socket, bool* isOfflineMessage, std::uint64_t timeRead);
    // Gives a free record to a new connection; null when the per-address
    // limits refuse it (thisIPConnectedRecently set) or no record is free.
    RemoteSystemStruct* AssignSystemAddressToRemoteSystemList(const SystemAddress& systemAddress,
                                                              RemoteSystemStruct::ConnectMode connectionMode,
                                                              RakNetSocket2* incomingSocket,
                                                              bool* thisIPConnectedRecently,
                                                              const SystemAddress& bindingAddress, int incomingMTU,
                                                              const RakNetGUID& guid, bool useSecurity);
    void ReferenceRemoteSystem(const SystemAddress& systemAddress, unsigned int remoteSystemListIndex);
    void DereferenceRemoteSystem(const SystemAddress& systemAddress);
    RemoteSystemStruct* GetRemoteSystemFromSystemAddressHashed(const SystemAddress& systemAddress) const;
    unsigned int RemoteSystemLookupHashIndex(const SystemAddress& systemAddress) const;
    void AddToActiveSystemList(unsigned int remoteSystemListIndex);
    void RemoveFromActiveSystemList(const SystemAddress& systemAddress);
    unsigned int GetNumberOfRemoteInitiatedConnections() const;
    bool AllowIncomingConnections() const;
    bool ReceiveThreadsDecrypt() const { return receiveThreadsDecrypt.load(); }

    // Record of a slot while the table exists (null otherwise); for queries
    // that read whole records.
    const RemoteSystemStruct* GetRemoteSystemByIndex(unsigned int index) const
    {
        return index < maximumNumberOfPeers ? &remoteSystemList[index] : nullptr;
    }
    // The bound sockets, in descriptor order.
    const std::vector<RakNetSocket2*>& GetSocketList() const { return socketList; }

protected:
    static void* UpdateNetworkLoop(void* arguments);
    std::uint64_t NowUS() const;
    std::uint64_t NowMS() const { return NowUS() / 1000; }
    void FillIPList();
    void ClearBufferedCommands();
    void ClearBufferedPackets();
    void RecycleBufferedPackets();
    void ClearRemoteSystemLookup();
    void DerefAllSockets();
    void FreePacketQueue();
    void ResetRecord(RemoteSystemStruct& record);
    void ExecuteCommand(BufferedCommandStruct& command, std::uint64_t sendTime);
    // A send command's message into the queues of its recipients in shard.
    void ExecuteSend(const BufferedCommandStruct& command, std::uint64_t sendTime, unsigned shard, unsigned shards);
    // The queued commands move to updateCommands, for this cycle.
    void TakeBufferedCommands();
    // The cycle's commands (updateCommands), run in order.
    void ExecuteCommands();
    // Commands queued before this are unreliable sends too old to go out.
    std::uint64_t StaleSendsBefore(std::uint64_t nowUS) const;
    // Gives up the streams and targets of the cycle's stale sends.
    void DropStaleSends(std::uint64_t nowUS);
    // Releases every command's targets once, and the commands.
    void FinishCommands();
    // A connection's turn in the cycle: first what touches only the
    // connection (the keep-alive and its reliability layer's update, which
    // shards run side by side), then what may change the table (time-outs,
    // closes, received messages), one connection after the other.
    void UpdateConnectionLayer(RemoteSystemStruct& record, std::uint64_t timeUS, std::uint64_t timeMS,
                               BitStream& loopStream);
    void UpdateConnectionState(unsigned int position, std::uint64_t timeMS, bool* removed);
    void UpdateConnections();
    void UpdateLayersShard(unsigned shard, unsigned shards, std::uint32_t active, std::uint64_t timeUS,
                           std::uint64_t timeMS);
    void UpdateConnectionStates(std::uint64_t timeMS);
    // A cycle of several shards whose steps cannot change the table (only
    // datagrams, plain sends and updates): one fork-join for all of them.
    void RunShardedCycle(BitStream& updateBitStream);
    // The clock of the connections' turn in a cycle, past the last cycle's
    // when the clock allows.
    std::uint64_t ConnectionsClock();
    // How many shards this cycle's per-connection work is split into, by
    // the connections and by the work the cycle took (updateRecords,
    // updateCommands).
    unsigned ShardsForCycle() const;
    bool HandleConnectedMessage(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength);
    void DeliverMessage(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength);
    void ParseConnectionRequestPacket(RemoteSystemStruct& record, const unsigned char* data, std::uint32_t byteSize);
    void OnConnectionRequest(RemoteSystemStruct& record, std::uint64_t incomingTimestamp);
    void OnConnectedPong(std::uint64_t sendPingTime, std::uint64_t sendPongTime, RemoteSystemStruct& record);
    // The ten internal addresses and the two times that end the acceptance
    // and the new-incoming-connection message; records the ping sample and
    // returns the second time.
    std::uint64_t ReadInternalAddressesAndTimes(BitStream& in, RemoteSystemStruct& record);
    void OnConnectionAccepted(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength);
    void OnNewIncomingConnection(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength);
    // One transport message to one record, at once, on channel 0.
    void SendInternalMessage(RemoteSystemStruct& record, const BitStream& message, PacketReliability reliability);
    // ---- the unconnected handshake (update thread) ----
    void SendOfflineDatagram(RakNetSocket2* socket, const SystemAddress& target, const BitStream& datagram);
    void SendOfflineNotice(std::uint8_t id, RakNetSocket2* socket, const SystemAddress& target);
    bool MayNotifyBanned(const SystemAddress& target, std::uint64_t nowMS);
    void OnOpenConnectionRequest1(const SystemAddress& sender, const char* data, int length, RakNetSocket2* socket);
    void OnOpenConnectionRequest2(const SystemAddress& sender, const char* data, int length, RakNetSocket2* socket);
    // False when the sender's address holds its share of half-open records
    // already; otherwise frees the oldest half-open record when the share of
    // all addresses, or the table, is full.
    bool MakeRoomForHalfOpen(const SystemAddress& sender);
    void WriteOpenConnectionReply2(BitStream& out, const SystemAddress& sender, std::uint16_t mtu,
                                   const RemoteSystemStruct* secureRecord) const;
    void OnOutOfBand(const SystemAddress& sender, const char* data, int length);
    void OnUnconnectedPing(const SystemAddress& sender, const char* data, int length, RakNetSocket2* socket);
    void OnUnconnectedPong(const SystemAddress& sender, const char* data, int length);
    bool PingedUnconnected(const SystemAddress& sender);
    ConnectionAttemptResult QueueConnectionAttempt(const char* host, std::uint16_t remotePort,
                                                   const char* passwordData, int passwordDataLength,
                                                   PublicKey* publicKey, std::uint32_t connectionSocketIndex,
                                                   RakNetSocket2* socket, std::uint32_t sendConnectionAttemptCount,
                                                   std::uint32_t timeBetweenSendConnectionAttemptsMS,
                                                   std::uint32_t timeoutTime);
    RakNetSocket2* SocketOfIndex(std::uint32_t connectionSocketIndex) const;
    void OnOpenConnectionReply1(const SystemAddress& sender, const char* data, int length, RakNetSocket2* socket);
    void OnOpenConnectionReply2(const SystemAddress& sender, const char* data, int length, RakNetSocket2* socket);
    void OnConnectionRefused(const SystemAddress& sender, const char* data, int length);
    void ProcessConnectionAttempts(std::uint64_t nowMS);
    void SendOpenConnectionRequest1(RequestedConnectionStruct& attempt, int mtu);
    // identity: the 160-byte proof of two-way authentication, or null.
    void SendConnectionRequest(RemoteSystemStruct& record, const RequestedConnectionStruct& attempt,
                               const std::uint8_t* identity);
    RequestedConnectionStruct* FindAttempt(const SystemAddress& target, std::size_t* position);
    void RemoveAttempt(RequestedConnectionStruct* attempt);
    void PushNotice(std::uint8_t id, const SystemAddress& sender, const RakNetGUID& guid);
    void SendLoopback(const char* data, int length);
    void SendLoopbackReceipt(std::uint32_t receipt);
    // One send command with this stream (shared from now on) and fields.
    void QueueSend(std::shared_ptr<BitStream> data, PacketPriority priority, PacketReliability reliability,
                   std::uint8_t orderingChannel, const AddressOrGUID& target, bool broadcast,
                   const std::uint16_t* targets, std::uint16_t targetCount,
                   RemoteSystemStruct::ConnectMode connectionMode, std::uint32_t receipt);
    std::uint32_t SendBits(const char* data, BitSize_t bits, PacketPriority priority, PacketReliability reliability,
                           std::uint8_t orderingChannel, const AddressOrGUID& target, bool broadcast,
                           std::uint32_t forceReceiptNumber);
    void AnswerSocketQuery(const AddressOrGUID& target);
    bool GenerateConnectionRequestChallenge(RequestedConnectionStruct& attempt, const PublicKey* publicKey);
    bool WaitForSocketQueryAnswer(std::vector<RakNetSocket2*>& answer, unsigned maximumWaitMs);
    void SendBuffered(const char* data, BitSize_t numberOfBitsToSend, PacketPriority priority,
                      PacketReliability reliability, std::uint8_t orderingChannel, const AddressOrGUID& target,
                      bool broadcast, RemoteSystemStruct::ConnectMode connectionMode, std::uint32_t receipt);
    // Queues a command without a message: a close, a socket query or an
    // address change.
    void PushControlCommand(BufferedCommand code, const AddressOrGUID& target, std::uint8_t orderingChannel,
                            PacketPriority priority, bool wake);
    Packet* AllocPacket(unsigned dataSize, unsigned char* data);
    void PushPacket(Packet* packet);
    void PushLocalNotice(std::uint8_t id, const RemoteSystemStruct& record);
    DatagramProtection* ProtectionOf(RemoteSystemStruct& record);
    // The chain a connection's datagrams of this cycle gather in: one per
    // socket and shard, so that a connection's datagrams keep their order.
    SendChain& ChainOf(RakNetSocket2* socket, std::uint16_t slot);

    // ---- fields ----
    std::atomic<bool> endThreads{true};
    std::atomic<bool> isMainLoopThreadActive{false};
    std::uint32_t minimumDatagramLength = 0;
    std::uint32_t remoteMinimumDatagramLength = 0;
    bool banListEnabled = true;
    bool occasionalPing = false;
    std::uint32_t maximumNumberOfPeers = 0;
    std::uint32_t maximumIncomingConnections = 0;
    BitStream offlinePingResponse;
    char incomingPassword[256] = {};
    std::uint8_t incomingPasswordLength = 0;
    RemoteSystemStruct* remoteSystemList = nullptr;
    RemoteSystemStruct** activeSystemList = nullptr;
    std::atomic<std::uint32_t> activeSystemListSize{0};
    RemoteSystemIndex** remoteSystemLookup = nullptr;
    RecordPool<RemoteSystemIndex> remoteSystemIndexPool{32 * sizeof(RemoteSystemIndex)};
    SpinLock offlinePingResponseLock;
    // Streams of the peer's sends; one that grew for a message as large as a
    // datagram keeps its block (a stream doubles its room as it grows), so
    // idle streams hold at most what the busiest moment used.
    StreamPool streamPool{2 * kMaximumDatagramBytes};
    // Payloads of received messages and of the packets handed to the
    // application; the records' reliability layers take theirs from it too.
    PayloadPool payloadPool;
    SpinLock bufferedCommandPoolLock;
    std::unique_ptr<RecordPool<BufferedCommandStruct>> bufferedCommandPool;
    SpinLock bufferedCommandQueueLock;
    RingBuffer<BufferedCommandStruct*> bufferedCommandQueue;
    SpinLock bufferedPacketsFreePoolLock;
    RingBuffer<RNS2RecvStruct*> bufferedPacketsFreePool;
    SpinLock bufferedPacketsQueueLock;
    RingBuffer<RNS2RecvStruct*> bufferedPacketsQueue;
    int defaultMTUSize = 576;
    std::vector<RakNetSocket2*> socketList;
    // Set by the user's thread while a receive thread accepts connections.
    std::atomic<std::uint32_t> defaultTimeoutTime{10000};
    RakNetGUID myGuid;
    bool sendThreadsEnabled = false;
    bool holdsSendThreadReference = false;
    std::uint32_t maxOutgoingBPS = 0;
    bool allowConnectionResponseIPMigration = false;
    SystemAddress firstExternalID;
    int splitMessageProgressInterval = 0;
    std::uint32_t unreliableTimeout = 1000;
    std::atomic<std::uint64_t> staleSendsDropped{0};
    SystemAddress ipList[MAXIMUM_NUMBER_OF_INTERNAL_IDS];
    UpdateThreadCallback userUpdateThreadPtr = nullptr;
    void* userUpdateThreadData = nullptr;
    SignaledEvent quitAndDataEvents;
    bool limitOneConnectionPerIP = false;
    bool limitConnectionFrequencyFromTheSameIP = false;
    std::uint16_t connectionFrequencyIntervalMS = 100;
    SpinLock packetAllocationPoolLock;
    RecordPool<Packet> packetAllocationPool{32 * sizeof(Packet)};
    SpinLock packetReturnLock;
    RingBuffer<Packet*> packetReturnQueue;
    SpinLock sendReceiptSerialLock;
    std::uint32_t sendReceiptSerial = 1;
    bool usingSecurity = false;
    bool requireClientPublicKey = false;
    std::atomic<bool> receiveThreadsDecrypt{false};
    std::uint32_t handshakeVariant = 0;
    unsigned char myPublicKey[64] = {};
    std::unique_ptr<ServerHandshake> serverHandshake;
    bool sharePorts = false;
    std::atomic<TimeSource> timeSource{nullptr};
    std::atomic<PacketCountHook> packetCountHook{nullptr};
    SpinLock banListLock;
    std::vector<BanStruct> banList;
    SpinLock requestedConnectionQueueLock;
    std::vector<RequestedConnectionStruct*> requestedConnectionQueue;
    SpinLock securityExceptionLock;
    std::vector<RakString> securityExceptionList;
    SpinLock socketQueryOutputLock;
    std::vector<std::vector<RakNetSocket2*>> socketQueryOutput;
    NetworkSimulator networkSimulator;
    // Where this peer sent unconnected pings lately: only their pongs are
    // delivered (a ring, oldest overwritten).
    static constexpr unsigned kPingedAddresses = 16;
    SpinLock pingedLock;
    SystemAddress pingedAddresses[kPingedAddresses];
    unsigned pingedNext = 0;
    std::atomic<bool> awaitsPongs{false};
    // An offline ping response is set.
    std::atomic<bool> answersPings{false};
    std::uint32_t maximumHalfOpenPerAddress = 0;
    std::uint32_t maximumHalfOpen = 0;
    // Update thread only: when each address (by hash bucket) was last told
    // it is banned, so forged requests cannot turn the server into a
    // flood of notices at someone else.
    struct BanNotice {
        std::uint32_t ip = 0;
        std::uint64_t time = 0;
        bool used = false;
    };
    static constexpr unsigned kBanNoticeBuckets = 256;
    BanNotice banNotices[kBanNoticeBuckets];

    // One cycle at a time: the update thread runs them, and so does a
    // receive thread that has just queued datagrams while no cycle runs
    // (OnRNS2RecvBatchEnd). Everything below, the remote-system table and the
    // reliability layers belong to the holder of this lock.
    std::mutex cycleLock;
    BitStream cycleBitStream{kUpdateStreamBytes};
    // The update thread wanted a cycle while a receive thread ran one.
    std::atomic<bool> cycleWanted{false};
    // While the update thread sleeps past the next millisecond because no
    // connection has anything to do before a timer, the time (NowUS) it
    // means to wake at; 0 otherwise. Whoever queues work for the cycle then
    // wakes it, whatever the work's priority.
    std::atomic<std::uint64_t> updateThreadIdleUntil{0};
    // Cycles run so far by any thread: the update thread that is about to
    // sleep sees whether a receive thread ran one after its own.
    std::atomic<std::uint64_t> cyclesRun{0};
    // The sleep between cycles while a connection has something to send,
    // resend or acknowledge.
    static constexpr unsigned kBusyUpdateWaitMs = 1;
    void WakeIdleUpdateThread()
    {
        if (updateThreadIdleUntil.load() != 0)
            quitAndDataEvents.SetEvent();
    }
    // How long the update thread may sleep after a cycle (under cycleLock).
    unsigned UpdateWaitMs(std::uint64_t nowUS);
    // When a connection next needs a cycle: nowUS when it has work (data,
    // acknowledgements or received messages waiting, closing, dead), else
    // its earliest timer.
    std::uint64_t NextVisitUs(const RemoteSystemStruct& record, std::uint64_t nowUS) const;
    // Commands or connection attempts wait for the next cycle.
    bool CycleWorkQueued();
    // The thread inside the user update callback, if any.
    std::atomic<std::thread::id> updateCallbackThread{};
    bool InUpdateCallback() const
    {
        return updateCallbackThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // The queueing time of the commands a user update callback pushes, read
    // at its first push (0: not yet in this callback). Only the thread in
    // the callback touches it. A callback that answers a batch of messages
    // queues one send per answer; one clock read serves them all, and they
    // are taken by the cycle that follows at once.
    std::uint64_t callbackQueuedUS = 0;

    // Set only while stopped. A stepped peer's datagrams are received on
    // whichever thread steps it, so it keeps its own sender cache instead of
    // the receive threads' thread-local ones (one thread steps many peers,
    // all of which talk to the same server address).
    bool stepped = false;
    std::unique_ptr<SenderCache<RemoteSystemStruct>> steppedSenderCache;
    unsigned updateShards = 0;  // as set; 0: from the usable cores

    // Helper threads that take shards of a cycle's per-connection work
    // while many connections are active (none for a stepped peer).
    std::unique_ptr<ShardCrew> shardCrew;
    // Cycle only: the chains of the running cycle, per shard and socket
    // (shard-major), and the work vectors kept between cycles.
    std::vector<SendChain> sendBatch;
    unsigned cycleShards = 1;  // of the running cycle
    std::uint64_t lastConnectionsUS = 0;
    bool sendBatchHeld = false;  // the chains were kept for one more cycle
    std::vector<RNS2RecvStruct*> updateRecords;
    // A sharded cycle's connected datagrams with their connections, and the
    // scratch streams of shards 1 and up.
    std::vector<std::pair<RNS2RecvStruct*, RemoteSystemStruct*>> updateConnected;
    std::vector<std::unique_ptr<BitStream>> shardBitStreams;
    std::vector<BufferedCommandStruct*> updateCommands;
    std::vector<std::uint32_t> broadcastTargets;
    // A packet was queued for the application since the update thread last
    // cleared it (before each cycle).
    std::atomic<bool> packetsPushed{false};
    std::atomic<PacketNotice> packetNotice{nullptr};
    std::atomic<void*> packetNoticeData{nullptr};
    void NoticePacket()
    {
        if (PacketNotice notice = packetNotice.load(std::memory_order_acquire))
            notice(packetNoticeData.load(std::memory_order_relaxed));
    }
};

// A unit of work an application thread hands to the update thread.
struct BufferedCommandStruct {
    const std::uint16_t* targets = nullptr;  // slot list of a list send; not owned
    // Called once the update thread no longer reads targets (the command ran,
    // or was dropped at shutdown): the owner of the list may reuse it then,
    // without waiting for the message itself to be acknowledged.
    void (*targetsDone)(void* owner) = nullptr;
    void* targetsOwner = nullptr;
    void ReleaseTargets()
    {
        targets = nullptr;
        targetCount = 0;
        if (targetsDone == nullptr)
            return;
        void (*done)(void*) = targetsDone;
        targetsDone = nullptr;
        done(targetsOwner);
    }
    std::shared_ptr<BitStream> data;
    AddressOrGUID systemIdentifier;
    PacketPriority priority = HIGH_PRIORITY;
    PacketReliability reliability = RELIABLE;
    RakPeer::RemoteSystemStruct::ConnectMode connectionMode = RakPeer::RemoteSystemStruct::NO_ACTION;
    std::uint32_t receipt = 0;
    BufferedCommand command = BCS_DO_NOTHING;
    std::uint16_t targetCount = 0;
    std::uint8_t orderingChannel = 0;
    bool broadcast = false;
    std::uint64_t queuedUS = 0;  // when the command was queued for the update thread

    // Makes the record a send of `message`, setting every field a send
    // relies on (a record comes from the pool as its last user left it).
    void SetSend(std::shared_ptr<BitStream> message, PacketPriority sendPriority, PacketReliability sendReliability,
                 std::uint8_t channel, const AddressOrGUID& target, bool toAll, const std::uint16_t* slots,
                 std::uint16_t slotCount, RakPeer::RemoteSystemStruct::ConnectMode mode, std::uint32_t receiptNumber)
    {
        data = std::move(message);
        priority = sendPriority;
        reliability = sendReliability;
        orderingChannel = channel;
        systemIdentifier = target;
        broadcast = toAll;
        targets = slots;
        targetCount = slotCount;
        connectionMode = mode;
        receipt = receiptNumber;
        command = BCS_SEND;
    }
};

}  // namespace RakNet

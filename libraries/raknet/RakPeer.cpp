/*
 * Creates and destroys peers and answers questions about the host's own addresses and its remote
 * systems. Most queries end in remoteSystemList, where a record is found by address, GUID or slot
 * index. Several lookups first try the slot number carried in the address or GUID, then scan the
 * table; calls marked as coming from the network thread use the hash chains for addresses instead.
 * An unknown target gives -1, null or an unassigned value, except that clock queries give 0.
 * Listing and counting go through activeSystemList and keep just the fully connected records.
 */
#include "raknet/RakPeer.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "raknet/GetTime.h"

namespace RakNet {

namespace {

std::uint64_t WallClockMicroseconds()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec);
}

// Both tests are needed: an active record may still be in its handshake or already disconnecting.
bool IsConnected(const RakPeer::RemoteSystemStruct& record)
{
    return record.isActive && record.connectMode == RakPeer::RemoteSystemStruct::CONNECTED;
}

}  // namespace

RakPeer* RakPeerInterface::GetInstance() { return new RakPeer(); }

std::uint64_t RakPeer::NewGuidValue()
{
    static std::atomic<std::uint64_t> last{0};
    std::uint64_t previous = last.load(std::memory_order_relaxed);
    std::uint64_t value;
    do {
        // Normally the current time in microseconds, but always above the last value handed out.
        // If two calls both read 1000, the first gets 1000 and the second 1001, and a clock set
        // back can't cause a repeat within the process.
        value = std::max(WallClockMicroseconds(), previous + 1);
    } while (!last.compare_exchange_weak(previous, value, std::memory_order_relaxed));
    return value;
}

// Pairs with GetInstance, which allocates with new. The destructor shuts the peer down, so no
// separate Shutdown call is needed before this.
void RakPeerInterface::DestroyInstance(RakPeer* peer) { delete peer; }

RakPeer::RakPeer()
    : bufferedCommandPool(std::make_unique<RecordPool<BufferedCommandStruct>>(32 * sizeof(BufferedCommandStruct)))
{
    // The GUID is chosen once, at construction.
    myGuid.g = NewGuidValue();
    // Unassigned entries mark the end of the list, so every slot must start that way for the loops
    // over ipList to stop in the right place.
    for (SystemAddress& address : ipList)
        address = UNASSIGNED_SYSTEM_ADDRESS;
    firstExternalID = UNASSIGNED_SYSTEM_ADDRESS;
    quitAndDataEvents.InitEvent();
}

RakPeer::~RakPeer()
{
    // Shutdown comes before the event is closed, so the event still exists while the peer is being
    // stopped.
    Shutdown(0, 0, LOW_PRIORITY);
    quitAndDataEvents.CloseEvent();
}

std::uint64_t RakPeer::NowUS() const
{
    // Loaded once into a local, so the pointer that is tested is also the one called, even if
    // another thread replaces the source in between.
    TimeSource source = timeSource.load(std::memory_order_relaxed);
    return source != nullptr ? source() : GetTimeUS();
}

void RakPeer::SetSplitMessageProgressInterval(int interval)
{
    // Kept in the peer as well as passed to every slot of the current table, active or not.
    splitMessageProgressInterval = interval;
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i)
        remoteSystemList[i].reliabilityLayer.SetSplitMessageProgressInterval(interval);
}

void RakPeer::SetTimeoutTime(std::uint32_t timeMS, const SystemAddress& target)
{
    // The unassigned address stands for everyone: the value becomes the default and is also
    // applied to connections that are active now. A specific target changes that one record and
    // leaves the default alone; an unknown or inactive target is ignored.
    if (target == UNASSIGNED_SYSTEM_ADDRESS) {
        defaultTimeoutTime.store(timeMS, std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
            if (remoteSystemList[i].isActive)
                remoteSystemList[i].reliabilityLayer.SetTimeoutTime(timeMS);
        }
        return;
    }
    if (RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(target, false, true))
        record->reliabilityLayer.SetTimeoutTime(timeMS);
}

// ---------------------------------------------------------------------------
// The host's own addresses

unsigned int RakPeer::GetNumberOfAddresses()
{
    // The list is filled on demand while the peer is not running. A running peer uses the list it
    // already has.
    if (!IsActive())
        FillIPList();
    unsigned int count = 0;
    // The bound is tested before the entry is read, since a full list has no unassigned entry to
    // stop at.
    while (count < MAXIMUM_NUMBER_OF_INTERNAL_IDS && ipList[count] != UNASSIGNED_SYSTEM_ADDRESS)
        ++count;
    return count;
}

const char* RakPeer::GetLocalIP(unsigned int index)
{
    if (!IsActive())
        FillIPList();
    // One buffer per calling thread: a text handed to one thread is never
    // overwritten by another thread's call.
    thread_local char text[124];
    text[0] = '\0';
    // An index past the array gives an empty text, while an unused slot inside it gives the name
    // of the unassigned address. The next call on the same thread overwrites the result.
    if (index < MAXIMUM_NUMBER_OF_INTERNAL_IDS)
        ipList[index].ToString(false, text);
    return text;
}

bool RakPeer::IsLocalIP(const char* ip)
{
    if (ip == nullptr || ip[0] == '\0')
        return false;
    // These two spellings are accepted without looking at ipList, so they match even when the list
    // is empty.
    if (std::strcmp(ip, "127.0.0.1") == 0 || std::strcmp(ip, "localhost") == 0)
        return true;
    char text[64];
    for (const SystemAddress& address : ipList) {
        if (address == UNASSIGNED_SYSTEM_ADDRESS)
            break;
        // The comparison is between texts, so ip must be a plain dotted address without a port,
        // exactly as ToString writes it.
        address.ToString(false, text);
        if (std::strcmp(ip, text) == 0)
            return true;
    }
    return false;
}

bool RakPeer::IsLoopbackAddress(const AddressOrGUID& target, bool matchPort) const
{
    // An assigned GUID settles the answer alone; the address in the target is then not looked at.
    if (target.rakNetGuid != UNASSIGNED_RAKNET_GUID)
        return target.rakNetGuid == myGuid;
    const SystemAddress& address = target.systemAddress;
    auto same = [&](const SystemAddress& own) {
        return matchPort ? own == address : own.EqualsExcludingPort(address);
    };
    // Only the host's own interfaces count. What a remote system reported as
    // our address (firstExternalID) is its word, not proof: trusting it would
    // let a client exempt its own address from the per-address limits or
    // turn sends to it into local deliveries.
    for (const SystemAddress& own : ipList) {
        if (own == UNASSIGNED_SYSTEM_ADDRESS)
            break;
        if (same(own))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Lookups. The table exists only while started; records never move while it
// does, so application threads may read them without a lock.

int RakPeer::GetIndexFromSystemAddress(const SystemAddress& systemAddress, bool calledFromNetworkThread) const
{
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS || remoteSystemList == nullptr)
        return -1;
    // The slot number is a hint that may be out of date, so it counts only if that slot is active
    // and still holds this address. A good hint avoids the search below.
    const unsigned hint = systemAddress.systemIndex;
    if (hint != 0xFFFF && hint < maximumNumberOfPeers && remoteSystemList[hint].systemAddress == systemAddress &&
        remoteSystemList[hint].isActive)
        return static_cast<int>(hint);

    if (calledFromNetworkThread) {
        // Follows the chain of the address's hash bucket. Inactive records can be returned here
        // too, so the caller must check isActive if it matters.
        for (RemoteSystemIndex* node = remoteSystemLookup[RemoteSystemLookupHashIndex(systemAddress)];
             node != nullptr; node = node->next) {
            if (remoteSystemList[node->index].systemAddress == systemAddress)
                return static_cast<int>(node->index);
        }
        return -1;
    }
    // Active records are searched first because a closed one may still hold the same address in a
    // lower slot. If slot 2 is closed and slot 5 is active, the answer is 5; slot 2 is returned
    // only when no active record matches.
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].isActive && remoteSystemList[i].systemAddress == systemAddress)
            return static_cast<int>(i);
    }
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].systemAddress == systemAddress)
            return static_cast<int>(i);
    }
    return -1;
}

int RakPeer::GetIndexFromGuid(const RakNetGUID& guid) const
{
    if (guid == UNASSIGNED_RAKNET_GUID || remoteSystemList == nullptr)
        return -1;
    // Same scheme as for addresses: checked hint, then active records, then any record. There is
    // no hash table for GUIDs, so a missed hint costs a scan on every thread.
    const unsigned hint = guid.systemIndex;
    if (hint != 0xFFFF && hint < maximumNumberOfPeers && remoteSystemList[hint].guid == guid &&
        remoteSystemList[hint].isActive)
        return static_cast<int>(hint);
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].isActive && remoteSystemList[i].guid == guid)
            return static_cast<int>(i);
    }
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].guid == guid)
            return static_cast<int>(i);
    }
    return -1;
}

RakPeer::RemoteSystemStruct* RakPeer::GetRemoteSystemFromSystemAddress(const SystemAddress& systemAddress,
                                                                       bool calledFromNetworkThread,
                                                                       bool onlyActive) const
{
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS || remoteSystemList == nullptr)
        return nullptr;
    if (calledFromNetworkThread) {
        RemoteSystemStruct* record = GetRemoteSystemFromSystemAddressHashed(systemAddress);
        // Applies onlyActive to the hashed result, which may be a closed record.
        if (record != nullptr && onlyActive && !record->isActive)
            return nullptr;
        return record;
    }
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].isActive && remoteSystemList[i].systemAddress == systemAddress)
            return &remoteSystemList[i];
    }
    // Second pass for callers that also accept closed records. It runs after the active scan so
    // that a live connection wins over an old record with the same address.
    if (!onlyActive) {
        for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
            if (remoteSystemList[i].systemAddress == systemAddress)
                return &remoteSystemList[i];
        }
    }
    return nullptr;
}

RakPeer::RemoteSystemStruct* RakPeer::GetRemoteSystemFromGUID(const RakNetGUID& guid, bool onlyActive) const
{
    if (guid == UNASSIGNED_RAKNET_GUID)
        return nullptr;
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        // A single pass in slot order: with onlyActive false, the first match is returned even if
        // a later slot holds an active record with the same GUID.
        if (remoteSystemList[i].guid == guid && (!onlyActive || remoteSystemList[i].isActive))
            return &remoteSystemList[i];
    }
    return nullptr;
}

RakPeer::RemoteSystemStruct* RakPeer::GetRemoteSystem(const AddressOrGUID& target, bool calledFromNetworkThread,
                                                      bool onlyActive) const
{
    if (target.rakNetGuid != UNASSIGNED_RAKNET_GUID)
        return GetRemoteSystemFromGUID(target.rakNetGuid, onlyActive);
    return GetRemoteSystemFromSystemAddress(target.systemAddress, calledFromNetworkThread, onlyActive);
}

int RakPeer::GetSystemIndexFromGuid(const RakNetGUID& guid) const
{
    // The peer's own GUID has no slot in the table, so it gives -1 just like an unknown one.
    if (guid == UNASSIGNED_RAKNET_GUID || guid == myGuid || remoteSystemList == nullptr)
        return -1;
    const unsigned hint = guid.systemIndex;
    // Unlike GetIndexFromGuid, neither the hint nor the scan asks for an active record, so the
    // returned slot may belong to a closed connection.
    if (hint < maximumNumberOfPeers && remoteSystemList[hint].guid == guid)
        return static_cast<int>(hint);
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].guid == guid)
            return static_cast<int>(i);
    }
    return -1;
}

SystemAddress RakPeer::GetSystemAddressFromIndex(unsigned int index) const
{
    // The bound is checked before the slot is read. A slot that exists but is not fully connected
    // gives the unassigned address, as if it were empty.
    if (index < maximumNumberOfPeers && IsConnected(remoteSystemList[index]))
        return remoteSystemList[index].systemAddress;
    return UNASSIGNED_SYSTEM_ADDRESS;
}

RakNetGUID RakPeer::GetGUIDFromIndex(unsigned int index) const
{
    if (index < maximumNumberOfPeers && IsConnected(remoteSystemList[index]))
        return remoteSystemList[index].guid;
    return UNASSIGNED_RAKNET_GUID;
}

SystemAddress RakPeer::GetSystemAddressFromGuid(const RakNetGUID& guid) const
{
    if (guid == UNASSIGNED_RAKNET_GUID)
        return UNASSIGNED_SYSTEM_ADDRESS;
    // Our own GUID maps to the first local address, which is unassigned if the list has not been
    // filled.
    if (guid == myGuid)
        return ipList[0];
    const unsigned hint = guid.systemIndex;
    if (hint < maximumNumberOfPeers && remoteSystemList[hint].guid == guid)
        return remoteSystemList[hint].systemAddress;
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].guid == guid)
            return remoteSystemList[i].systemAddress;
    }
    return UNASSIGNED_SYSTEM_ADDRESS;
}

RakNetGUID RakPeer::GetGuidFromSystemAddress(const SystemAddress& systemAddress) const
{
    // The unassigned address stands for this peer and gives its own GUID, whereas an unknown
    // address gives the unassigned GUID. Callers must not confuse the two.
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS)
        return myGuid;
    const unsigned hint = systemAddress.systemIndex;
    if (hint < maximumNumberOfPeers && remoteSystemList[hint].systemAddress == systemAddress)
        return remoteSystemList[hint].guid;
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].systemAddress == systemAddress)
            return remoteSystemList[i].guid;
    }
    return UNASSIGNED_RAKNET_GUID;
}

void RakPeer::GetSystemList(std::vector<SystemAddress>& addresses, std::vector<RakNetGUID>& guids) const
{
    // Cleared before the running check, so a stopped peer leaves both lists empty instead of
    // keeping old entries. Afterwards the entries pair up: addresses[i] and guids[i] describe the
    // same system.
    addresses.clear();
    guids.clear();
    if (activeSystemList == nullptr || !IsActive())
        return;
    // The size is read once, so the loop bound stays fixed during the walk. Here k is a position
    // in the active list, not the slot number that the index getters take.
    const std::uint32_t size = activeSystemListSize.load();
    for (std::uint32_t k = 0; k < size; ++k) {
        const RemoteSystemStruct* record = activeSystemList[k];
        if (IsConnected(*record)) {
            addresses.push_back(record->systemAddress);
            guids.push_back(record->guid);
        }
    }
}

std::uint16_t RakPeer::NumberOfConnections() const
{
    if (activeSystemList == nullptr || !IsActive())
        return 0;
    std::uint16_t count = 0;
    const std::uint32_t size = activeSystemListSize.load();
    for (std::uint32_t k = 0; k < size; ++k) {
        if (IsConnected(*activeSystemList[k]))
            ++count;
    }
    return count;
}

// numberOfSystems is the array's capacity on entry and the number of systems on return. With 5
// connected systems and a capacity of 3, three are copied and 3 is returned through it. With a
// null array the capacity is ignored and the result is 5, so a caller can ask for the count first.
bool RakPeer::GetConnectionList(SystemAddress* remoteSystems, std::uint16_t* numberOfSystems) const
{
    if (numberOfSystems == nullptr)
        return false;
    if (activeSystemList == nullptr || !IsActive()) {
        *numberOfSystems = 0;
        return false;
    }
    std::uint16_t copied = 0;
    const std::uint32_t size = activeSystemListSize.load();
    for (std::uint32_t k = 0; k < size; ++k) {
        const RemoteSystemStruct* record = activeSystemList[k];
        if (!IsConnected(*record))
            continue;
        if (remoteSystems != nullptr) {
            // Checked before the write, so a capacity of 0 stores nothing.
            if (copied >= *numberOfSystems)
                break;
            remoteSystems[copied] = record->systemAddress;
        }
        ++copied;
    }
    *numberOfSystems = copied;
    return true;
}

ConnectionState RakPeer::GetConnectionState(const AddressOrGUID& target)
{
    // Connection attempts wait in their own queue, so it is searched before the table; an attempt
    // hides an older record with the same address. The lock is released at the end of this block,
    // before the table lookup.
    if (target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS) {
        std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
        if (FindAttempt(target.systemAddress, nullptr) != nullptr)
            return IS_PENDING;
    }
    // The address takes precedence over the GUID here, the reverse of GetRemoteSystem and
    // PingRecord.
    const int index = target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS
                          ? GetIndexFromSystemAddress(target.systemAddress, false)
                          : GetIndexFromGuid(target.rakNetGuid);
    if (index == -1)
        return IS_NOT_CONNECTED;
    const RemoteSystemStruct& record = remoteSystemList[index];
    // A record that is found but inactive means the system was known and is gone, which differs
    // from IS_NOT_CONNECTED for one that is not in the table.
    if (!record.isActive)
        return IS_DISCONNECTED;
    switch (record.connectMode) {
    case RemoteSystemStruct::DISCONNECT_ASAP:
    case RemoteSystemStruct::DISCONNECT_ON_NO_ACK:
        return IS_DISCONNECTING;
    case RemoteSystemStruct::DISCONNECT_ASAP_SILENTLY:
        return IS_SILENTLY_DISCONNECTING;
    case RemoteSystemStruct::REQUESTED_CONNECTION:
    case RemoteSystemStruct::HANDLING_CONNECTION_REQUEST:
    case RemoteSystemStruct::UNVERIFIED_SENDER:
        return IS_CONNECTING;
    case RemoteSystemStruct::CONNECTED:
        return IS_CONNECTED;
    default:
        return IS_NOT_CONNECTED;
    }
}

namespace {

// The record the ping queries describe: by GUID when one is given, else the
// active record with the address, failing that any record with it.
const RakPeer::RemoteSystemStruct* PingRecord(const RakPeer& peer, const AddressOrGUID& target)
{
    // Closed records are accepted in both branches, so ping values stay readable after a
    // disconnect for as long as the record keeps its identity.
    if (target.rakNetGuid != UNASSIGNED_RAKNET_GUID)
        return peer.GetRemoteSystemFromGUID(target.rakNetGuid, false);
    return peer.GetRemoteSystemFromSystemAddress(target.systemAddress, false, false);
}

}  // namespace

int RakPeer::GetLastPing(const AddressOrGUID& target) const
{
    const RemoteSystemStruct* record = PingRecord(*this, target);
    if (record == nullptr)
        return -1;
    const std::uint64_t write = record->pingAndClockDifferentialWriteIndex;
    // The write index names the slot to be filled next, so the newest sample lies one before it.
    // An index of 3 means slot 2, and 0 wraps round to the last slot.
    const std::uint64_t newest = write == 0 ? PING_TIMES_ARRAY_SIZE - 1 : write - 1;
    return record->pingAndClockDifferential[newest].pingTime;
}

int RakPeer::GetLowestPing(const AddressOrGUID& target) const
{
    const RemoteSystemStruct* record = PingRecord(*this, target);
    return record == nullptr ? -1 : record->lowestPing.load();
}

int RakPeer::GetMeanPing(const AddressOrGUID& target) const
{
    const RemoteSystemStruct* record = PingRecord(*this, target);
    if (record == nullptr)
        return -1;
    int sum = 0;
    int count = 0;
    for (const PingAndClockDifferential& sample : record->pingAndClockDifferential) {
        // 65535 marks a slot without a sample, and the first one ends the loop. Samples of 40, 50
        // and 63 give 153 / 3 = 51; with no samples the result is -1, which also avoids dividing
        // by zero.
        if (sample.pingTime == 65535)
            break;
        sum += sample.pingTime;
        ++count;
    }
    return count == 0 ? -1 : sum / count;
}

std::uint64_t RakPeer::GetClockDifferential(const AddressOrGUID& target) const
{
    const RemoteSystemStruct* record = PingRecord(*this, target);
    // An unknown system gives 0, the same as a record without samples, so 0 does not prove that a
    // measurement exists.
    return record == nullptr ? 0 : BestClockDifferential(*record);
}

std::uint64_t RakPeer::BestClockDifferential(const RemoteSystemStruct& record)
{
    std::uint64_t differential = 0;
    unsigned lowest = 65535;
    for (const PingAndClockDifferential& sample : record.pingAndClockDifferential) {
        if (sample.pingTime == 65535)
            break;
        // Takes the clock difference measured with the shortest ping, where travel time can
        // distort it least. The strict comparison keeps the earlier slot on a tie: pings 80, 30
        // and 30 with differences 1000, 1200 and 1300 give 1200.
        if (sample.pingTime < lowest) {
            lowest = sample.pingTime;
            differential = sample.clockDifferential;
        }
    }
    return differential;
}

}  // namespace RakNet

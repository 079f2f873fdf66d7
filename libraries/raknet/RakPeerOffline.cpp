// The unconnected handshake: classification of offline datagrams, the
// server's answers to open-connection requests 1 and 2, the client's side of
// the same exchange for connections this peer opens, and out-of-band data.
// Everything here runs on the update thread.
//
// The secure variant slots into three places: the cookie and public key of
// reply 1 (OnOpenConnectionRequest1), the cookie check and challenge of
// request 2 with the answer in reply 2 (OnOpenConnectionRequest2 and
// WriteOpenConnectionReply2), and the client's challenge and answer handling
// (OnOpenConnectionReply1, OnOpenConnectionReply2).

#include <algorithm>
#include <cstring>
#include <mutex>

#include "raknet/OfflineMessage.h"
#include "raknet/RakPeer.h"

namespace RakNet {

namespace {

using Mode = RakPeer::RemoteSystemStruct::ConnectMode;

// Reply 1 is an identifier of 1 byte, the marker of 16, the GUID of 8, a security flag of 1, the
// MTU of 2 and the minimum datagram length of 2, which makes 30. The secure form adds a 4-byte
// cookie and a 64-byte public key, which makes 98. OnOpenConnectionRequest1 compares a request's
// length with these, so a field added to the reply has to be counted here as well.
constexpr int kReply1Bytes = 30;
constexpr int kSecureReply1Bytes = 98;
// For requests of kWholeProbeBelow bytes or more, reply 1 announces this value instead of the
// received length plus the header allowance, which caps the announced MTU at 1492.
constexpr int kLargestMtu = 1492;
constexpr int kWholeProbeBelow = 1465;
// The identifier, an 8-byte GUID and the 16-byte marker fill the first 25 bytes, so the payload
// starts at offset 25. The minimum of 26 demands at least one payload byte, and the maximum of 424
// admits 399.
constexpr int kOutOfBandMinimumBytes = 26;
constexpr int kOutOfBandMaximumBytes = 424;
constexpr int kOutOfBandPayloadOffset = 25;
// Out-of-band packets come from anybody; past this many undelivered packets
// they are dropped instead of queued.
constexpr std::size_t kOutOfBandQueueLimit = 4096;
constexpr std::uint64_t kBanNoticeIntervalMs = 500;
// Identifier, time, marker and the pinging peer's GUID; a pong has the
// answering peer's GUID before the marker and the response after it.
constexpr int kUnconnectedPingBytes = 33;
constexpr int kUnconnectedPongMinimumBytes = 33;
constexpr int kUnconnectedTimeOffset = 1;
constexpr int kUnconnectedTimeBytes = 8;
constexpr std::uint32_t kDefaultHalfOpenPerAddress = 4;
constexpr std::uint16_t kRemoteMinimumDatagramCap = 420;
constexpr std::uint64_t kSlowSendMs = 100;

void WriteMarker(BitStream& out)
{
    out.Write(reinterpret_cast<const char*>(OFFLINE_MESSAGE_DATA_ID), kOfflineMarkerBytes);
}

// Reads a received datagram in place.
BitStream ReaderOf(const char* data, int length, unsigned skipBytes)
{
    // The last argument keeps BitStream from copying, so the returned reader points into the
    // caller's buffer and may only be used while that buffer lives.
    BitStream in(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), static_cast<unsigned>(length), false);
    in.IgnoreBytes(skipBytes);
    return in;
}

// Counts towards the limits in MakeRoomForHalfOpen. A connection that this peer opens is left out
// once OnOpenConnectionReply2 has marked it as ours, so outgoing attempts do not use up the share
// of incoming ones.
bool IsHalfOpen(const RakPeer::RemoteSystemStruct& record)
{
    return record.isActive && !record.weInitiatedTheConnection &&
           (record.connectMode == Mode::UNVERIFIED_SENDER || record.connectMode == Mode::HANDLING_CONNECTION_REQUEST);
}

}  // namespace

// A false result means the datagram was not recognised as an offline message and is left to the
// caller. A true result means it is finished with here, whether it was answered, delivered or
// dropped. Some drops return true with isOfflineMessage still false, such as a ping without its
// marker, so the two results have to be read separately.
bool RakPeer::ProcessOfflineNetworkPacket(const SystemAddress& sender, const char* data, int length,
                                          RakNetSocket2* socket, bool* isOfflineMessage, std::uint64_t)
{
    *isOfflineMessage = false;
    if (length <= 2) {
        *isOfflineMessage = true;
        return true;
    }
    const auto id = static_cast<unsigned char>(data[0]);
    // The identifiers handled below all have to lie at or under ID_UNCONNECTED_PONG. A new offline
    // message with a higher identifier would be turned away here before its branch is reached.
    if (id > ID_UNCONNECTED_PONG)
        return false;
    // The marker sits at a different offset in each layout: at 1 directly after the identifier for
    // the handshake, at 9 after the time of a ping or the GUID of an out-of-band packet, and at 17
    // after the time and GUID of a pong. The length given with the offset is what lets the
    // handlers read their fixed fields without checking again.
    if (IsOfflineReplyId(id)) {
        if (!HasOfflineMarker(data, length, 25, 1))
            return false;
    } else if (id == ID_UNCONNECTED_PING || id == ID_UNCONNECTED_PING_OPEN_CONNECTIONS) {
        // Answered only while an offline ping response is set (the game sets
        // none), never delivered.
        if (!HasOfflineMarker(data, length, kUnconnectedPingBytes, 9))
            return true;
    } else if (id == ID_UNCONNECTED_PONG) {
        // Delivered only from where this peer sent a ping lately: anybody
        // else's pongs are not asked for.
        if (!HasOfflineMarker(data, length, kUnconnectedPongMinimumBytes, 17) || !PingedUnconnected(sender))
            return true;
    } else if (id == ID_INCOMPATIBLE_PROTOCOL_VERSION) {
        return true;
    } else if (id == ID_OUT_OF_BAND_INTERNAL) {
        if (!HasOfflineMarker(data, length, 25, 9))
            return false;
    } else {
        return false;
    }
    *isOfflineMessage = true;

    char ip[64];
    sender.ToString(false, ip);
    // The ban is checked before the dispatch, so a banned address gets no handshake, no pong and
    // no delivery, whatever it sends. Between two notices its datagrams are dropped silently.
    if (IsBanned(ip)) {
        if (MayNotifyBanned(sender, NowMS()))
            SendOfflineNotice(ID_CONNECTION_BANNED, socket, sender);
        return true;
    }

    switch (id) {
    case ID_OPEN_CONNECTION_REQUEST_1:
        OnOpenConnectionRequest1(sender, data, length, socket);
        break;
    case ID_OPEN_CONNECTION_REQUEST_2:
        OnOpenConnectionRequest2(sender, data, length, socket);
        break;
    case ID_OPEN_CONNECTION_REPLY_1:
        OnOpenConnectionReply1(sender, data, length, socket);
        break;
    case ID_OPEN_CONNECTION_REPLY_2:
        OnOpenConnectionReply2(sender, data, length, socket);
        break;
    case ID_OUT_OF_BAND_INTERNAL:
        OnOutOfBand(sender, data, length);
        break;
    case ID_UNCONNECTED_PING:
    case ID_UNCONNECTED_PING_OPEN_CONNECTIONS:
        OnUnconnectedPing(sender, data, length, socket);
        break;
    case ID_UNCONNECTED_PONG:
        OnUnconnectedPong(sender, data, length);
        break;
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_ALREADY_CONNECTED:
    case ID_NO_FREE_INCOMING_CONNECTIONS:
    case ID_CONNECTION_BANNED:
    case ID_IP_RECENTLY_CONNECTED:
        OnConnectionRefused(sender, data, length);
        break;
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sending offline datagrams

void RakPeer::SendOfflineDatagram(RakNetSocket2* socket, const SystemAddress& target, const BitStream& datagram)
{
    // Empty or oversized datagrams and a missing socket are dropped without a report, so callers
    // may pass a socket they could not find. The upper bound also limits the memcpy into the send
    // block below.
    const int length = static_cast<int>(datagram.GetNumberOfBytesUsed());
    if (socket == nullptr || length <= 0 || length > kMaximumDatagramBytes)
        return;
    // One datagram is sent at once, unless batches of the socket still wait
    // for the send threads: then it goes behind them, in order.
    if (sendThreadsEnabled && socket->QueuedSendChains() != 0) {
        // The datagram usually lives on the caller's stack, while the block is sent later by
        // another thread, so the bytes are copied. After ProcessBlock the block belongs to the
        // send threads and must not be touched.
        SendToThread::SendToThreadBlock* block = SendToThread::AllocateBlock();
        std::memcpy(block->dataToSend, datagram.GetData(), static_cast<std::size_t>(length));
        block->dataWriteOffset = static_cast<std::uint16_t>(length);
        block->s = socket;
        block->systemAddress = target;
        SendToThread::ProcessBlock(block);
        return;
    }
    // The parameters point straight at the caller's stream, which works because that stream
    // outlives this call.
    RNS2_SendParameters parameters;
    parameters.data = reinterpret_cast<char*>(datagram.GetData());
    parameters.length = length;
    parameters.systemAddress = target;
    socket->Send(&parameters, __FILE__, __LINE__);
}

void RakPeer::SendOfflineNotice(std::uint8_t id, RakNetSocket2* socket, const SystemAddress& target)
{
    BitStream out;
    out.Write(id);
    WriteMarker(out);
    out.Write(myGuid);
    SendOfflineDatagram(socket, target, out);
}

// Limits ban notices with a small table indexed by the top 8 bits of the hashed address, which
// therefore needs 256 entries. The port plays no part. Addresses that share a slot overwrite each
// other, so a notice can go out early but no entry has to be cleaned up. After a notice at 1000
// ms, one at 1499 is refused and one at 1500 is allowed; a refusal does not restart the wait.
bool RakPeer::MayNotifyBanned(const SystemAddress& target, std::uint64_t nowMS)
{
    const std::uint32_t ip = target.address.addr4.sin_addr.s_addr;
    BanNotice& notice = banNotices[(ip * 2654435761u) >> 24];
    if (notice.used && notice.ip == ip && nowMS >= notice.time && nowMS - notice.time < kBanNoticeIntervalMs)
        return false;
    notice.used = true;
    notice.ip = ip;
    notice.time = nowMS;
    return true;
}

// ---------------------------------------------------------------------------
// Server side

void RakPeer::OnOpenConnectionRequest1(const SystemAddress& sender, const char* data, int length,
                                       RakNetSocket2* socket)
{
    // Byte 17 follows the identifier and the marker. The length test has to come first, because
    // the caller only vouches for the marker. Another protocol version gets no answer at all.
    if (length < 18 || static_cast<unsigned char>(data[17]) != RAKNET_PROTOCOL_VERSION)
        return;
    // Real clients pad the request to the size they probe; a request shorter
    // than our reply would let a forged sender address get more bytes sent
    // at it than it spent.
    const bool secure = usingSecurity && serverHandshake != nullptr;
    if (length < (secure ? kSecureReply1Bytes : kReply1Bytes))
        return;

    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_OPEN_CONNECTION_REPLY_1));
    WriteMarker(out);
    out.Write(myGuid);
    if (secure) {
        out.Write(static_cast<std::uint8_t>(1));
        // The cookie is computed from the sender's address and port, and no record is made for the
        // client yet. OnOpenConnectionRequest2 verifies it over the same bytes, so both calls must
        // pass the same structure, and a client whose port changes in between has to start again.
        const std::uint32_t cookie =
            serverHandshake->GenerateCookie(&sender.address.addr4, sizeof(sender.address.addr4));
        out.Write(cookie);
        out.Write(reinterpret_cast<const char*>(myPublicKey), sizeof(myPublicKey));
    } else {
        out.Write(static_cast<std::uint8_t>(0));
    }
    // The client padded its request to the probed MTU less the header allowance, so adding the
    // allowance to the received length gives the MTU that got through. The client returns this
    // value in request 2.
    const auto mtu =
        static_cast<std::uint16_t>(length < kWholeProbeBelow ? length + kUdpHeaderAllowance : kLargestMtu);
    out.Write(mtu);
    out.Write(static_cast<std::uint16_t>(minimumDatagramLength & 0xFFFF));
    SendOfflineDatagram(socket, sender, out);
}

// The order of the fields must match the reads in OnOpenConnectionReply2. The secure flag takes a
// single bit, hence the alignment before the answer, which the reader repeats. A null secureRecord
// ends the reply after that bit. The MTU is the one from the request, not one kept in the record.
void RakPeer::WriteOpenConnectionReply2(BitStream& out, const SystemAddress& sender, std::uint16_t mtu,
                                        const RemoteSystemStruct* secureRecord) const
{
    out.Write(static_cast<std::uint8_t>(ID_OPEN_CONNECTION_REPLY_2));
    WriteMarker(out);
    out.Write(myGuid);
    out.Write(sender);
    out.Write(mtu);
    out.Write(secureRecord != nullptr);
    if (secureRecord != nullptr) {
        out.AlignWriteToByteBoundary();
        out.Write(reinterpret_cast<const char*>(secureRecord->answer), sizeof(secureRecord->answer));
        out.Write(handshakeVariant);
    }
}

// Decides whether one more half-open record may be made for the sender, and closes the oldest one
// if that is what it takes. OnOpenConnectionRequest2 must call it before it assigns a record, and
// only once it knows that the request is not a repeat.
bool RakPeer::MakeRoomForHalfOpen(const SystemAddress& sender)
{
    // Zero in either setting selects a default. With 32 peers the total is 16, and with a single
    // peer the maximum keeps it at 1 instead of 0.
    const std::uint32_t total = maximumHalfOpen != 0 ? maximumHalfOpen : std::max(1u, maximumNumberOfPeers / 2);
    const std::uint32_t perAddress =
        maximumHalfOpenPerAddress != 0 ? maximumHalfOpenPerAddress : kDefaultHalfOpenPerAddress;
    std::uint32_t all = 0;
    std::uint32_t same = 0;
    const RemoteSystemStruct* oldest = nullptr;
    const std::uint32_t size = activeSystemListSize.load(std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < size; ++k) {
        const RemoteSystemStruct& record = *activeSystemList[k];
        if (!IsHalfOpen(record))
            continue;
        ++all;
        if (record.systemAddress.EqualsExcludingPort(sender))
            ++same;
        if (oldest == nullptr || record.connectionTime < oldest->connectionTime)
            oldest = &record;
    }
    // This has to come before the closing below. With the default of 4, a fifth half-open record
    // from one address is refused outright, so a single address cannot push out other clients by
    // asking again from new ports.
    if (same >= perAddress)
        return false;
    // A full share of half-open records (or a full table) must not lock new
    // players out until the records time out: a client that finishes its
    // handshake needs its record for a round trip or two, so the record
    // that has waited longest is the one least likely to be a real client.
    const bool tableFull = size >= maximumNumberOfPeers;
    if (all < total && !tableFull)
        return true;
    // The table is full of connections that are past the handshake, and those are not closed for a
    // newcomer.
    if (oldest == nullptr)
        return false;
    // Closed only after the loop, since closing changes the list the loop walks. The close has to
    // take effect at once, because the caller assigns a record right after the true result.
    CloseConnectionInternal(AddressOrGUID(oldest->systemAddress), false, true, 0, LOW_PRIORITY);
    return true;
}

void RakPeer::OnOpenConnectionRequest2(const SystemAddress& sender, const char* data, int length,
                                       RakNetSocket2* socket)
{
    BitStream in = ReaderOf(data, length, 1 + kOfflineMarkerBytes);

    bool requiresSecurity = false;
    bool hasChallenge = false;
    unsigned char challenge[64];
    // With security on, the cookie and the challenge flag come before the other fields even for an
    // address on the exception list, because reply 1 sent a cookie to everybody. Such an address
    // may leave out the challenge. If it sends one, the bytes are still read, or the address, MTU
    // and GUID behind them would be read from the wrong place.
    if (usingSecurity) {
        char ip[64];
        sender.ToString(false, ip);
        requiresSecurity = !IsInSecurityExceptionList(ip);
        std::uint32_t cookie = 0;
        if (!in.Read(cookie) || serverHandshake == nullptr ||
            !serverHandshake->VerifyCookie(&sender.address.addr4, sizeof(sender.address.addr4), cookie))
            return;
        std::uint8_t challengeFlag = 0;
        if (!in.Read(challengeFlag))
            return;
        if (challengeFlag == 1) {
            if (!in.Read(challenge, sizeof(challenge)))
                return;
            hasChallenge = true;
        } else if (requiresSecurity) {
            return;
        }
    }

    SystemAddress bindingAddress;
    std::uint16_t mtu = 0;
    RakNetGUID guid;
    if (!in.Read(bindingAddress) || !in.Read(mtu) || !in.Read(guid))
        return;

    // The sender is looked up by address and by GUID, because either may already belong to an
    // active record: the same client may come from a new port, or another client may use the same
    // GUID. An unassigned GUID identifies nobody and is not searched for.
    RemoteSystemStruct* byAddress = GetRemoteSystemFromSystemAddressHashed(sender);
    const bool addressInUse = byAddress != nullptr && byAddress->isActive;
    RemoteSystemStruct* byGuid = nullptr;
    if (guid != UNASSIGNED_RAKNET_GUID) {
        for (std::uint32_t i = 0; i < maximumNumberOfPeers && byGuid == nullptr; ++i) {
            if (remoteSystemList[i].isActive && remoteSystemList[i].guid == guid)
                byGuid = &remoteSystemList[i];
        }
    }

    // Both lookups must lead to the same record, and it must not have gone past the first stage.
    // The stored answer is sent again without processing the challenge anew, since the record's
    // keys were already set up from the first one. In any other case where the address or the GUID
    // is taken, the client is told it is already connected.
    if (addressInUse && byGuid != nullptr && byAddress == byGuid &&
        byAddress->connectMode == Mode::UNVERIFIED_SENDER) {
        // The client lost our reply and asks again: the same answer.
        BitStream out;
        WriteOpenConnectionReply2(out, sender, mtu,
                                  byAddress->reliabilityLayer.UsesSecurity() ? byAddress : nullptr);
        SendOfflineDatagram(socket, sender, out);
        return;
    }
    if (addressInUse || byGuid != nullptr) {
        SendOfflineNotice(ID_ALREADY_CONNECTED, socket, sender);
        return;
    }
    // Tested after the repeat case, so a client that already holds a record still gets its lost
    // reply when the server has filled up in the meantime.
    if (!AllowIncomingConnections()) {
        SendOfflineNotice(ID_NO_FREE_INCOMING_CONNECTIONS, socket, sender);
        return;
    }
    // Forged requests 2 would otherwise fill the table with records that
    // wait ten seconds for a connection request that never comes.
    if (!MakeRoomForHalfOpen(sender))
        return;

    // The flag separates two refusals: a recent connection from this IP is reported to the client,
    // while a plain null record is dropped without an answer.
    bool thisIPConnectedRecently = false;
    RemoteSystemStruct* record = AssignSystemAddressToRemoteSystemList(
        sender, Mode::UNVERIFIED_SENDER, socket, &thisIPConnectedRecently, bindingAddress, mtu, guid,
        requiresSecurity);
    if (thisIPConnectedRecently) {
        SendOfflineNotice(ID_IP_RECENTLY_CONNECTED, socket, sender);
        return;
    }
    if (record == nullptr)
        return;
    // The cookie came back from this address, so it is the sender's own.
    record->addressVerified = usingSecurity;

    if (requiresSecurity) {
        // The cipher is selected before the challenge is processed, because ProcessChallenge is
        // handed this same protection object. The client keeps the same order with the variant it
        // receives in reply 2.
        DatagramProtection* protection = ProtectionOf(*record);
        if (protection != nullptr)
            protection->SelectCipher(handshakeVariant);
        if (!hasChallenge || !serverHandshake->ProcessChallenge(challenge, record->answer, protection)) {
            // Undoes the assignment made above. Without all three steps the slot would stay
            // occupied and later requests from this address would be answered as already
            // connected.
            RemoveFromActiveSystemList(sender);
            DereferenceRemoteSystem(sender);
            record->isActive = false;
            return;
        }
    }

    BitStream out;
    WriteOpenConnectionReply2(out, sender, mtu, requiresSecurity ? record : nullptr);
    SendOfflineDatagram(socket, sender, out);
}

void RakPeer::OnOutOfBand(const SystemAddress& sender, const char* data, int length)
{
    if (length < kOutOfBandMinimumBytes || length > kOutOfBandMaximumBytes)
        return;
    {
        // The lock covers only the size check, so the limit is approximate: other threads may add
        // or take packets before PushPacket runs. Checking first avoids allocating a packet that
        // would be dropped.
        std::lock_guard<SpinLock> guard(packetReturnLock);
        if (packetReturnQueue.Size() >= kOutOfBandQueueLimit)
            return;
    }
    const bool advertisement = static_cast<unsigned char>(data[kOutOfBandPayloadOffset]) == ID_ADVERTISE_SYSTEM;
    // An advertisement replaces the identifier, so its own identifier byte is skipped in the
    // payload. A datagram of 30 bytes normally gives a packet of 6, the identifier and 5 payload
    // bytes; as an advertisement it gives 5. At the minimum length of 26 an advertisement has
    // nothing left to copy and the packet is its identifier alone.
    const int from = advertisement ? kOutOfBandPayloadOffset + 1 : kOutOfBandPayloadOffset;
    const auto size = static_cast<unsigned>(1 + length - from);
    Packet* packet = AllocPacket(size, nullptr);
    packet->data[0] = advertisement ? ID_ADVERTISE_SYSTEM : ID_OUT_OF_BAND_INTERNAL;
    std::memcpy(packet->data + 1, data + from, size - 1);
    BitStream in = ReaderOf(data, length, 1);
    in.Read(packet->guid);
    // The sender need not be connected. The index is filled in when it has a slot, and address and
    // GUID are given the same one so that a lookup by either agrees.
    const int slot = GetIndexFromSystemAddress(sender, true);
    packet->systemAddress = sender;
    packet->systemAddress.systemIndex = slot == -1 ? UNASSIGNED_PLAYER_INDEX : static_cast<SystemIndex>(slot);
    packet->guid.systemIndex = packet->systemAddress.systemIndex;
    PushPacket(packet);
}

void RakPeer::OnUnconnectedPing(const SystemAddress& sender, const char* data, int, RakNetSocket2* socket)
{
    if (static_cast<unsigned char>(data[0]) == ID_UNCONNECTED_PING_OPEN_CONNECTIONS && !AllowIncomingConnections())
        return;
    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_UNCONNECTED_PONG));
    // The ping's 8 time bytes go back untouched, so the pinging side can measure the round trip
    // with its own clock whatever its byte order.
    out.Write(data + kUnconnectedTimeOffset, kUnconnectedTimeBytes);
    out.Write(myGuid);
    WriteMarker(out);
    {
        // The response is copied into the pong under the lock, and the sending happens after it is
        // released. With an empty response the half-written pong is simply discarded.
        std::lock_guard<SpinLock> guard(offlinePingResponseLock);
        if (offlinePingResponse.GetNumberOfBytesUsed() == 0)
            return;
        out.Write(reinterpret_cast<const char*>(offlinePingResponse.GetData()),
                  static_cast<unsigned>(offlinePingResponse.GetNumberOfBytesUsed()));
    }
    SendOfflineDatagram(socket, sender, out);
}

void RakPeer::OnUnconnectedPong(const SystemAddress& sender, const char* data, int length)
{
    {
        std::lock_guard<SpinLock> guard(packetReturnLock);
        if (packetReturnQueue.Size() >= kOutOfBandQueueLimit)
            return;
    }
    // The packet: the identifier, the ping's time, then the response.
    const int response = length - kUnconnectedPongMinimumBytes;
    // The dispatcher lets a pong through only from 33 bytes up, so the response length cannot be
    // negative here. A pong of 40 bytes carries 7 response bytes and gives a packet of 1 + 8 + 7 =
    // 16. The GUID and the marker are left out of the packet's data.
    const auto size = static_cast<unsigned>(1 + kUnconnectedTimeBytes + response);
    Packet* packet = AllocPacket(size, nullptr);
    packet->data[0] = ID_UNCONNECTED_PONG;
    std::memcpy(packet->data + 1, data + kUnconnectedTimeOffset, kUnconnectedTimeBytes);
    std::memcpy(packet->data + 1 + kUnconnectedTimeBytes, data + kUnconnectedPongMinimumBytes,
                static_cast<std::size_t>(response));
    BitStream in = ReaderOf(data, length, kUnconnectedTimeOffset + kUnconnectedTimeBytes);
    in.Read(packet->guid);
    packet->systemAddress = sender;
    packet->systemAddress.systemIndex = UNASSIGNED_PLAYER_INDEX;
    packet->guid.systemIndex = UNASSIGNED_PLAYER_INDEX;
    PushPacket(packet);
}

// ---------------------------------------------------------------------------
// Client side (connections this peer opens). The attempt queue's lock is held
// while an attempt is used, so an application thread cancelling it cannot
// free it underneath.

RakPeer::RequestedConnectionStruct* RakPeer::FindAttempt(const SystemAddress& target, std::size_t* position)
{
    for (std::size_t i = 0; i < requestedConnectionQueue.size(); ++i) {
        if (requestedConnectionQueue[i]->systemAddress == target) {
            if (position != nullptr)
                *position = i;
            return requestedConnectionQueue[i];
        }
    }
    return nullptr;
}

// Takes the attempt out of the queue and frees it, so the caller must hold the queue's lock and
// must not use the pointer afterwards. Later entries move down by one, which matters to a loop
// over the queue.
void RakPeer::RemoveAttempt(RequestedConnectionStruct* attempt)
{
    auto found = std::find(requestedConnectionQueue.begin(), requestedConnectionQueue.end(), attempt);
    if (found != requestedConnectionQueue.end())
        requestedConnectionQueue.erase(found);
    delete attempt;
}

// Tells the application about an event by a packet holding only the identifier. Some callers hold
// requestedConnectionQueueLock, so nothing called from here may wait for that lock.
void RakPeer::PushNotice(std::uint8_t id, const SystemAddress& sender, const RakNetGUID& guid)
{
    Packet* packet = AllocPacket(1, nullptr);
    packet->data[0] = id;
    packet->systemAddress = sender;
    packet->guid = guid;
    PushPacket(packet);
}

// Answers reply 1 with request 2, but leaves the attempt queued and its timer running. If request
// 2 or reply 2 is lost, the next request 1 brings another reply 1 and this method sends request 2
// again.
void RakPeer::OnOpenConnectionReply1(const SystemAddress& sender, const char* data, int length,
                                     RakNetSocket2* socket)
{
    BitStream in = ReaderOf(data, length, 1 + kOfflineMarkerBytes);
    RakNetGUID serverGuid;
    std::uint8_t hasCookie = 0;
    if (!in.Read(serverGuid) || !in.Read(hasCookie))
        return;
    std::uint32_t cookie = 0;
    if (hasCookie != 0 && !in.Read(cookie))
        return;

    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_OPEN_CONNECTION_REQUEST_2));
    WriteMarker(out);
    if (hasCookie != 0)
        out.Write(cookie);

    std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
    RequestedConnectionStruct* attempt = FindAttempt(sender, nullptr);
    if (attempt == nullptr)
        return;
    if (hasCookie != 0) {
        // The key is read even when the attempt has no handshake, because the MTU stands behind
        // it. In that case the challenge flag goes out as 0 and the server decides whether it
        // accepts that.
        unsigned char serverKey[64];
        if (!in.Read(serverKey, sizeof(serverKey)))
            return;
        if (attempt->client_handshake != nullptr) {
            if (attempt->publicKeyMode == PKM_ACCEPT_ANY_PUBLIC_KEY) {
                std::memcpy(attempt->remote_public_key, serverKey, sizeof(serverKey));
                if (!attempt->client_handshake->Initialize(serverKey) ||
                    !attempt->client_handshake->GenerateChallenge(attempt->handshakeChallenge))
                    return;
                // The first key that answers is the attempt's from now on. A
                // further reply 1 (request 1 went out again before the first
                // reply came back, as on a slow server) must not make a new
                // challenge: the server answers every request 2 of ours with
                // its answer to the first challenge it got, and an answer to
                // an older challenge would fail until the attempt runs out.
                attempt->publicKeyMode = PKM_USE_KNOWN_PUBLIC_KEY;
            }
            // After the first reply to an accept-any attempt this compares the key with itself and
            // passes. It decides something for a key known beforehand, or when a later reply 1
            // brings a different key.
            if (std::memcmp(serverKey, attempt->remote_public_key, sizeof(serverKey)) != 0) {
                PushNotice(ID_PUBLIC_KEY_MISMATCH, sender, serverGuid);
                return;
            }
            out.Write(static_cast<std::uint8_t>(1));
            out.Write(reinterpret_cast<const char*>(attempt->handshakeChallenge), sizeof(attempt->handshakeChallenge));
        } else {
            out.Write(static_cast<std::uint8_t>(0));
        }
    } else if (attempt->publicKeyMode == PKM_ACCEPT_ANY_PUBLIC_KEY) {
        // The server offers no security and the attempt asked for no particular key, so it
        // continues unencrypted. With the handshake gone, a reply 2 that claims to be secure is
        // refused in OnOpenConnectionReply2. An attempt that does expect a key stops in the next
        // branch instead.
        attempt->publicKeyMode = PKM_INSECURE_CONNECTION;
        attempt->client_handshake.reset();
    } else if (attempt->client_handshake != nullptr) {
        PushNotice(ID_OUR_SYSTEM_REQUIRES_SECURITY, sender, serverGuid);
        return;
    }

    std::uint16_t mtu = 0;
    if (!in.Read(mtu))
        return;
    // A server that does not announce a minimum datagram length has none.
    std::uint16_t remoteMinimum = 0;
    in.Read(remoteMinimum);
    // An announced 1000 becomes 420. The value is applied to all of this peer's Berkeley sockets,
    // not just the one in use, so the latest reply 1 sets it for the others too.
    remoteMinimum = std::min(remoteMinimum, kRemoteMinimumDatagramCap);
    for (RakNetSocket2* own : socketList) {
        if (own->IsBerkleySocket())
            static_cast<RNS2_Berkley*>(own)->SetRemoteMinimumDatagramLength(remoteMinimum);
    }

    // These three fields must stand in the order in which OnOpenConnectionRequest2 reads them: the
    // server's address as we use it, the MTU that got through, and our GUID.
    out.Write(attempt->systemAddress);
    out.Write(mtu);
    out.Write(myGuid);
    SendOfflineDatagram(socket, sender, out);
}

// Turns an attempt into a connection: it makes the record, sets up encryption if the attempt has a
// handshake, sends the connection request and removes the attempt. A second copy of reply 2 finds
// no attempt any more and is ignored.
void RakPeer::OnOpenConnectionReply2(const SystemAddress& sender, const char* data, int length,
                                     RakNetSocket2* socket)
{
    BitStream in = ReaderOf(data, length, 1 + kOfflineMarkerBytes);
    RakNetGUID serverGuid;
    SystemAddress ourAddress;
    std::uint16_t mtu = 0;
    bool secure = false;
    if (!in.Read(serverGuid) || !in.Read(ourAddress) || !in.Read(mtu) || !in.Read(secure))
        return;
    unsigned char answer[128] = {};
    std::uint32_t variant = 0;
    if (secure) {
        in.AlignReadToByteBoundary();
        if (!in.Read(answer, sizeof(answer)) || !in.Read(variant))
            return;
    }

    std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
    RequestedConnectionStruct* attempt = FindAttempt(sender, nullptr);
    if (attempt == nullptr)
        return;
    if (secure && attempt->client_handshake == nullptr) {
        Packet* packet = AllocPacket(2, nullptr);
        packet->data[0] = ID_REMOTE_SYSTEM_REQUIRES_PUBLIC_KEY;
        packet->data[1] = 0;  // we hold no key of the server
        packet->systemAddress = sender;
        packet->guid = serverGuid;
        PushPacket(packet);
        return;
    }

    // A record may already exist when an earlier reply 2 carried an answer that did not check out,
    // since that path leaves the record behind. It is used again instead of assigning a second
    // one.
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(sender, true, true);
    if (record == nullptr) {
        bool thisIPConnectedRecently = false;
        record = AssignSystemAddressToRemoteSystemList(sender, Mode::UNVERIFIED_SENDER,
                                                       attempt->socket != nullptr ? attempt->socket : socket,
                                                       &thisIPConnectedRecently, ourAddress, mtu, serverGuid,
                                                       secure);
        if (record == nullptr) {
            if (!thisIPConnectedRecently)
                PushNotice(ID_CONNECTION_ATTEMPT_FAILED, sender, serverGuid);
            RemoveAttempt(attempt);
            return;
        }
    }

    std::uint8_t identity[160];
    // Worked out before the handshake is reset below, because afterwards the pointer is null and
    // the test would always fail. The identity buffer is filled only when this is true, and only
    // then is it passed on.
    const bool withIdentity =
        attempt->client_handshake != nullptr && attempt->publicKeyMode == PKM_USE_TWO_WAY_AUTHENTICATION;
    if (attempt->client_handshake != nullptr) {
        DatagramProtection* protection = ProtectionOf(*record);
        if (protection != nullptr)
            protection->SelectCipher(variant);
        const bool answered = withIdentity
                                  ? attempt->client_handshake->ProcessAnswerWithIdentity(answer, identity, protection)
                                  : attempt->client_handshake->ProcessAnswer(answer, protection);
        // A failure leaves the attempt to run out and the record to time out.
        if (!answered)
            return;
        attempt->client_handshake.reset();
    }

    // The record leaves the unverified state only after the answer has been accepted, so a failed
    // answer cannot lead to a connection request. The flag also takes it out of the half-open
    // count.
    record->weInitiatedTheConnection = true;
    record->connectMode = Mode::REQUESTED_CONNECTION;
    if (attempt->timeoutTime != 0)
        record->reliabilityLayer.SetTimeoutTime(attempt->timeoutTime);
    // The request is built from the attempt, so it has to be sent before RemoveAttempt frees it. A
    // timeout of zero above keeps the record's own setting.
    SendConnectionRequest(*record, *attempt, withIdentity ? identity : nullptr);
    RemoveAttempt(attempt);
}

void RakPeer::OnConnectionRefused(const SystemAddress& sender, const char* data, int length)
{
    const auto id = static_cast<std::uint8_t>(data[0]);
    BitStream in = ReaderOf(data, length, 1 + kOfflineMarkerBytes + (id == ID_INCOMPATIBLE_PROTOCOL_VERSION));
    RakNetGUID serverGuid;
    in.Read(serverGuid);
    {
        // Only a queued connect attempt to this very address makes a refusal count; any other
        // refusal is ignored and the application hears nothing. Removing the attempt stops further
        // requests 1. The lock is released before the notice is pushed.
        std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
        RequestedConnectionStruct* attempt = nullptr;
        for (RequestedConnectionStruct* queued : requestedConnectionQueue) {
            if (queued->actionToTake == RequestedConnectionStruct::CONNECT && queued->systemAddress == sender) {
                attempt = queued;
                break;
            }
        }
        if (attempt == nullptr)
            return;
        RemoveAttempt(attempt);
    }
    PushNotice(id, sender, serverGuid);
}

void RakPeer::SendOpenConnectionRequest1(RequestedConnectionStruct& attempt, int mtu)
{
    // A socket index beyond the list leaves the socket null, and SendOfflineDatagram then drops
    // the request. The attempt still counts as made, so it runs out in the normal way.
    RakNetSocket2* socket = attempt.socket;
    if (socket == nullptr && attempt.socketIndex < socketList.size())
        socket = socketList[attempt.socketIndex];
    BitStream out(static_cast<unsigned>(kLargestMtu));
    out.Write(static_cast<std::uint8_t>(ID_OPEN_CONNECTION_REQUEST_1));
    WriteMarker(out);
    out.Write(RAKNET_PROTOCOL_VERSION);
    // The padding is the probe itself: the whole datagram, headers included, gets the size of the
    // MTU being tried, and the server derives the MTU from the length that arrives.
    out.PadWithZeroToByteLength(static_cast<unsigned>(mtu - kUdpHeaderAllowance));
    SendOfflineDatagram(socket, attempt.systemAddress, out);
}

// Sends the due requests 1 and ends the attempts that have run out. The index moves on only when
// the entry stays, because RemoveAttempt shifts the next one into its place. An attempt due
// exactly at nowMS waits for a later pass.
void RakPeer::ProcessConnectionAttempts(std::uint64_t nowMS)
{
    std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
    for (std::size_t i = 0; i < requestedConnectionQueue.size();) {
        RequestedConnectionStruct* attempt = requestedConnectionQueue[i];
        if (attempt->nextRequestTime >= nowMS) {
            ++i;
            continue;
        }
        // Counting from zero, an attempt count of 6 allows seven requests. The failure is reported
        // one interval after the last of them, which leaves time for a late reply. An entry with
        // an unassigned address is removed without a notice.
        const bool usedUp = attempt->requestsMade == attempt->sendConnectionAttemptCount + 1;
        if (usedUp || attempt->systemAddress == UNASSIGNED_SYSTEM_ADDRESS) {
            if (usedUp && attempt->systemAddress != UNASSIGNED_SYSTEM_ADDRESS &&
                attempt->actionToTake == RequestedConnectionStruct::CONNECT)
                PushNotice(ID_CONNECTION_ATTEMPT_FAILED, attempt->systemAddress, UNASSIGNED_RAKNET_GUID);
            RemoveAttempt(attempt);
            continue;
        }
        // A third of the attempts with each probe size, largest first; fewer
        // than three attempts still probe (a zero step would divide by zero).
        const std::uint32_t step = std::max(1u, attempt->sendConnectionAttemptCount / 3);
        // With a count of 6 the step is 2: requests 0 and 1 use the first size, 2 and 3 the
        // second, and 4 to 6 the third, where the minimum holds the index inside the table. With a
        // count of 1 the step is 1, so the third size is not reached.
        const std::uint32_t probe = std::min(2u, attempt->requestsMade / step);
        ++attempt->requestsMade;
        attempt->nextRequestTime = nowMS + attempt->timeBetweenSendConnectionAttemptsMS;
        // The clock is read afresh around the send, because nowMS was taken before the loop and
        // would include the time spent on earlier attempts.
        const std::uint64_t sendStart = NowMS();
        SendOpenConnectionRequest1(*attempt, kMtuProbeSizes[probe]);
        if (NowMS() - sendStart > kSlowSendMs) {
            // A send that blocks this long is a probe the path cannot carry:
            // go straight to the smallest probe, or give up.
            const std::uint32_t smallest = 2 * (attempt->sendConnectionAttemptCount / 3);
            // With a count of 12 the smallest probe starts at request 8. A slow first send jumps
            // to 8 and becomes due as soon as the clock moves on. From request 8 onwards, or with
            // a count below 3, where the start works out as 0, the count is set to exactly the
            // value that the equality test above takes as used up.
            if (smallest > attempt->requestsMade) {
                attempt->requestsMade = smallest;
                attempt->nextRequestTime = nowMS;
            } else {
                attempt->requestsMade = attempt->sendConnectionAttemptCount + 1;
            }
        }
        ++i;
    }
}

}  // namespace RakNet

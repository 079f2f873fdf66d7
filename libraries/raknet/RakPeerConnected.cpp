// The transport's own messages on an established reliable channel: the
// three-message connection handshake, connected pings and pongs, the
// disconnection notice and the password refusal. Everything else a
// connection completes is handed to the application. Update thread only.

#include <cstring>

#include "raknet/RakPeer.h"

namespace RakNet {

namespace {

using Mode = RakPeer::RemoteSystemStruct::ConnectMode;

// Sizes count from the id byte. A ping is 1 id byte plus an 8-byte time, making 9; a pong carries
// two times, making 17. In a connection request the id, the 8-byte GUID and the 8-byte time also
// end at 17. The two minimums below differ by 2 because the acceptance alone carries a 16-bit
// system index.
constexpr std::uint32_t kPingBytes = 9;
constexpr std::uint32_t kPongBytes = 17;
constexpr std::uint32_t kAcceptedMinimumBytes = 26;
constexpr std::uint32_t kNewIncomingMinimumBytes = 24;
constexpr std::uint32_t kRequestTimeEnd = 17;
constexpr unsigned kProofBytes = 32;
constexpr unsigned kIdentityBytes = 160;

// The reader works on the caller's buffer in place and starts just past the id, so it must not be
// used once that buffer has been freed or handed on.
BitStream ReaderOf(unsigned char* data, std::uint32_t byteSize)
{
    BitStream in(data, byteSize, false);
    in.IgnoreBytes(1);
    return in;
}

}  // namespace

// Takes over data: each path either returns it to payloadPool or passes it once to DeliverMessage,
// directly or through OnConnectionAccepted and OnNewIncomingConnection. That is why the delivering
// cases return early instead of breaking to the Free at the end. The result is true for
// ID_CONNECTION_ATTEMPT_FAILED and when the record was closed here, false otherwise.
bool RakPeer::HandleConnectedMessage(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength)
{
    const std::uint32_t byteSize = (bitLength + 7) / 8;
    const unsigned char id = data[0];
    if (id == ID_CONNECTION_ATTEMPT_FAILED) {
        payloadPool.Free(data);
        return true;
    }

    if (record.connectMode == Mode::UNVERIFIED_SENDER) {
        if (id == ID_CONNECTION_REQUEST) {
            ParseConnectionRequestPacket(record, data, byteSize);
            payloadPool.Free(data);
            return false;
        }
        // Anything else before the connection request is a broken or hostile
        // client. Its address is banned for a time-out only when the
        // handshake proved the address is really its own; otherwise a forged
        // datagram could get somebody else banned.
        const SystemAddress address = record.systemAddress;
        // Address, flag and time-out are copied first because the ban is placed after the
        // connection has been closed, when the record should no longer be relied on.
        const bool verified = record.addressVerified;
        const std::uint32_t banMs = record.reliabilityLayer.GetTimeoutTime();
        CloseConnectionInternal(AddressOrGUID(address), false, true, 0, LOW_PRIORITY);
        if (verified) {
            char ip[64];
            address.ToString(false, ip);
            AddToBanList(ip, banMs);
        }
        payloadPool.Free(data);
        return true;
    }

    switch (id) {
    case ID_CONNECTED_PING:
        if (byteSize == kPingBytes) {
            BitStream pong;
            pong.Write(static_cast<std::uint8_t>(ID_CONNECTED_PONG));
            // The sender's time is echoed as raw bytes. Only the sender interprets it, against its
            // own clock, so the two clocks need not agree.
            pong.Write(reinterpret_cast<const char*>(data + 1), 8);
            pong.Write(NowMS());
            SendInternalMessage(record, pong, UNRELIABLE);
            quitAndDataEvents.SetEvent();
        }
        break;
    case ID_CONNECTED_PONG:
        if (byteSize == kPongBytes) {
            BitStream in = ReaderOf(data, byteSize);
            std::uint64_t sendPingTime = 0;
            std::uint64_t sendPongTime = 0;
            in.Read(sendPingTime);
            in.Read(sendPongTime);
            OnConnectedPong(sendPingTime, sendPongTime, record);
        }
        break;
    case ID_CONNECTION_REQUEST:
        if (record.connectMode == Mode::REQUESTED_CONNECTION) {
            // Both sides tried to connect to each other.
            ParseConnectionRequestPacket(record, data, byteSize);
        } else if (byteSize >= kRequestTimeEnd) {
            // A repeated request: our acceptance was lost or is late.
            BitStream in = ReaderOf(data, byteSize);
            // Skips the GUID to reach the time at bytes 9 to 16. This path just sends the
            // acceptance again and leaves connectMode as it is.
            in.IgnoreBytes(8);
            std::uint64_t incomingTimestamp = 0;
            in.Read(incomingTimestamp);
            OnConnectionRequest(record, incomingTimestamp);
        }
        break;
    case ID_CONNECTION_REQUEST_ACCEPTED:
        // HANDLING_CONNECTION_REQUEST is allowed for crossed connects: the peer's request may have
        // been parsed first and moved this record out of REQUESTED_CONNECTION before its
        // acceptance arrives.
        if (byteSize >= kAcceptedMinimumBytes &&
            (record.connectMode == Mode::REQUESTED_CONNECTION ||
             record.connectMode == Mode::HANDLING_CONNECTION_REQUEST || allowConnectionResponseIPMigration)) {
            OnConnectionAccepted(record, data, bitLength);
            return false;
        }
        break;
    case ID_NEW_INCOMING_CONNECTION:
        // The first such message moves the record to CONNECTED, so a duplicate fails this test and
        // is freed without a second notice to the application.
        if (byteSize >= kNewIncomingMinimumBytes && record.connectMode == Mode::HANDLING_CONNECTION_REQUEST) {
            OnNewIncomingConnection(record, data, bitLength);
            return false;
        }
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        // Closed once our acknowledgement of the notice is out.
        record.connectMode = Mode::DISCONNECT_ON_NO_ACK;
        break;
    case ID_INVALID_PASSWORD:
        // A refusal counts only while our own request is pending; in another mode it is freed and
        // the connection stays as it was.
        if (record.connectMode == Mode::REQUESTED_CONNECTION) {
            DeliverMessage(record, data, bitLength);
            record.connectMode = Mode::DISCONNECT_ASAP_SILENTLY;
            return false;
        }
        break;
    default:
        // Application ids and send receipts pass only on an active record. Remaining ids belong to
        // the transport and are dropped, so a peer cannot feed them to the application.
        if ((id >= ID_TIMESTAMP || id == ID_SND_RECEIPT_ACKED || id == ID_SND_RECEIPT_LOSS) && record.isActive) {
            DeliverMessage(record, data, bitLength);
            return false;
        }
        break;
    }
    payloadPool.Free(data);
    return false;
}

// Hands the buffer to the application inside a packet. The caller must neither free nor read data
// afterwards.
void RakPeer::DeliverMessage(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength)
{
    // The byte count is rounded up while bitSize keeps the exact length: 13 bits occupy 2 bytes.
    Packet* packet = AllocPacket((bitLength + 7) / 8, data);
    packet->bitSize = bitLength;
    packet->systemAddress = record.systemAddress;
    // Set after the address is assigned, since that assignment would overwrite the index; the same
    // holds for the GUID below.
    packet->systemAddress.systemIndex = record.remoteSystemIndex;
    packet->guid = record.guid;
    packet->guid.systemIndex = record.remoteSystemIndex;
    PushPacket(packet);
}

// Copies the message into a shared stream that is moved into the send, so callers can build
// messages in local BitStreams.
void RakPeer::SendInternalMessage(RemoteSystemStruct& record, const BitStream& message, PacketReliability reliability)
{
    std::shared_ptr<BitStream> stream = AllocateBitStreamRef();
    stream->Write(reinterpret_cast<const char*>(message.GetData()), message.GetNumberOfBytesUsed());
    SendImmediate(std::move(stream), IMMEDIATE_PRIORITY, reliability, 0, AddressOrGUID(record.systemAddress), false,
                  false, NowUS(), 0);
}

// Reads fields in the order SendConnectionRequest writes them: GUID, time, security flag, then
// with security the proof, identity flag and optional identity, and last the password. A message
// too short for the first three is ignored and the mode stays unchanged.
void RakPeer::ParseConnectionRequestPacket(RemoteSystemStruct& record, const unsigned char* data,
                                           std::uint32_t byteSize)
{
    BitStream in = ReaderOf(const_cast<unsigned char*>(data), byteSize);
    RakNetGUID clientGuid;
    std::uint64_t incomingTimestamp = 0;
    std::uint8_t doSecurity = 0;
    if (!in.Read(clientGuid) || !in.Read(incomingTimestamp) || !in.Read(doSecurity))
        return;

    if (usingSecurity) {
        // Without the proof the record stays unverified and times out.
        if (doSecurity != 1)
            return;
        unsigned char proof[kProofBytes];
        DatagramProtection* protection = ProtectionOf(record);
        if (!in.Read(proof, kProofBytes) || protection == nullptr || !protection->ValidateProof(proof)) {
            record.connectMode = Mode::DISCONNECT_ASAP_SILENTLY;
            return;
        }
        std::memset(record.client_public_key, 0, sizeof(record.client_public_key));
        std::uint8_t doIdentity = 0;
        in.Read(doIdentity);
        std::uint8_t refusal = 0;
        if (doIdentity == 1) {
            unsigned char identity[kIdentityBytes];
            // The identity is read even when no client key is required, because the password is
            // located by the read offset and must start after these bytes.
            const bool read = in.Read(identity, kIdentityBytes);
            if (requireClientPublicKey &&
                (!read || serverHandshake == nullptr ||
                 !serverHandshake->VerifyInitiatorIdentity(record.answer, identity, record.client_public_key)))
                refusal = 2;
        } else if (requireClientPublicKey) {
            // Code 1 means that no identity was sent, code 2 that one was sent but could not be
            // read or verified.
            refusal = 1;
        }
        if (refusal != 0) {
            BitStream out;
            out.Write(static_cast<std::uint8_t>(ID_REMOTE_SYSTEM_REQUIRES_PUBLIC_KEY));
            out.Write(refusal);
            SendInternalMessage(record, out, RELIABLE);
            record.connectMode = Mode::DISCONNECT_ASAP_SILENTLY;
            return;
        }
    }

    // The password has no length field; it is whatever follows the parsed fields. Without security
    // those take 1 + 8 + 8 + 1 = 18 bytes, so a 23-byte request holds a 5-byte password.
    const std::uint32_t read = in.GetReadOffset() / 8;
    const std::uint32_t passwordLength = byteSize - read;
    // Lengths are compared first, which keeps memcmp inside the message. With no password
    // configured, only a request with nothing left over matches.
    if (passwordLength == incomingPasswordLength &&
        std::memcmp(data + read, incomingPassword, incomingPasswordLength) == 0) {
        // This mode is what lets the client's later ID_NEW_INCOMING_CONNECTION through in
        // HandleConnectedMessage.
        record.connectMode = Mode::HANDLING_CONNECTION_REQUEST;
        OnConnectionRequest(record, incomingTimestamp);
        return;
    }
    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_INVALID_PASSWORD));
    out.Write(myGuid);
    SendInternalMessage(record, out, RELIABLE);
    record.connectMode = Mode::DISCONNECT_ASAP_SILENTLY;
}

// Field order must match the reads in OnConnectionAccepted. The address written is the client's as
// seen from here, which the client stores as its external address.
void RakPeer::OnConnectionRequest(RemoteSystemStruct& record, std::uint64_t incomingTimestamp)
{
    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_CONNECTION_REQUEST_ACCEPTED));
    out.Write(record.systemAddress);
    out.Write(static_cast<std::uint16_t>(GetIndexFromSystemAddress(record.systemAddress, true)));
    for (const SystemAddress& own : ipList)
        out.Write(own);
    // The request's own time goes back first, so the client can measure the round trip on its own
    // clock.
    out.Write(incomingTimestamp);
    out.Write(NowMS());
    SendInternalMessage(record, out, RELIABLE_ORDERED);
}

void RakPeer::OnConnectionAccepted(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength)
{
    BitStream in = ReaderOf(data, (bitLength + 7) / 8);
    SystemAddress externalID;
    std::uint16_t ourIndex = 0;
    in.Read(externalID);
    in.Read(ourIndex);
    // All reading happens before DeliverMessage, because the reader points into the buffer given
    // away there.
    const std::uint64_t sendPongTime = ReadInternalAddressesAndTimes(in, record);

    // Taken before the mode is overwritten below; it decides whether a ping follows.
    const bool wasHandlingRequest = record.connectMode == Mode::HANDLING_CONNECTION_REQUEST;
    record.myExternalSystemAddress = externalID;
    record.connectMode = Mode::CONNECTED;
    if (firstExternalID == UNASSIGNED_SYSTEM_ADDRESS)
        firstExternalID = externalID;

    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_NEW_INCOMING_CONNECTION));
    out.Write(record.systemAddress);
    for (const SystemAddress& own : ipList)
        out.Write(own);
    // Echoing the acceptor's time lets it take its first ping sample from this message, as we just
    // did from the acceptance.
    out.Write(sendPongTime);
    out.Write(NowMS());

    DeliverMessage(record, data, bitLength);
    SendInternalMessage(record, out, RELIABLE_ORDERED);
    if (!wasHandlingRequest)
        PingInternal(record.systemAddress, true, UNRELIABLE);
}

void RakPeer::OnNewIncomingConnection(RemoteSystemStruct& record, unsigned char* data, std::uint32_t bitLength)
{
    record.connectMode = Mode::CONNECTED;
    PingInternal(record.systemAddress, true, UNRELIABLE);
    quitAndDataEvents.SetEvent();

    BitStream in = ReaderOf(data, (bitLength + 7) / 8);
    SystemAddress externalID;
    in.Read(externalID);
    ReadInternalAddressesAndTimes(in, record);

    // Kept for the record only: what a remote system says our address is
    // never makes an address count as our own.
    record.myExternalSystemAddress = externalID;
    if (firstExternalID == UNASSIGNED_SYSTEM_ADDRESS)
        firstExternalID = externalID;
    DeliverMessage(record, data, bitLength);
}

// Reads one address per slot of theirInternalSystemAddress. The sender must write equally many
// from ipList, or the two times would be read from the wrong offset. The remote time is returned
// for OnConnectionAccepted to echo.
std::uint64_t RakPeer::ReadInternalAddressesAndTimes(BitStream& in, RemoteSystemStruct& record)
{
    // Fields a short message lacks keep their empty values.
    for (SystemAddress& internal : record.theirInternalSystemAddress)
        in.Read(internal);
    std::uint64_t sendPingTime = 0;
    std::uint64_t sendPongTime = 0;
    in.Read(sendPingTime);
    in.Read(sendPongTime);
    OnConnectedPong(sendPingTime, sendPongTime, record);
    return sendPongTime;
}

void RakPeer::OnConnectedPong(std::uint64_t sendPingTime, std::uint64_t sendPongTime, RemoteSystemStruct& record)
{
    const std::uint64_t now = NowMS();
    // A send time ahead of our clock gives 0 instead of wrapping to a huge unsigned value.
    const std::uint64_t ping = sendPingTime > now ? 0 : now - sendPingTime;
    // 65535 marks an empty sample; a longer round trip saturates below it.
    const auto stored = static_cast<std::uint16_t>(ping < 65535 ? ping : 65534);
    PingAndClockDifferential& sample = record.pingAndClockDifferential[record.pingAndClockDifferentialWriteIndex];
    sample.pingTime = stored;
    // Compares the remote time with the midpoint of the round trip. Sent at 1000, answered at
    // remote time 6050 and received at 1100, the ping is 100 and the differential 6050 - (550 +
    // 500) = 5000. Halving before adding avoids overflow; a remote clock that is behind gives a
    // wrapped unsigned value.
    sample.clockDifferential = sendPongTime - (now / 2 + sendPingTime / 2);
    if (record.lowestPing == 65535 || stored < record.lowestPing)
        record.lowestPing = stored;
    // The samples form a ring: after the last slot the index returns to 0 and the oldest sample is
    // overwritten.
    record.pingAndClockDifferentialWriteIndex =
        record.pingAndClockDifferentialWriteIndex + 1 >= PING_TIMES_ARRAY_SIZE
            ? 0
            : record.pingAndClockDifferentialWriteIndex + 1;
}

void RakPeer::SendConnectionRequest(RemoteSystemStruct& record, const RequestedConnectionStruct& attempt,
                                    const std::uint8_t* identity)
{
    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_CONNECTION_REQUEST));
    out.Write(myGuid);
    out.Write(NowMS());
    const bool secure = record.reliabilityLayer.UsesSecurity();
    out.Write(static_cast<std::uint8_t>(secure ? 1 : 0));
    if (secure) {
        // The proof always fills its 32 bytes, so the fields after it keep their offsets for the
        // receiver.
        unsigned char proof[kProofBytes] = {};
        if (DatagramProtection* protection = ProtectionOf(record))
            protection->GenerateProof(proof);
        out.Write(reinterpret_cast<const char*>(proof), kProofBytes);
        out.Write(static_cast<std::uint8_t>(identity != nullptr ? 1 : 0));
        if (identity != nullptr)
            out.Write(reinterpret_cast<const char*>(identity), kIdentityBytes);
    }
    // The password must stay last, since ParseConnectionRequestPacket takes all remaining bytes as
    // the password.
    out.Write(attempt.outgoingPassword, attempt.outgoingPasswordLength);
    SendInternalMessage(record, out, RELIABLE);
}

}  // namespace RakNet

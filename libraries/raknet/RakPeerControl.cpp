// Opening and closing connections, the ban list and the other address lists,
// socket queries, per-connection queries and statistics, and out-of-band
// sends. These run on application threads; whatever touches a connection is
// handed to the update thread as a command.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "raknet/GetTime.h"
#include "raknet/OfflineMessage.h"
#include "raknet/RakPeer.h"

namespace RakNet {

namespace {

constexpr std::size_t kLongestAddressText = 15;
constexpr unsigned kSocketQueryWaitMs = 1000;
constexpr std::uint32_t kLongestOutOfBandPayload = 399;

bool IsAddressText(const char* ip) { return ip != nullptr && ip[0] != '\0' && strnlen(ip, 16) <= kLongestAddressText; }

// An entry matches when it equals the text, or when at the first difference
// the entry has `*` and the text goes on.
bool BanMatches(const char* entry, const char* ip)
{
    for (std::size_t k = 0;; ++k) {
        if (entry[k] == ip[k]) {
            if (entry[k] == '\0')
                return true;
            continue;
        }
        if (entry[k] == '\0' || ip[k] == '\0')
            return false;
        return entry[k] == '*';
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Connecting

ConnectionAttemptResult RakPeer::Connect(const char* host, std::uint16_t remotePort, const char* passwordData,
                                         int passwordDataLength, PublicKey* publicKey,
                                         std::uint32_t connectionSocketIndex,
                                         std::uint32_t sendConnectionAttemptCount,
                                         std::uint32_t timeBetweenSendConnectionAttemptsMS, std::uint32_t timeoutTime)
{
    if (host == nullptr || !IsActive() || connectionSocketIndex >= socketList.size())
        return INVALID_PARAMETER;
    return QueueConnectionAttempt(host, remotePort, passwordData, passwordDataLength, publicKey, connectionSocketIndex,
                                  nullptr, sendConnectionAttemptCount, timeBetweenSendConnectionAttemptsMS,
                                  timeoutTime);
}

ConnectionAttemptResult RakPeer::ConnectWithSocket(const char* host, std::uint16_t remotePort,
                                                   const char* passwordData, int passwordDataLength,
                                                   RakNetSocket2* socket, PublicKey* publicKey,
                                                   std::uint32_t sendConnectionAttemptCount,
                                                   std::uint32_t timeBetweenSendConnectionAttemptsMS,
                                                   std::uint32_t timeoutTime)
{
    // Only a socket of this peer: the attempt outlives the call, and the
    // peer's own sockets are the ones it knows to stay until Shutdown.
    if (host == nullptr || socket == nullptr || !IsActive() ||
        std::find(socketList.begin(), socketList.end(), socket) == socketList.end())
        return INVALID_PARAMETER;
    return QueueConnectionAttempt(host, remotePort, passwordData, passwordDataLength, publicKey,
                                  socket->GetUserConnectionSocketIndex(), socket, sendConnectionAttemptCount,
                                  timeBetweenSendConnectionAttemptsMS, timeoutTime);
}

ConnectionAttemptResult RakPeer::QueueConnectionAttempt(const char* host, std::uint16_t remotePort,
                                                        const char* passwordData, int passwordDataLength,
                                                        PublicKey* publicKey, std::uint32_t connectionSocketIndex,
                                                        RakNetSocket2* socket,
                                                        std::uint32_t sendConnectionAttemptCount,
                                                        std::uint32_t timeBetweenSendConnectionAttemptsMS,
                                                        std::uint32_t timeoutTime)
{
    if (passwordData == nullptr || passwordDataLength < 0)
        passwordDataLength = 0;
    if (passwordDataLength > 255)
        passwordDataLength = 255;

    SystemAddress address;
    if (!address.FromStringExplicitPort(host, remotePort))
        return CANNOT_RESOLVE_DOMAIN_NAME;
    if (address != UNASSIGNED_SYSTEM_ADDRESS && GetRemoteSystemFromSystemAddress(address, false, true) != nullptr)
        return ALREADY_CONNECTED_TO_ENDPOINT;

    auto attempt = std::make_unique<RequestedConnectionStruct>();
    attempt->systemAddress = address;
    attempt->nextRequestTime = NowMS();
    attempt->socketIndex = connectionSocketIndex;
    attempt->socket = socket;
    attempt->sendConnectionAttemptCount = sendConnectionAttemptCount;
    attempt->timeBetweenSendConnectionAttemptsMS = timeBetweenSendConnectionAttemptsMS;
    attempt->timeoutTime = timeoutTime;
    attempt->outgoingPasswordLength = static_cast<std::uint8_t>(passwordDataLength);
    if (passwordDataLength > 0)
        std::memcpy(attempt->outgoingPassword, passwordData, static_cast<std::size_t>(passwordDataLength));
    if (!GenerateConnectionRequestChallenge(*attempt, publicKey))
        return SECURITY_INITIALIZATION_FAILED;

    std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
    if (FindAttempt(address, nullptr) != nullptr)
        return CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS;
    requestedConnectionQueue.push_back(attempt.release());
    WakeIdleUpdateThread();
    return CONNECTION_ATTEMPT_STARTED;
}

bool RakPeer::GenerateConnectionRequestChallenge(RequestedConnectionStruct& attempt, const PublicKey* publicKey)
{
    if (publicKey == nullptr)
        return true;
    const auto* serverKey = reinterpret_cast<const std::uint8_t*>(publicKey->remoteServerPublicKey);
    switch (publicKey->publicKeyMode) {
    case PKM_USE_TWO_WAY_AUTHENTICATION:
        if (publicKey->myPublicKey == nullptr || publicKey->myPrivateKey == nullptr)
            return false;
        [[fallthrough]];
    case PKM_USE_KNOWN_PUBLIC_KEY: {
        if (serverKey == nullptr)
            return false;
        attempt.client_handshake = CreateClientHandshake();
        if (attempt.client_handshake == nullptr)
            return false;
        std::memcpy(attempt.remote_public_key, serverKey, sizeof(attempt.remote_public_key));
        bool ready = attempt.client_handshake->Initialize(serverKey);
        if (ready && publicKey->publicKeyMode == PKM_USE_TWO_WAY_AUTHENTICATION)
            ready = attempt.client_handshake->SetIdentity(
                reinterpret_cast<const std::uint8_t*>(publicKey->myPublicKey),
                reinterpret_cast<const std::uint8_t*>(publicKey->myPrivateKey));
        if (ready)
            ready = attempt.client_handshake->GenerateChallenge(attempt.handshakeChallenge);
        if (!ready) {
            attempt.client_handshake.reset();
            return false;
        }
        break;
    }
    case PKM_ACCEPT_ANY_PUBLIC_KEY:
        std::memset(attempt.remote_public_key, 0, sizeof(attempt.remote_public_key));
        attempt.client_handshake = CreateClientHandshake();
        if (attempt.client_handshake == nullptr)
            return false;
        break;
    default:
        return true;
    }
    attempt.publicKeyMode = publicKey->publicKeyMode;
    return true;
}

void RakPeer::CancelConnectionAttempt(const SystemAddress& target)
{
    std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
    if (RequestedConnectionStruct* attempt = FindAttempt(target, nullptr))
        RemoveAttempt(attempt);
}

// ---------------------------------------------------------------------------
// Closing

void RakPeer::CloseConnection(const AddressOrGUID& target, bool sendDisconnectionNotification,
                              std::uint8_t orderingChannel, PacketPriority disconnectionNotificationPriority)
{
    // Judged before the close is queued: once the update thread has run it,
    // the connection no longer looks connected, and its slot and GUID are
    // gone from the table.
    const bool reportLost = !sendDisconnectionNotification && remoteSystemList != nullptr && IsActive() &&
                            GetConnectionState(target) == IS_CONNECTED;
    RakNetGUID guid;
    SystemAddress address;
    if (reportLost) {
        guid = target.rakNetGuid != UNASSIGNED_RAKNET_GUID ? target.rakNetGuid
                                                           : GetGuidFromSystemAddress(target.systemAddress);
        address = target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS ? target.systemAddress
                                                                    : GetSystemAddressFromGuid(target.rakNetGuid);
        const int slot = GetIndexFromSystemAddress(address);
        address.systemIndex = slot == -1 ? UNASSIGNED_PLAYER_INDEX : static_cast<SystemIndex>(slot);
        guid.systemIndex = address.systemIndex;
    }
    CloseConnectionInternal(target, sendDisconnectionNotification, false, orderingChannel,
                            disconnectionNotificationPriority);
    if (!reportLost)
        return;
    Packet* packet = AllocPacket(1, nullptr);
    packet->data[0] = ID_CONNECTION_LOST;
    packet->guid = guid;
    packet->systemAddress = address;
    packet->wasGeneratedLocally = true;
    PushPacket(packet);
}

// ---------------------------------------------------------------------------
// Bans and the other address lists

void RakPeer::AddToBanList(const char* IP, std::uint32_t milliseconds)
{
    if (!banListEnabled || !IsAddressText(IP))
        return;
    // 64-bit transport time: a ban never wraps into the past.
    const std::uint64_t timeout = milliseconds == 0 ? 0 : NowMS() + milliseconds;
    std::lock_guard<SpinLock> guard(banListLock);
    for (BanStruct& entry : banList) {
        if (std::strcmp(entry.IP, IP) == 0) {
            entry.timeout = timeout;
            return;
        }
    }
    BanStruct entry;
    std::memcpy(entry.IP, IP, std::strlen(IP) + 1);
    entry.timeout = timeout;
    banList.push_back(entry);
}

void RakPeer::RemoveFromBanList(const char* IP)
{
    if (!IsAddressText(IP))
        return;
    std::lock_guard<SpinLock> guard(banListLock);
    for (std::size_t i = 0; i < banList.size(); ++i) {
        if (std::strcmp(banList[i].IP, IP) == 0) {
            banList[i] = banList.back();
            banList.pop_back();
            return;
        }
    }
}

void RakPeer::ClearBanList()
{
    std::lock_guard<SpinLock> guard(banListLock);
    banList.clear();
}

bool RakPeer::IsBanned(const char* IP)
{
    if (!IsAddressText(IP))
        return false;
    const std::uint64_t now = NowMS();
    std::lock_guard<SpinLock> guard(banListLock);
    for (std::size_t i = 0; i < banList.size();) {
        const BanStruct& entry = banList[i];
        if (entry.timeout != 0 && entry.timeout < now) {
            banList[i] = banList.back();
            banList.pop_back();
            continue;
        }
        if (BanMatches(entry.IP, IP))
            return true;
        ++i;
    }
    return false;
}

void RakPeer::AddToSecurityExceptionList(const char* IP)
{
    if (IP == nullptr)
        return;
    std::lock_guard<SpinLock> guard(securityExceptionLock);
    securityExceptionList.emplace_back();
    securityExceptionList.back() = IP;
}

void RakPeer::RemoveFromSecurityExceptionList(const char* IP)
{
    std::lock_guard<SpinLock> guard(securityExceptionLock);
    if (IP == nullptr) {
        securityExceptionList.clear();
        return;
    }
    for (std::size_t i = 0; i < securityExceptionList.size();) {
        if (securityExceptionList[i].IPAddressMatch(IP)) {
            securityExceptionList[i] = securityExceptionList.back();
            securityExceptionList.pop_back();
        } else {
            ++i;
        }
    }
}

bool RakPeer::IsInSecurityExceptionList(const char* IP)
{
    std::lock_guard<SpinLock> guard(securityExceptionLock);
    for (const RakString& entry : securityExceptionList) {
        if (entry.IPAddressMatch(IP))
            return true;
    }
    return false;
}

void RakPeer::SetIncomingPassword(const char* passwordData, int passwordDataLength)
{
    if (passwordData == nullptr || passwordDataLength < 0)
        passwordDataLength = 0;
    if (passwordDataLength > 255)
        passwordDataLength = 255;
    if (passwordDataLength > 0)
        std::memcpy(incomingPassword, passwordData, static_cast<std::size_t>(passwordDataLength));
    incomingPasswordLength = static_cast<std::uint8_t>(passwordDataLength);
}

void RakPeer::GetIncomingPassword(char* passwordData, int* passwordDataLength)
{
    if (passwordDataLength == nullptr)
        return;
    if (passwordData == nullptr) {
        *passwordDataLength = incomingPasswordLength;
        return;
    }
    const int copied = *passwordDataLength < incomingPasswordLength ? *passwordDataLength : incomingPasswordLength;
    if (copied > 0)
        std::memcpy(passwordData, incomingPassword, static_cast<std::size_t>(copied));
    *passwordDataLength = copied < 0 ? 0 : copied;
}

// ---------------------------------------------------------------------------
// Socket queries

void RakPeer::AnswerSocketQuery(const AddressOrGUID& target)
{
    std::vector<RakNetSocket2*> answer;
    if (target.IsUndefined()) {
        answer = socketList;
    } else if (RemoteSystemStruct* record = GetRemoteSystem(target, true, true)) {
        if (record->rakNetSocket != nullptr)
            answer.push_back(record->rakNetSocket);
    }
    std::lock_guard<SpinLock> guard(socketQueryOutputLock);
    socketQueryOutput.push_back(std::move(answer));
}

bool RakPeer::WaitForSocketQueryAnswer(std::vector<RakNetSocket2*>& answer, unsigned maximumWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maximumWaitMs);
    while (isMainLoopThreadActive.load()) {
        {
            std::lock_guard<SpinLock> guard(socketQueryOutputLock);
            if (!socketQueryOutput.empty()) {
                answer = std::move(socketQueryOutput.front());
                socketQueryOutput.erase(socketQueryOutput.begin());
                return true;
            }
        }
        if (maximumWaitMs != 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return false;
}

void RakPeer::GetSockets(std::vector<RakNetSocket2*>& sockets)
{
    sockets.clear();
    if (!isMainLoopThreadActive.load())
        return;
    PushControlCommand(BCS_GET_SOCKET, AddressOrGUID(), 0, IMMEDIATE_PRIORITY, true);
    WaitForSocketQueryAnswer(sockets, 0);
}

RakNetSocket2* RakPeer::GetSocket(const SystemAddress& target)
{
    if (!isMainLoopThreadActive.load())
        return nullptr;
    PushControlCommand(BCS_GET_SOCKET, AddressOrGUID(target), 0, IMMEDIATE_PRIORITY, true);
    std::vector<RakNetSocket2*> answer;
    if (!WaitForSocketQueryAnswer(answer, kSocketQueryWaitMs) || answer.empty())
        return nullptr;
    return answer.front();
}

// ---------------------------------------------------------------------------
// Per-connection settings, queries and statistics

void RakPeer::SetUnreliableTimeout(std::uint32_t timeoutMS)
{
    unreliableTimeout = timeoutMS;
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i)
        remoteSystemList[i].reliabilityLayer.SetUnreliableTimeout(timeoutMS);
}

int RakPeer::GetMTUSize(const SystemAddress& target) const
{
    const RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(target, false, true);
    return record != nullptr ? record->MTUSize : defaultMTUSize;
}

std::uint32_t RakPeer::GetTimeoutTime(const SystemAddress& target) const
{
    const RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(target, false, true);
    return record != nullptr ? record->reliabilityLayer.GetTimeoutTime() : defaultTimeoutTime.load(std::memory_order_relaxed);
}

float RakPeer::GetPacketLossLastSecond(const SystemAddress& target) const
{
    if (!IsActive())
        return 0;
    const RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(target, false, false);
    return record != nullptr ? record->reliabilityLayer.GetPacketLossLastSecond() : 0;
}

RakNetStatistics* RakPeer::GetStatistics(const SystemAddress& target, RakNetStatistics* stats)
{
    static RakNetStatistics shared;
    RakNetStatistics* out = stats != nullptr ? stats : &shared;
    if (remoteSystemList == nullptr)
        return nullptr;
    if (target != UNASSIGNED_SYSTEM_ADDRESS) {
        RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(target, false, false);
        return record != nullptr ? record->reliabilityLayer.GetStatistics(out) : nullptr;
    }
    bool first = true;
    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        if (!remoteSystemList[i].isActive)
            continue;
        if (first) {
            remoteSystemList[i].reliabilityLayer.GetStatistics(out);
            first = false;
            continue;
        }
        RakNetStatistics one;
        remoteSystemList[i].reliabilityLayer.GetStatistics(&one);
        for (int m = 0; m < RNS_PER_SECOND_METRICS_COUNT; ++m) {
            out->valueOverLastSecond[m] += one.valueOverLastSecond[m];
            out->runningTotal[m] += one.runningTotal[m];
        }
        for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p) {
            out->messageInSendBuffer[p] += one.messageInSendBuffer[p];
            out->bytesInSendBuffer[p] += one.bytesInSendBuffer[p];
        }
    }
    return out;
}

bool RakPeer::GetStatistics(unsigned int index, RakNetStatistics* stats)
{
    if (stats == nullptr || index >= maximumNumberOfPeers || !remoteSystemList[index].isActive)
        return false;
    remoteSystemList[index].reliabilityLayer.GetStatistics(stats);
    return true;
}

void RakPeer::GetStatisticsList(std::vector<SystemAddress>& addresses, std::vector<RakNetGUID>& guids,
                                std::vector<RakNetStatistics>& statistics)
{
    addresses.clear();
    guids.clear();
    statistics.clear();
    if (activeSystemList == nullptr || !IsActive())
        return;
    const std::uint32_t size = activeSystemListSize.load();
    for (std::uint32_t k = 0; k < size; ++k) {
        RemoteSystemStruct* record = activeSystemList[k];
        if (!record->isActive || record->connectMode != RemoteSystemStruct::CONNECTED)
            continue;
        addresses.push_back(record->systemAddress);
        guids.push_back(record->guid);
        statistics.emplace_back();
        record->reliabilityLayer.GetStatistics(&statistics.back());
    }
}

void RakPeer::ChangeSystemAddress(const RakNetGUID& guid, const SystemAddress& address)
{
    if (!IsActive())
        return;
    AddressOrGUID target;
    target.rakNetGuid = guid;
    target.systemAddress = address;
    PushControlCommand(BCS_CHANGE_SYSTEM_ADDRESS, target, 0, HIGH_PRIORITY, false);
}

// ---------------------------------------------------------------------------
// Out-of-band datagrams

void RakPeer::WriteOutOfBandHeader(BitStream& stream) const
{
    stream.Write(static_cast<std::uint8_t>(ID_OUT_OF_BAND_INTERNAL));
    stream.Write(myGuid);
    stream.Write(reinterpret_cast<const char*>(OFFLINE_MESSAGE_DATA_ID), kOfflineMarkerBytes);
}

bool RakPeer::SendOutOfBand(const char* host, std::uint16_t remotePort, const char* data, std::uint32_t dataLength,
                            std::uint32_t connectionSocketIndex)
{
    if (host == nullptr || host[0] == '\0' || !IsActive() || dataLength > kLongestOutOfBandPayload ||
        (data == nullptr && dataLength != 0))
        return false;
    SystemAddress target;
    if (!target.FromStringExplicitPort(host, remotePort))
        return false;
    BitStream out;
    WriteOutOfBandHeader(out);
    if (dataLength > 0)
        out.Write(data, dataLength);
    for (RakNetSocket2* socket : socketList) {
        if (socket->GetUserConnectionSocketIndex() != connectionSocketIndex)
            continue;
        RNS2_SendParameters parameters;
        parameters.data = reinterpret_cast<char*>(out.GetData());
        parameters.length = static_cast<int>(out.GetNumberOfBytesUsed());
        parameters.systemAddress = target;
        socket->Send(&parameters, __FILE__, __LINE__);
        break;
    }
    return true;
}

bool RakPeer::AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength,
                              std::uint32_t connectionSocketIndex)
{
    if (dataLength < 0 || (data == nullptr && dataLength != 0) ||
        static_cast<std::uint32_t>(dataLength) >= kLongestOutOfBandPayload)
        return false;
    char payload[kLongestOutOfBandPayload];
    payload[0] = static_cast<char>(ID_ADVERTISE_SYSTEM);
    if (dataLength > 0)
        std::memcpy(payload + 1, data, static_cast<std::size_t>(dataLength));
    return SendOutOfBand(host, remotePort, payload, static_cast<std::uint32_t>(dataLength) + 1,
                         connectionSocketIndex);
}

void RakPeer::SendTTL(const char* host, std::uint16_t remotePort, int ttl, std::uint32_t connectionSocketIndex)
{
    if (host == nullptr || host[0] == '\0' || !IsActive() || ttl <= 0)
        return;
    SystemAddress target;
    RakNetSocket2* socket = SocketOfIndex(connectionSocketIndex);
    if (socket == nullptr || !target.FromStringExplicitPort(host, remotePort))
        return;
    char bytes[2] = {0, 1};
    RNS2_SendParameters parameters;
    parameters.data = bytes;
    parameters.length = sizeof(bytes);
    parameters.systemAddress = target;
    parameters.ttl = ttl;
    socket->Send(&parameters, __FILE__, __LINE__);
}

RakNetSocket2* RakPeer::SocketOfIndex(std::uint32_t connectionSocketIndex) const
{
    for (RakNetSocket2* socket : socketList) {
        if (socket->GetUserConnectionSocketIndex() == connectionSocketIndex)
            return socket;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Unconnected pings

bool RakPeer::PingUnconnected(const char* host, std::uint16_t remotePort, bool onlyReplyOnAcceptingConnections,
                              std::uint32_t connectionSocketIndex)
{
    if (host == nullptr || !IsActive())
        return false;
    SystemAddress target;
    if (!target.FromStringExplicitPort(host, remotePort))
        return false;
    RakNetSocket2* socket = SocketOfIndex(connectionSocketIndex);
    if (socket == nullptr)
        return false;
    {
        std::lock_guard<SpinLock> guard(pingedLock);
        pingedAddresses[pingedNext] = target;
        pingedNext = (pingedNext + 1) % kPingedAddresses;
    }
    awaitsPongs.store(true);
    BitStream out;
    out.Write(static_cast<std::uint8_t>(onlyReplyOnAcceptingConnections ? ID_UNCONNECTED_PING_OPEN_CONNECTIONS
                                                                        : ID_UNCONNECTED_PING));
    out.Write(static_cast<std::uint64_t>(GetTime()));
    out.Write(reinterpret_cast<const char*>(OFFLINE_MESSAGE_DATA_ID), kOfflineMarkerBytes);
    out.Write(myGuid);
    RNS2_SendParameters parameters;
    parameters.data = reinterpret_cast<char*>(out.GetData());
    parameters.length = static_cast<int>(out.GetNumberOfBytesUsed());
    parameters.systemAddress = target;
    socket->Send(&parameters, __FILE__, __LINE__);
    return true;
}

bool RakPeer::PingedUnconnected(const SystemAddress& sender)
{
    std::lock_guard<SpinLock> guard(pingedLock);
    return std::find(std::begin(pingedAddresses), std::end(pingedAddresses), sender) != std::end(pingedAddresses);
}

void RakPeer::SetOfflinePingResponse(const char* data, unsigned int length)
{
    std::lock_guard<SpinLock> guard(offlinePingResponseLock);
    offlinePingResponse.Reset();
    if (data != nullptr && length != 0)
        offlinePingResponse.Write(data, std::min(length, kMaximumOfflinePingResponse));
    answersPings.store(offlinePingResponse.GetNumberOfBytesUsed() > 0);
}

void RakPeer::GetOfflinePingResponse(char** data, unsigned int* length)
{
    std::lock_guard<SpinLock> guard(offlinePingResponseLock);
    if (data != nullptr)
        *data = reinterpret_cast<char*>(offlinePingResponse.GetData());
    if (length != nullptr)
        *length = static_cast<unsigned int>(offlinePingResponse.GetNumberOfBytesUsed());
}

}  // namespace RakNet

#pragma once
// A transport client written straight from the wire formats, for driving a
// server from outside: the unconnected handshake as raw datagrams, connected
// datagrams with their message headers, acknowledgement ranges, split
// messages and the three-message connection handshake. It shares no code with
// the peer, so the two cannot agree on a mistake. Given the server's public
// key it speaks the secure handshake too, with the crypto kit's handshake and
// datagram protection objects.
//
// Also the echo server as a child process whose output lines can be awaited.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/EasyHandshake.h"
#include "raknet/cat/ProtocolConstants.h"

namespace wire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kMarker[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                             0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

// Bounds of every wait: only there to stop a broken build from hanging.
inline constexpr int kPatienceMs = 8000;

inline void PutLE(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t GetLE(const Bytes& in, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(in.at(at + i)) << (8 * i);
    return value;
}

inline void PutMarker(Bytes& out) { out.insert(out.end(), std::begin(kMarker), std::end(kMarker)); }

inline bool HasMarkerAt(const Bytes& in, std::size_t at)
{
    return in.size() >= at + 16 && std::memcmp(in.data() + at, kMarker, 16) == 0;
}

// The server's offline answers (replies, refusal notices, out-of-band data),
// which travel unprotected even on a secure server.
inline bool IsOfflineAnswer(const Bytes& in)
{
    if (in.empty())
        return false;
    switch (in[0]) {
    case 5: case 6: case 7: case 8: case 17: case 18: case 20: case 23: case 26:
        return HasMarkerAt(in, 1);
    case 13:
        return HasMarkerAt(in, 9);
    default:
        return false;
    }
}

// Sizes of the unconnected handshake's replies.
inline constexpr std::size_t kReply1Bytes = 30;
inline constexpr std::size_t kSecureReply1Bytes = 98;
inline constexpr std::size_t kReply2Bytes = 35;
inline constexpr std::size_t kSecureReply2Bytes = 167;

// 7-byte address field: version 4, the address bytes inverted, the port, both
// in network order.
inline void PutAddress(Bytes& out, const sockaddr_in& address)
{
    out.push_back(4);
    const auto* ip = reinterpret_cast<const std::uint8_t*>(&address.sin_addr.s_addr);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(~ip[i]));
    const auto* port = reinterpret_cast<const std::uint8_t*>(&address.sin_port);
    out.push_back(port[0]);
    out.push_back(port[1]);
}

inline Bytes AddressField(const sockaddr_in& address)
{
    Bytes out;
    PutAddress(out, address);
    return out;
}

enum Reliability : std::uint8_t {
    kUnreliable = 0,
    kUnreliableSequenced = 1,
    kReliable = 2,
    kReliableOrdered = 3,
    kReliableSequenced = 4,
};

inline bool HasReliableNumber(int r) { return r == 2 || r == 3 || r == 4; }
inline bool HasSequencing(int r) { return r == 1 || r == 4; }
inline bool HasOrdering(int r) { return r == 1 || r == 3 || r == 4; }

// One message of a data datagram.
struct Message {
    std::uint8_t reliability = kReliable;
    std::uint32_t reliableNumber = 0;
    std::uint32_t sequencingIndex = 0;
    std::uint32_t orderingIndex = 0;
    std::uint8_t channel = 0;
    bool split = false;
    std::uint32_t splitCount = 0;
    std::uint16_t splitId = 0;
    std::uint32_t splitIndex = 0;
    Bytes payload;
};

inline void PutMessage(Bytes& out, const Message& m)
{
    out.push_back(static_cast<std::uint8_t>((m.reliability << 5) | (m.split ? 0x10 : 0)));
    PutLE(out, m.payload.size() * 8, 2);
    if (HasReliableNumber(m.reliability))
        PutLE(out, m.reliableNumber, 3);
    if (HasSequencing(m.reliability))
        PutLE(out, m.sequencingIndex, 3);
    if (HasOrdering(m.reliability)) {
        PutLE(out, m.orderingIndex, 3);
        out.push_back(m.channel);
    }
    if (m.split) {
        PutLE(out, m.splitCount, 4);
        PutLE(out, m.splitId, 2);
        PutLE(out, m.splitIndex, 4);
    }
    out.insert(out.end(), m.payload.begin(), m.payload.end());
}

// Messages of a data datagram after its 4-byte header; stops at the first
// one that does not fit.
inline std::vector<Message> ParseMessages(const Bytes& datagram)
{
    std::vector<Message> messages;
    std::size_t at = 4;
    while (datagram.size() - at >= 4) {
        Message m;
        const std::uint8_t flags = datagram[at++];
        m.reliability = flags >> 5;
        m.split = (flags & 0x10) != 0;
        const std::size_t bits = GetLE(datagram, at, 2);
        at += 2;
        auto need = [&](std::size_t n) { return at + n <= datagram.size(); };
        if (HasReliableNumber(m.reliability)) {
            if (!need(3))
                break;
            m.reliableNumber = static_cast<std::uint32_t>(GetLE(datagram, at, 3));
            at += 3;
        }
        if (HasSequencing(m.reliability)) {
            if (!need(3))
                break;
            m.sequencingIndex = static_cast<std::uint32_t>(GetLE(datagram, at, 3));
            at += 3;
        }
        if (HasOrdering(m.reliability)) {
            if (!need(4))
                break;
            m.orderingIndex = static_cast<std::uint32_t>(GetLE(datagram, at, 3));
            m.channel = datagram[at + 3];
            at += 4;
        }
        if (m.split) {
            if (!need(10))
                break;
            m.splitCount = static_cast<std::uint32_t>(GetLE(datagram, at, 4));
            m.splitId = static_cast<std::uint16_t>(GetLE(datagram, at + 4, 2));
            m.splitIndex = static_cast<std::uint32_t>(GetLE(datagram, at + 6, 4));
            at += 10;
        }
        const std::size_t bytes = (bits + 7) / 8;
        if (bytes == 0 || !need(bytes))
            break;
        m.payload.assign(datagram.begin() + static_cast<long>(at), datagram.begin() + static_cast<long>(at + bytes));
        at += bytes;
        messages.push_back(std::move(m));
    }
    return messages;
}

// Ranges of an ACK or NAK datagram; false when the list does not parse.
inline bool ParseRanges(const Bytes& datagram, std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges)
{
    std::size_t at = 1;
    if ((datagram[0] & 0x40) != 0 && (datagram[0] & 0x20) != 0)
        at += 4;  // ACK with the congestion field
    if (datagram.size() < at + 2)
        return false;
    const std::size_t count = GetLE(datagram, at, 2);
    at += 2;
    for (std::size_t r = 0; r < count; ++r) {
        if (datagram.size() < at + 4)
            return false;
        const bool single = datagram[at] != 0;
        const auto low = static_cast<std::uint32_t>(GetLE(datagram, at + 1, 3));
        at += 4;
        std::uint32_t high = low;
        if (!single) {
            if (datagram.size() < at + 3)
                return false;
            high = static_cast<std::uint32_t>(GetLE(datagram, at, 3));
            at += 3;
        }
        ranges.emplace_back(low, high);
    }
    return at == datagram.size();
}

inline bool Covers(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t n)
{
    for (const auto& [low, high] : ranges) {
        if (n >= low && n <= high)
            return true;
    }
    return false;
}

inline Bytes SingleRangeList(std::uint32_t number)
{
    Bytes out;
    PutLE(out, 1, 2);
    out.push_back(1);
    PutLE(out, number, 3);
    return out;
}

inline sockaddr_in Loopback(const char* ip, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(ip);
    address.sin_port = htons(port);
    return address;
}

// ---------------------------------------------------------------------------
// The echo server as a child process.

class EchoProcess {
public:
    explicit EchoProcess(std::vector<std::string> arguments)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;
        arguments.insert(arguments.begin(), {ZAVO_TRANSPORT_ECHO, "--port", "0", "--host", "127.0.0.1"});
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        output_ = pipeEnds[0];
        reader_ = std::thread([this] { ReadLines(); });
        const std::string listening = WaitForLine("listening ");
        if (!listening.empty())
            port_ = static_cast<std::uint16_t>(std::stoi(listening.substr(10)));
        // A secure server names its key before it starts listening.
        if (std::find(arguments.begin(), arguments.end(), "--secure") != arguments.end()) {
            const std::string key = WaitForLine("key ");
            for (std::size_t at = 4; at + 1 < key.size(); at += 2)
                publicKey_.push_back(static_cast<std::uint8_t>(std::stoi(key.substr(at, 2), nullptr, 16)));
        }
    }

    ~EchoProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (reader_.joinable())
            reader_.join();
        if (output_ >= 0)
            close(output_);
    }

    EchoProcess(const EchoProcess&) = delete;
    EchoProcess& operator=(const EchoProcess&) = delete;

    std::uint16_t Port() const { return port_; }
    sockaddr_in Address() const { return Loopback("127.0.0.1", port_); }
    // The server's public key; empty when it runs without security.
    const Bytes& PublicKey() const { return publicKey_; }

    // The first line not yet taken that starts with prefix; empty when none
    // came in the patience bound.
    std::string WaitForLine(const std::string& prefix)
    {
        for (int i = 0; i < kPatienceMs; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (std::size_t k = 0; k < lines_.size(); ++k) {
                    if (lines_[k].rfind(prefix, 0) == 0) {
                        std::string line = lines_[k];
                        lines_.erase(lines_.begin() + static_cast<long>(k));
                        return line;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }

private:
    void ReadLines()
    {
        std::string pending;
        char buffer[512];
        for (;;) {
            const ssize_t got = read(output_, buffer, sizeof(buffer));
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::uint16_t port_ = 0;
    Bytes publicKey_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------
// The client.

class Client {
public:
    // With the server's public key the client connects securely.
    Client(const char* ip, sockaddr_in server, std::uint64_t guid, const Bytes& serverKey = {})
        : server_(server), guid_(guid)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = Loopback(ip, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local_);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &length);
        if (serverKey.size() == 64) {
            security_ = std::make_unique<Security>();
            security_->serverKey = serverKey;
            if (!security_->handshake.Initialize(serverKey.data()) ||
                !security_->handshake.GenerateChallenge(security_->challenge))
                security_->broken = true;
        }
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const sockaddr_in& Local() const { return local_; }
    std::uint64_t Guid() const { return guid_; }
    bool Secure() const { return security_ != nullptr; }
    std::size_t Reply1Bytes() const { return Secure() ? kSecureReply1Bytes : kReply1Bytes; }
    std::size_t Reply2Bytes() const { return Secure() ? kSecureReply2Bytes : kReply2Bytes; }
    // True once a secure reply 2 has keyed this client's datagram protection.
    bool Keyed() const { return Secure() && security_->keyed; }

    void SendRaw(const Bytes& datagram) const
    {
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof(server_));
    }

    // Next datagram from the server (a connected one of a secure connection
    // checked and decrypted; one that fails the check is dropped, as the
    // transport does); empty after the patience bound.
    Bytes ReceiveRaw(int waitMs = kPatienceMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                return {};
            Bytes buffer(2048);
            const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
            buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (!Secure() || Unwrap(buffer))
                return buffer;
        }
    }

    // Sends a connected datagram, protected once a secure reply 2 keyed us.
    void SendConnected(Bytes datagram)
    {
        if (Keyed()) {
            int length = static_cast<int>(datagram.size());
            datagram.resize(datagram.size() + cat::AuthenticatedEncryption::kOverheadBytes);
            cat::AuthenticatedEncryption& e = security_->encryption;
            const int capacity = static_cast<int>(datagram.size());
            const bool sealed = e.AesEnabled() ? e.EncryptAES(datagram.data(), capacity, &length, 0)
                                               : e.Encrypt(datagram.data(), capacity, &length);
            if (!sealed)
                return;
            datagram.resize(static_cast<std::size_t>(length));
        }
        SendRaw(datagram);
    }

    // ---- the unconnected handshake ----
    static Bytes Request1(std::size_t totalBytes, std::uint8_t protocol = 9)
    {
        Bytes out{5};
        PutMarker(out);
        out.push_back(protocol);
        out.resize(totalBytes, 0);
        return out;
    }

    // On a secure server the request carries a fresh cookie (asked for with
    // a request 1 when the last one is old or missing) and our challenge.
    Bytes Request2(std::uint16_t mtu)
    {
        Bytes out{7};
        PutMarker(out);
        if (Secure()) {
            RefreshCookie();
            PutLE(out, security_->cookie, 4);
            out.push_back(1);
            out.insert(out.end(), std::begin(security_->challenge), std::end(security_->challenge));
        }
        PutAddress(out, server_);
        PutLE(out, mtu, 2);
        PutLE(out, guid_, 8);
        return out;
    }

    // Requests 1 and 2 and the reliable-channel handshake; true once the
    // acceptance came and the new-incoming-connection message went out.
    bool Connect()
    {
        SendRaw(Request1(1464));
        const Bytes reply1 = ReceiveRaw();
        if (reply1.size() != Reply1Bytes() || reply1[0] != 6)
            return false;
        serverGuid_ = GetLE(reply1, 17, 8);
        SendRaw(Request2(1492));
        const Bytes reply2 = ReceiveRaw();
        if (reply2.size() != Reply2Bytes() || reply2[0] != 8 || (Secure() && !Keyed()))
            return false;
        SendConnectionRequest();
        return PumpUntil([&] { return accepted_; });
    }

    void SendConnectionRequest()
    {
        Bytes request{9};
        PutLE(request, guid_, 8);
        PutLE(request, 1000, 8);
        request.push_back(Keyed() ? 1 : 0);
        if (Keyed()) {
            std::uint8_t proof[32];
            security_->encryption.GenerateProof(proof, sizeof(proof));
            request.insert(request.end(), std::begin(proof), std::end(proof));
            request.push_back(0);  // no identity of our own
        }
        SendMessage(kReliable, 0, request);
    }

    // ---- connected datagrams ----
    // Builds the next message of a kind; numbers advance as a sender's would.
    Message Next(std::uint8_t reliability, std::uint8_t channel, Bytes payload)
    {
        Message m;
        m.reliability = reliability;
        m.channel = channel;
        m.payload = std::move(payload);
        if (HasReliableNumber(reliability))
            m.reliableNumber = nextReliable_++;
        if (HasSequencing(reliability)) {
            m.sequencingIndex = nextSequencing_[channel]++;
            m.orderingIndex = nextOrdering_[channel];
        } else if (HasOrdering(reliability)) {
            m.orderingIndex = nextOrdering_[channel]++;
            nextSequencing_[channel] = 0;
        }
        return m;
    }

    // Pieces of one message cut into parts of pieceBytes, all reliable.
    std::vector<Message> NextSplit(std::uint8_t reliability, std::uint8_t channel, const Bytes& payload,
                                   std::size_t pieceBytes)
    {
        const std::uint32_t count = static_cast<std::uint32_t>((payload.size() + pieceBytes - 1) / pieceBytes);
        const Message first = Next(reliability, channel, {});
        std::vector<Message> pieces;
        for (std::uint32_t i = 0; i < count; ++i) {
            Message piece = first;
            if (i > 0)
                piece.reliableNumber = nextReliable_++;
            piece.split = true;
            piece.splitCount = count;
            piece.splitId = nextSplitId_;
            piece.splitIndex = i;
            const std::size_t from = i * pieceBytes;
            piece.payload.assign(payload.begin() + static_cast<long>(from),
                                 payload.begin() + static_cast<long>(std::min(payload.size(), from + pieceBytes)));
            pieces.push_back(std::move(piece));
        }
        ++nextSplitId_;
        return pieces;
    }

    // Frames the messages into one data datagram; held datagrams are kept
    // but not sent, as if the network had lost them. Returns its number.
    std::uint32_t SendDatagram(const std::vector<Message>& messages, bool hold = false)
    {
        const std::uint32_t number = nextDatagram_++;
        Bytes out{0x80};
        PutLE(out, number, 3);
        for (const Message& m : messages)
            PutMessage(out, m);
        sentMessages_[number] = messages;
        if (!hold)
            SendConnected(out);
        sentDatagrams_[number] = std::move(out);
        return number;
    }

    // Sends a held datagram as it was built, number and all (it arrives
    // late, out of order).
    void Release(std::uint32_t datagram) { SendConnected(sentDatagrams_.at(datagram)); }

    std::uint32_t SendMessage(std::uint8_t reliability, std::uint8_t channel, const Bytes& payload)
    {
        return SendDatagram({Next(reliability, channel, payload)});
    }

    // The messages of a datagram again, in a new datagram (as a sender does
    // after a NAK).
    std::uint32_t Resend(std::uint32_t datagram) { return SendDatagram(sentMessages_.at(datagram)); }

    // Receives and handles datagrams until done() holds; false when it does
    // not within the patience bound.
    template <typename Predicate>
    bool PumpUntil(Predicate done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            const Bytes datagram = ReceiveRaw(static_cast<int>(left.count()));
            if (!datagram.empty())
                Handle(datagram);
        }
        return true;
    }

    void Handle(const Bytes& datagram)
    {
        raw_.push_back(datagram);
        if ((datagram[0] & 0x80) == 0)
            return;
        if ((datagram[0] & 0x40) != 0) {
            ParseRanges(datagram, acks_);
            return;
        }
        if ((datagram[0] & 0x20) != 0) {
            ParseRanges(datagram, naks_);
            return;
        }
        if (datagram.size() < 4)
            return;
        const auto number = static_cast<std::uint32_t>(GetLE(datagram, 1, 3));
        if (acknowledge_) {
            Bytes ack{0xC0};
            const Bytes ranges = SingleRangeList(number);
            ack.insert(ack.end(), ranges.begin(), ranges.end());
            SendConnected(ack);
        }
        for (Message& m : ParseMessages(datagram))
            Take(std::move(m));
    }

    // Messages the server completed, duplicates of reliable ones removed and
    // split ones joined, in arrival order.
    const std::vector<Message>& Received() const { return received_; }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Acks() const { return acks_; }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Naks() const { return naks_; }
    const std::vector<Bytes>& RawDatagrams() const { return raw_; }
    std::uint64_t ServerGuid() const { return serverGuid_; }
    const Bytes& Acceptance() const { return acceptance_; }
    // A silent client stops acknowledging.
    void SetAcknowledging(bool acknowledge) { acknowledge_ = acknowledge; }

    // User messages of the echo protocol: [id][reliability][channel][body].
    std::vector<Message> UserMessages() const
    {
        std::vector<Message> user;
        for (const Message& m : received_) {
            if (!m.payload.empty() && m.payload[0] >= 134)
                user.push_back(m);
        }
        return user;
    }

private:
    struct Security {
        Bytes serverKey;
        cat::ClientEasyHandshake handshake;
        std::uint8_t challenge[64] = {};
        cat::AuthenticatedEncryption encryption;
        bool broken = false;
        bool keyed = false;
        bool haveCookie = false;
        std::uint32_t cookie = 0;
        std::chrono::steady_clock::time_point cookieTime;
    };

    // Offline answers are read for the cookie and the key; connected
    // datagrams must pass the protection once we are keyed.
    bool Unwrap(Bytes& datagram)
    {
        Security& s = *security_;
        if (IsOfflineAnswer(datagram)) {
            if (datagram[0] == 6 && datagram.size() == kSecureReply1Bytes && datagram[25] == 1 &&
                std::equal(s.serverKey.begin(), s.serverKey.end(), datagram.begin() + 30)) {
                s.cookie = static_cast<std::uint32_t>(GetLE(datagram, 26, 4));
                s.haveCookie = true;
                s.cookieTime = std::chrono::steady_clock::now();
            }
            if (datagram[0] == 8 && datagram.size() == kSecureReply2Bytes && (datagram[34] & 0x80) != 0 &&
                !s.keyed && !s.broken) {
                s.encryption.SetAesEnabled(GetLE(datagram, 163, 4) == cat::protocol::kAesHandshakeVariant);
                s.keyed = s.handshake.ProcessAnswer(datagram.data() + 35, &s.encryption);
            }
            return true;
        }
        if (!s.keyed)
            return true;
        int length = static_cast<int>(datagram.size());
        const bool opened = s.encryption.AesEnabled() ? s.encryption.DecryptAES(datagram.data(), &length, 0)
                                                      : s.encryption.Decrypt(datagram.data(), &length);
        if (!opened)
            return false;
        datagram.resize(static_cast<std::size_t>(length));
        return true;
    }

    // Cookies live about four seconds; one older than two is asked for again.
    void RefreshCookie()
    {
        Security& s = *security_;
        const auto fresh = [&] {
            return s.haveCookie && std::chrono::steady_clock::now() - s.cookieTime < std::chrono::seconds(2);
        };
        for (int attempt = 0; attempt < 3 && !fresh(); ++attempt) {
            SendRaw(Request1(548));
            for (Bytes answer = ReceiveRaw(); !answer.empty() && !fresh(); answer = ReceiveRaw(200)) {
            }
        }
    }

    void Take(Message m)
    {
        if (HasReliableNumber(m.reliability) && !seenReliable_.insert(m.reliableNumber).second)
            return;
        if (m.split) {
            if (m.splitCount == 0 || m.splitCount > 1000 || m.splitIndex >= m.splitCount)
                return;
            auto& parts = splits_[m.splitId];
            parts.resize(m.splitCount);
            parts[m.splitIndex] = m;
            for (const Message& part : parts) {
                if (part.payload.empty())
                    return;
            }
            Message whole = parts[0];
            whole.split = false;
            whole.payload.clear();
            for (const Message& part : parts)
                whole.payload.insert(whole.payload.end(), part.payload.begin(), part.payload.end());
            splits_.erase(m.splitId);
            m = std::move(whole);
        }
        if (m.payload[0] == 16 && !accepted_) {
            // The server accepted us: answer with the new-incoming-connection
            // message (our view of its address, ten internal addresses and
            // the two times).
            accepted_ = true;
            acceptance_ = m.payload;
            Bytes reply{19};
            PutAddress(reply, server_);
            for (int i = 0; i < 10; ++i)
                PutAddress(reply, local_);
            PutLE(reply, GetLE(m.payload, m.payload.size() - 8, 8), 8);
            PutLE(reply, 2000, 8);
            SendMessage(kReliableOrdered, 0, reply);
        }
        received_.push_back(std::move(m));
    }

    int fd_ = -1;
    sockaddr_in server_;
    sockaddr_in local_{};
    std::uint64_t guid_;
    std::uint64_t serverGuid_ = 0;
    std::uint32_t nextDatagram_ = 0;
    std::uint32_t nextReliable_ = 0;
    std::uint16_t nextSplitId_ = 0;
    std::map<std::uint8_t, std::uint32_t> nextOrdering_;
    std::map<std::uint8_t, std::uint32_t> nextSequencing_;
    std::map<std::uint32_t, std::vector<Message>> sentMessages_;
    std::map<std::uint32_t, Bytes> sentDatagrams_;
    std::set<std::uint32_t> seenReliable_;
    std::map<std::uint16_t, std::vector<Message>> splits_;
    std::vector<Message> received_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> acks_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> naks_;
    std::vector<Bytes> raw_;
    Bytes acceptance_;
    bool accepted_ = false;
    bool acknowledge_ = true;
    std::unique_ptr<Security> security_;
};

}  // namespace wire

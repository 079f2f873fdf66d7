// Secure connections between two transport peers over loopback UDP: both
// datagram ciphers, the server key checks of the connecting side, two-way
// authentication, and datagrams altered in flight by a relay in between.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libraries/raknet/TransportTestSupport.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/PacketPriority.h"
#include "raknet/RakPeer.h"
#include "raknet/cat/EasyHandshake.h"
#include "raknet/cat/ProtocolConstants.h"

namespace {

using namespace RakNet;
using Bytes = std::vector<std::uint8_t>;
using transport_test::WaitFor;

constexpr std::uint32_t kChaChaVariant = 0;
constexpr std::uint32_t kAesVariant = cat::protocol::kAesHandshakeVariant;
// Identifiers below this value belong to the library. UserMessages relies on that to tell the
// test's own messages from connection notices.
constexpr unsigned char kUserId = ID_USER_PACKET_ENUM;

// Every object generates its own pair, so two of them stand for two identities. A failed
// generation is reported as a test failure, but the test runs on.
struct KeyPair {
    KeyPair()
    {
        cat::EasyHandshake maker;
        EXPECT_TRUE(maker.GenerateServerKey(publicKey, privateKey));
    }
    const char* Public() const { return reinterpret_cast<const char*>(publicKey); }
    const char* Private() const { return reinterpret_cast<const char*>(privateKey); }

    std::uint8_t publicKey[64];
    std::uint8_t privateKey[32];
};

struct Security {
    const KeyPair* keys = nullptr;
    std::uint32_t variant = kChaChaVariant;
    bool requireClientKey = false;
};

// A started peer that keeps every packet it receives. Security, when asked
// for, is switched on before the start, as network start-up does it.
class Endpoint {
public:
    explicit Endpoint(std::uint32_t maxConnections, const Security* security = nullptr)
    {
        // Both facts are kept apart so that Ready can tell a peer that was never asked to use
        // security from one whose keys were refused; the second must stop the test.
        wantedSecurity_ = security != nullptr;
        if (security != nullptr)
            secured_ = peer.InitializeSecurity(security->keys->Public(), security->keys->Private(), security->variant,
                                               security->requireClientKey);
        // Port 0 lets the system choose a free port on loopback, so several peers can run side by
        // side; Port reads back the one that was bound.
        SocketDescriptor descriptor(0, "127.0.0.1");
        started_ = peer.Startup(maxConnections, &descriptor, 1) == RAKNET_STARTED;
        peer.SetMaximumIncomingConnections(maxConnections);
    }
    ~Endpoint() { peer.Shutdown(0); }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    bool Ready() const { return started_ && (secured_ || !wantedSecurity_); }
    bool Secured() const { return secured_; }
    std::uint16_t Port() { return peer.GetSocketList()[0]->GetBoundAddress().GetPort(); }

    // True means only that the attempt has begun; its outcome arrives later as a packet for Await.
    // A null key asks for a plain connection.
    bool Connect(std::uint16_t port, PublicKey* key)
    {
        return peer.Connect("127.0.0.1", port, nullptr, 0, key) == CONNECTION_ATTEMPT_STARTED;
    }

    // Waits for a packet with the identifier; true when one came.
    bool Await(unsigned char id)
    {
        return WaitFor([&] { return Seen(id); });
    }
    bool Seen(unsigned char id)
    {
        // Packets are collected and never removed, so a test may ask for identifiers in any order,
        // and one that came during an earlier wait is still found.
        Drain();
        for (const Bytes& p : packets)
            if (!p.empty() && p[0] == id)
                return true;
        return false;
    }
    std::vector<Bytes> UserMessages()
    {
        Drain();
        std::vector<Bytes> out;
        for (const Bytes& p : packets)
            if (!p.empty() && p[0] >= kUserId)
                out.push_back(p);
        return out;
    }
    bool Send(const Bytes& message, PacketReliability reliability)
    {
        return peer.Send(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()),
                         HIGH_PRIORITY, reliability, 0, AddressOrGUID(remote), false) != 0;
    }
    // The record of the connected remote system.
    RakPeer::RemoteSystemStruct* Remote() { return peer.GetRemoteSystemFromGUID(remote, true); }

    RakPeer peer;
    RakNetGUID remote;
    std::vector<Bytes> packets;

private:
    void Drain()
    {
        // Each packet belongs to the peer until it is given back, so its bytes are copied first
        // and the packet is released last. A connection notice also sets `remote`; with several
        // clients the latest one wins.
        while (Packet* packet = peer.Receive()) {
            packets.emplace_back(packet->data, packet->data + packet->length);
            if (packet->data[0] == ID_NEW_INCOMING_CONNECTION || packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
                remote = packet->guid;
            peer.DeallocatePacket(packet);
        }
    }

    bool started_ = false;
    bool secured_ = false;
    bool wantedSecurity_ = false;
};

Bytes Message(std::size_t size, std::uint8_t seed)
{
    Bytes m(size);
    // Size must be at least 1, as the identifier takes the first byte. The others step by 13 and
    // wrap at 256: seed 7 at index 100 gives 7 + 1300 = 1307, stored as 27. A changed byte thus
    // shows up in a comparison.
    m[0] = kUserId;
    for (std::size_t i = 1; i < size; ++i)
        m[i] = static_cast<std::uint8_t>(seed + i * 13);
    return m;
}

PublicKey KnownKey(const KeyPair& server)
{
    PublicKey key;
    key.publicKeyMode = PKM_USE_KNOWN_PUBLIC_KEY;
    // Points into the KeyPair, so the pair must live at least as long as the returned key is in
    // use. The client's own key fields are left to the caller that wants two-way authentication.
    key.remoteServerPublicKey = server.Public();
    return key;
}

// Forwards datagrams between one client and a server on loopback. While
// asked to, it flips one payload byte of every client datagram of at least
// a given size, and it notes whether a byte pattern ever crossed in the clear.
// It can also hold the server's first replies 1 and pass them on together, as
// a slow server answers a client that sent its request 1 again meanwhile.
class Relay {
public:
    explicit Relay(std::uint16_t serverPort)
    {
        // The client talks to the front socket and the server to the back one, so the server takes
        // the relay for its client. The thread starts last because Run uses both sockets and the
        // server address.
        front_ = Bind();
        back_ = Bind();
        server_.sin_family = AF_INET;
        server_.sin_port = htons(serverPort);
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay()
    {
        // The order matters: the flag ends the loop after at most one 10 ms poll, the join waits
        // for that, and only then are the sockets closed that the thread was using.
        stop_ = true;
        thread_.join();
        close(front_);
        close(back_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::uint16_t Port() const { return PortOf(front_); }
    // 0 stops altering.
    void AlterClientDatagramsFrom(int bytes) { alterFrom_ = bytes; }
    int Altered() const { return altered_; }
    void WatchFor(const Bytes& pattern)
    {
        // The pattern is a vector that the relay thread reads, so it needs the lock; the simple
        // flags and counters shared with that thread are atomics.
        std::lock_guard<std::mutex> hold(lock_);
        pattern_ = pattern;
    }
    bool PatternSeen() const { return patternSeen_; }
    // Set before the client connects.
    void HoldFirstReplies1(int count) { holdReplies1_ = count; }
    int HeldReplies1Passed() const { return heldPassed_; }

private:
    static int Bind()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        return fd;
    }
    static std::uint16_t PortOf(int fd)
    {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    void Inspect(const std::uint8_t* data, ssize_t n)
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The empty check is needed: searching for an empty pattern succeeds at the very start of
        // the data and would report a sighting before any test asked for one.
        if (!pattern_.empty() && std::search(data, data + n, pattern_.begin(), pattern_.end()) != data + n)
            patternSeen_ = true;
    }
    void Run()
    {
        std::uint8_t buffer[2048];
        sockaddr_in client{};
        bool haveClient = false;
        std::vector<Bytes> held;
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            if (poll(fds, 2, 10) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                // The client address is refreshed with each datagram, and replies go to the latest
                // one. Before the first datagram there is nobody to reply to, hence haveClient.
                socklen_t length = sizeof(client);
                const ssize_t n =
                    recvfrom(front_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client), &length);
                if (n > 0) {
                    haveClient = true;
                    Inspect(buffer, n);
                    const int from = alterFrom_;
                    if (from > 0 && n >= from) {
                        // Twenty bytes from the end lies inside the payload of a 400-byte message,
                        // so the headers stay intact and only content changes. The threshold must
                        // be at least 20, or the index could fall below zero.
                        buffer[n - 20] ^= 0x01;
                        ++altered_;
                    }
                    sendto(back_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&server_),
                           sizeof(server_));
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = recv(back_, buffer, sizeof(buffer), 0);
                if (n <= 0 || !haveClient)
                    continue;
                // With a count of 3, the first two replies wait in `held` and the third releases
                // them all at once. heldPassed_ then becomes 3, which ends the holding, so later
                // replies 1 go straight through. Other server datagrams are not delayed.
                if (heldPassed_ == 0 && holdReplies1_ > 0 && buffer[0] == ID_OPEN_CONNECTION_REPLY_1) {
                    held.emplace_back(buffer, buffer + n);
                    if (static_cast<int>(held.size()) < holdReplies1_)
                        continue;
                    for (const Bytes& reply : held)
                        sendto(front_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client),
                               sizeof(client));
                    heldPassed_ = static_cast<int>(held.size());
                    continue;
                }
                sendto(front_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                       sizeof(client));
            }
        }
    }

    int front_ = -1;
    int back_ = -1;
    sockaddr_in server_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> alterFrom_{0};
    std::atomic<int> altered_{0};
    std::mutex lock_;
    Bytes pattern_;
    std::atomic<bool> patternSeen_{false};
    std::atomic<int> holdReplies1_{0};
    std::atomic<int> heldPassed_{0};
    std::thread thread_;
};

// Connects the client with the server's known key and waits until both ends
// have the connection.
void ConnectWithKnownKey(Endpoint& server, Endpoint& client, const KeyPair& keys)
{
    PublicKey key = KnownKey(keys);
    ASSERT_TRUE(client.Connect(server.Port(), &key));
    // Besides confirming the connection, the two waits drain the notices that set `remote` on each
    // end, which Send and Remote need.
    ASSERT_TRUE(client.Await(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(server.Await(ID_NEW_INCOMING_CONNECTION));
}

// The parameter is the cipher variant. The plain TESTs further down use the same suite name but
// not this class, so they run once and pick their variant themselves.
class SecureConnection : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SecureConnection, ConnectsAndCarriesMessagesBothWays)
{
    KeyPair keys;
    const Security security{&keys, GetParam()};
    Endpoint server(4, &security);
    // Only the server switches security on; the client becomes secure through the key it passes to
    // Connect.
    Endpoint client(1);
    ASSERT_TRUE(server.Ready() && client.Ready());

    // A fatal assertion in the helper ends only the helper, so the wrapper is what stops the test
    // when no connection came about.
    ASSERT_NO_FATAL_FAILURE(ConnectWithKnownKey(server, client, keys));

    // A small message and one split over many full-size datagrams.
    const Bytes small = Message(40, 1), large = Message(6000, 2), back = Message(900, 3);
    ASSERT_TRUE(client.Send(small, RELIABLE_ORDERED));
    ASSERT_TRUE(client.Send(large, RELIABLE_ORDERED));
    ASSERT_TRUE(WaitFor([&] { return server.UserMessages().size() >= 2; }));
    EXPECT_EQ(server.UserMessages(), (std::vector<Bytes>{small, large}));

    ASSERT_TRUE(server.Send(back, RELIABLE_ORDERED));
    ASSERT_TRUE(WaitFor([&] { return !client.UserMessages().empty(); }));
    EXPECT_EQ(client.UserMessages(), std::vector<Bytes>{back});
    // Delivery alone would succeed on a plain connection as well, so this makes sure the link was
    // really protected.
    EXPECT_TRUE(server.Remote() != nullptr && server.Remote()->reliabilityLayer.UsesSecurity());
}

// The statistics tell acknowledgements from data by the plaintext, which
// only the peer sees: a split message's datagrams are data, and every ACK one
// end took was sent by the other.
TEST_P(SecureConnection, EachEndCountsTheAcknowledgementsAmongItsDatagrams)
{
    KeyPair keys;
    const Security security{&keys, GetParam()};
    Endpoint server(4, &security);
    Endpoint client(1);
    ASSERT_TRUE(server.Ready() && client.Ready());
    ASSERT_NO_FATAL_FAILURE(ConnectWithKnownKey(server, client, keys));

    const SocketTraffic before = client.peer.GetSocketTraffic();
    ASSERT_TRUE(client.Send(Message(6000, 2), RELIABLE_ORDERED));
    ASSERT_TRUE(WaitFor([&] { return server.UserMessages().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return client.peer.GetSocketTraffic().acknowledgementsIn > before.acknowledgementsIn; }));

    // The client's counters are read before the server's. An ACK sent between the two reads can
    // then only raise the server's number, and the first comparison below still holds; read the
    // other way round, it could fail by chance.
    const SocketTraffic taken = client.peer.GetSocketTraffic();
    const SocketTraffic sent = server.peer.GetSocketTraffic();
    EXPECT_LE(taken.acknowledgementsIn, sent.acknowledgementsOut);
    EXPECT_LE(taken.acknowledgementsIn, taken.datagramsIn);
    // Datagrams less the ACKs are the ones with data. Even at 1492 bytes each, four would hold
    // only 5968 bytes, so 6000 need a fifth.
    EXPECT_GE((taken.datagramsOut - taken.acknowledgementsOut) - (before.datagramsOut - before.acknowledgementsOut),
              5u);  // 6,000 bytes need five full datagrams at least
    EXPECT_GE(sent.sendCalls, 1u);
    EXPECT_GE(sent.receiveCalls, 1u);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, SecureConnection, ::testing::Values(kChaChaVariant, kAesVariant),
                         [](const auto& info) { return info.param == kAesVariant ? "Aes" : "ChaCha"; });

// Sends one unreliable message that the relay alters, then an untouched one.
struct AlteredInFlight : ::testing::TestWithParam<bool> {};

TEST_P(AlteredInFlight, ProtectionDropsWhatAPlainConnectionWouldDeliverChanged)
{
    const bool secure = GetParam();
    KeyPair keys;
    const Security security{&keys, kChaChaVariant};
    Endpoint server(4, secure ? &security : nullptr);
    Endpoint client(1);
    ASSERT_TRUE(server.Ready() && client.Ready());
    Relay relay(server.Port());

    PublicKey key = KnownKey(keys);
    ASSERT_TRUE(client.Connect(relay.Port(), secure ? &key : nullptr));
    ASSERT_TRUE(client.Await(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(server.Await(ID_NEW_INCOMING_CONNECTION));

    const Bytes altered = Message(400, 7), intact = Message(120, 8);
    // These 32 bytes from the middle of the message are searched for in client datagrams: the
    // plain run must show them and the secure run must not.
    relay.WatchFor(Bytes(altered.begin() + 100, altered.begin() + 132));
    // Altering starts only after the connection stands, so the handshake passes unchanged. It ends
    // once a datagram was hit; the test waits for that because the relay works in its own thread
    // and the second message must get through whole.
    relay.AlterClientDatagramsFrom(300);
    // The message has to be unreliable: a reliable one would be sent again after the drop, arrive
    // unaltered and hide the effect.
    ASSERT_TRUE(client.Send(altered, UNRELIABLE));
    ASSERT_TRUE(WaitFor([&] { return relay.Altered() >= 1; }));
    relay.AlterClientDatagramsFrom(0);
    ASSERT_TRUE(client.Send(intact, UNRELIABLE));
    ASSERT_TRUE(WaitFor([&] {
        const auto got = server.UserMessages();
        return !got.empty() && got.back() == intact;
    }));

    const std::vector<Bytes> got = server.UserMessages();
    if (secure) {
        EXPECT_EQ(got, std::vector<Bytes>{intact}) << "the altered datagram is dropped, the connection goes on";
        EXPECT_FALSE(relay.PatternSeen()) << "payload bytes crossed in the clear";
    } else {
        ASSERT_EQ(got.size(), 2u) << "a plain connection hands the altered message on";
        EXPECT_NE(got[0], altered);
        EXPECT_EQ(got[0].size(), altered.size());
        EXPECT_TRUE(relay.PatternSeen());
    }
    EXPECT_FALSE(server.Seen(ID_CONNECTION_LOST) || server.Seen(ID_DISCONNECTION_NOTIFICATION));
}

INSTANTIATE_TEST_SUITE_P(Security, AlteredInFlight, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Secure" : "Plain"; });

TEST(SecureConnection, TwoWayAuthenticationHandsTheServerTheClientKey)
{
    KeyPair keys, identity;
    const Security security{&keys, kAesVariant, true};
    Endpoint server(4, &security);
    Endpoint client(1);
    ASSERT_TRUE(server.Ready() && client.Ready());

    PublicKey key = KnownKey(keys);
    // KnownKey has set the server's key; changing the mode and adding the identity makes the
    // client present its own key as well while still naming the one it expects.
    key.publicKeyMode = PKM_USE_TWO_WAY_AUTHENTICATION;
    key.myPublicKey = identity.Public();
    key.myPrivateKey = identity.Private();
    ASSERT_TRUE(client.Connect(server.Port(), &key));
    ASSERT_TRUE(client.Await(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(server.Await(ID_NEW_INCOMING_CONNECTION));
    ASSERT_NE(server.Remote(), nullptr);
    EXPECT_EQ(Bytes(server.Remote()->client_public_key, server.Remote()->client_public_key + 64),
              Bytes(identity.publicKey, identity.publicKey + 64));
    char proven[64];
    ASSERT_TRUE(server.peer.GetClientPublicKeyFromSystemAddress(server.Remote()->systemAddress, proven));
    EXPECT_EQ(Bytes(proven, proven + 64), Bytes(identity.publicKey, identity.publicKey + 64));
}

TEST(SecureConnection, AServerRequiringAClientKeyRefusesAClientWithoutOne)
{
    KeyPair keys;
    const Security security{&keys, kChaChaVariant, true};
    Endpoint server(4, &security);
    Endpoint client(1);
    ASSERT_TRUE(server.Ready() && client.Ready());
    PublicKey key = KnownKey(keys);
    // The refusal is the server's own message and is not handed to the
    // client's application, so the client learns of it when its short
    // connection time-out runs out.
    ASSERT_EQ(client.peer.Connect("127.0.0.1", server.Port(), nullptr, 0, &key, 0, 12, 500, 1000),
              CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(WaitFor([&] { return client.Seen(ID_CONNECTION_ATTEMPT_FAILED) || client.Seen(ID_CONNECTION_LOST); }));
    EXPECT_FALSE(client.Seen(ID_CONNECTION_REQUEST_ACCEPTED));
    EXPECT_FALSE(server.Seen(ID_NEW_INCOMING_CONNECTION));
}

TEST(SecureConnection, TheClientChecksTheServerKey)
{
    KeyPair keys, other;
    const Security security{&keys, kChaChaVariant};
    Endpoint server(4, &security);
    ASSERT_TRUE(server.Ready());

    struct Case {
        const char* name;
        PublicKeyMode mode;
        const KeyPair* expected;
        unsigned char outcome;
    };
    const Case cases[] = {
        {"another key", PKM_USE_KNOWN_PUBLIC_KEY, &other, ID_PUBLIC_KEY_MISMATCH},
        {"the right key", PKM_USE_KNOWN_PUBLIC_KEY, &keys, ID_CONNECTION_REQUEST_ACCEPTED},
        {"any key", PKM_ACCEPT_ANY_PUBLIC_KEY, nullptr, ID_CONNECTION_REQUEST_ACCEPTED},
    };
    for (const Case& c : cases) {
        // A fresh client for each case starts with an empty packet list, so a result from the case
        // before cannot satisfy this one. The server stays the same for all three and has room for
        // four.
        Endpoint client(1);
        ASSERT_TRUE(client.Ready());
        PublicKey key;
        key.publicKeyMode = c.mode;
        key.remoteServerPublicKey = c.expected != nullptr ? c.expected->Public() : nullptr;
        ASSERT_TRUE(client.Connect(server.Port(), &key)) << c.name;
        EXPECT_TRUE(client.Await(c.outcome)) << c.name;
        // This can fail only in the mismatch case, where it checks that the client did not report
        // the wrong key and a connection as well.
        EXPECT_FALSE(client.Seen(ID_CONNECTION_REQUEST_ACCEPTED) && c.outcome != ID_CONNECTION_REQUEST_ACCEPTED)
            << c.name;
    }
}

// The server answers a repeated request 2 with its answer to the first one,
// so the client must send the same challenge in every request 2 of an
// attempt, however many replies 1 reach it before the first reply 2 does.
TEST(SecureConnection, AClientWhoseRequestWentOutAgainBeforeTheFirstReplyStillConnects)
{
    KeyPair keys;
    const Security security{&keys, kChaChaVariant};
    Endpoint server(4, &security);
    ASSERT_TRUE(server.Ready());
    const struct {
        const char* name;
        PublicKeyMode mode;
    } cases[] = {{"any key", PKM_ACCEPT_ANY_PUBLIC_KEY}, {"the known key", PKM_USE_KNOWN_PUBLIC_KEY}};
    for (const auto& c : cases) {
        Endpoint client(1);
        ASSERT_TRUE(client.Ready());
        Relay relay(server.Port());
        // The three replies reach the client back to back, so it may send request 2 several times
        // before any reply 2 arrives. The count has to be set before Connect, as the first reply
        // can come at once.
        relay.HoldFirstReplies1(3);
        PublicKey key;
        key.publicKeyMode = c.mode;
        key.remoteServerPublicKey = c.mode == PKM_USE_KNOWN_PUBLIC_KEY ? keys.Public() : nullptr;
        // Request 1 goes out again every 50 ms, so three of them are soon
        // answered; the attempt lasts five seconds, half the server's
        // handshake time-out, so a failed answer is never outlived.
        ASSERT_EQ(client.peer.Connect("127.0.0.1", relay.Port(), nullptr, 0, &key, 0, 100, 50),
                  CONNECTION_ATTEMPT_STARTED)
            << c.name;
        ASSERT_TRUE(WaitFor([&] {
            return client.Seen(ID_CONNECTION_REQUEST_ACCEPTED) || client.Seen(ID_CONNECTION_ATTEMPT_FAILED);
        })) << c.name;
        // Proves that the repeated replies really occurred; without this check a run in which they
        // never piled up would pass without testing anything.
        EXPECT_EQ(relay.HeldReplies1Passed(), 3) << c.name;
        EXPECT_TRUE(client.Seen(ID_CONNECTION_REQUEST_ACCEPTED)) << c.name;
        EXPECT_FALSE(client.Seen(ID_CONNECTION_ATTEMPT_FAILED)) << c.name;
    }
}

TEST(SecureConnection, AClientThatAsksForSecurityDoesNotConnectToAPlainServer)
{
    KeyPair keys;
    Endpoint server(4);
    Endpoint client(1);
    ASSERT_TRUE(server.Ready() && client.Ready());
    PublicKey key = KnownKey(keys);
    ASSERT_TRUE(client.Connect(server.Port(), &key));
    // The client must give up rather than fall back to a plain link, though the server would
    // accept one.
    ASSERT_TRUE(client.Await(ID_OUR_SYSTEM_REQUIRES_SECURITY));
    EXPECT_FALSE(client.Seen(ID_CONNECTION_REQUEST_ACCEPTED));
}

TEST(SecureConnection, SecurityIsSwitchedOnOnlyWhileStoppedAndOnlyForAUsableKeyPair)
{
    KeyPair keys;
    RakPeer peer;
    const char offCurve[64] = {1};
    // A refused key pair must leave the peer without security, and ReceiveThreadsDecrypt shows
    // that; a usable pair switches it on even before Startup.
    EXPECT_FALSE(peer.InitializeSecurity(offCurve, keys.Private(), kChaChaVariant));
    EXPECT_FALSE(peer.ReceiveThreadsDecrypt());
    EXPECT_TRUE(peer.InitializeSecurity(keys.Public(), keys.Private(), kChaChaVariant));
    EXPECT_TRUE(peer.ReceiveThreadsDecrypt());
    SocketDescriptor descriptor(0, "127.0.0.1");
    ASSERT_EQ(peer.Startup(2, &descriptor, 1), RAKNET_STARTED);
    // The same keys that worked above are refused now, so only the running state can be the
    // reason. Security is switched off again after the shutdown.
    EXPECT_FALSE(peer.InitializeSecurity(keys.Public(), keys.Private(), kChaChaVariant));
    peer.Shutdown(0);
    peer.DisableSecurity();
    EXPECT_FALSE(peer.ReceiveThreadsDecrypt());
}

}  // namespace

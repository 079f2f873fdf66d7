// The transport as a client meets it: the echo server runs as its own process
// on 127.0.0.1, and a client written from the wire formats talks to it over
// real UDP from other loopback addresses. Every case runs against a plain
// server and against a secure one with each datagram cipher.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawTransportClient.h"

namespace {

using namespace wire;

// Starts a fresh echo server process for each case and checks the bytes it sends back to
// hand-driven clients on loopback addresses. A case first works with raw request and reply
// datagrams, or calls Connect and then exchanges numbered messages. The server is steered by the
// first payload byte, which asks it to echo or to close in one of two ways, and is observed twice:
// through the datagrams a client receives and through the lines the server prints. Arguments,
// expected sizes and the public key follow the protection of the run, so one test body serves all
// three modes.
constexpr std::uint8_t kEchoId = 134;
constexpr std::uint8_t kCloseSilentlyId = 135;
constexpr std::uint8_t kCloseWithNoticeId = 136;

// Echo protocol body: [134][reliability][channel][serial u32][filler].
Bytes EchoBody(std::uint8_t reliability, std::uint8_t channel, std::uint32_t serial, std::size_t filler = 0)
{
    // Three header bytes and a four-byte serial make seven bytes before the filler, so a filler of
    // 3000 gives a body of 3007 bytes. SerialOf depends on the serial starting at offset 3.
    Bytes body{kEchoId, reliability, channel};
    PutLE(body, serial, 4);
    // The filler steps by 7 and starts at the serial, cut to a byte: serial 77 gives 77, 84, 91
    // and so on. Blocks 1000 bytes apart differ by 88 (7000 modulo 256), so comparing whole
    // payloads also catches pieces joined in the wrong order.
    for (std::size_t i = 0; i < filler; ++i)
        body.push_back(static_cast<std::uint8_t>(i * 7 + serial));
    return body;
}

// Use it only on payloads laid out by EchoBody; a one-byte notice such as {21} has no serial to
// read.
std::uint32_t SerialOf(const Message& m) { return static_cast<std::uint32_t>(GetLE(m.payload, 3, 4)); }

std::string Text(const sockaddr_in& address)
{
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof(ip));
    return std::string(ip) + "|" + std::to_string(ntohs(address.sin_port));
}

// The refusals share this layout and differ in the id alone: 18 for a guid already in use, 20 for
// a full server, 23 for a ban and 26 for an address that connects again too soon or too often.
// With the 16-byte marker the guid lands at offset 17, as in both handshake replies.
Bytes Notice(std::uint8_t id, std::uint64_t serverGuid)
{
    Bytes out{id};
    PutMarker(out);
    PutLE(out, serverGuid, 8);
    return out;
}

// Asks once, without a retry, and returns 0 when the answer is not the size of a reply 1. Callers
// must therefore check for 0 before they build an expected notice from the result.
std::uint64_t ServerGuidOf(Client& client)
{
    client.SendRaw(Client::Request1(548));
    const Bytes reply = client.ReceiveRaw();
    return reply.size() == client.Reply1Bytes() ? GetLE(reply, 17, 8) : 0;
}

// Retries one request, a little apart, until an answer starts with wanted
// (other datagrams are passed over); empty when none does.
Bytes AskUntil(Client& client, const Bytes& request, std::uint8_t wanted)
{
    for (int i = 0; i < 100; ++i) {
        client.SendRaw(request);
        // Reads until nothing more comes before sending again, so a refusal still in flight does
        // not hide the wanted answer behind it. An empty result ends the inner loop, which also
        // means that answer[0] is never read from an empty datagram.
        for (Bytes answer = client.ReceiveRaw(50); !answer.empty(); answer = client.ReceiveRaw(50)) {
            if (answer[0] == wanted)
                return answer;
        }
    }
    return {};
}

enum class Protection { kPlain, kChaCha, kAes };

// Starts the echo server with the protection of the run; clients built with
// the server's key (empty on a plain server) connect the same way.
class SecurityModes : public ::testing::TestWithParam<Protection> {
protected:
    // Works on its own copy of the list and puts the mode flags behind the flags of the case. AES
    // needs both: kChaCha adds --secure, kAes adds --secure and --aes, kPlain adds nothing.
    std::vector<std::string> Args(std::vector<std::string> args) const
    {
        if (Secure())
            args.push_back("--secure");
        if (GetParam() == Protection::kAes)
            args.push_back("--aes");
        return args;
    }
    bool Secure() const { return GetParam() != Protection::kPlain; }
    // The value a secure server is expected to write at the end of reply 2; 0 stands for ChaCha. A
    // plain run also yields 0, but its reply has no such field, so compare it only when Secure()
    // holds.
    std::uint32_t Variant() const
    {
        return GetParam() == Protection::kAes ? cat::protocol::kAesHandshakeVariant : 0;
    }
};

// The fixtures add nothing to SecurityModes; they only group the cases into suites that can be
// filtered by name.
class TransportOffline : public SecurityModes {};
class TransportConnection : public SecurityModes {};
class TransportDisconnection : public SecurityModes {};
class TransportBans : public SecurityModes {};
class TransportLimits : public SecurityModes {};
class TransportHardening : public SecurityModes {};

// GoogleTest puts this text into the test name, so it has to be unique for each mode and made of
// letters and digits.
std::string ModeName(const ::testing::TestParamInfo<Protection>& info)
{
    switch (info.param) {
    case Protection::kPlain: return "Plain";
    case Protection::kChaCha: return "SecureChaCha";
    case Protection::kAes: return "SecureAes";
    }
    return "Unknown";
}

const auto kModes = ::testing::Values(Protection::kPlain, Protection::kChaCha, Protection::kAes);

}  // namespace

// A parameterized suite gets its runs from its own instantiation, so a new fixture needs a line
// here or its cases do not run in any mode.
INSTANTIATE_TEST_SUITE_P(Modes, TransportOffline, kModes, ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, TransportConnection, kModes, ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, TransportDisconnection, kModes, ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, TransportBans, kModes, ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, TransportLimits, kModes, ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, TransportHardening, kModes, ModeName);

TEST_P(TransportOffline, RequestOneIsAnsweredWithTheProbedSizeAndEverythingElseIsIgnored)
{
    EchoProcess server(Args({}));
    ASSERT_NE(server.Port(), 0);
    Client client("127.0.0.2", server.Address(), 1, server.PublicKey());

    // None of these may be answered; the reply to the request that follows
    // them is therefore the first datagram to come back.
    Bytes ping{1};
    PutLE(ping, 12345, 8);
    PutMarker(ping);
    PutLE(ping, 99, 8);
    Bytes pingOpen = ping;
    // Only the id differs from the ping above, so both kinds carry the same time, marker and guid.
    pingOpen[0] = 2;
    // A request shorter than the reply is not answered: on a secure server
    // the reply carries cookie and key and is 98 bytes long.
    const std::size_t replyBytes = client.Reply1Bytes();
    // The last entry is one byte below the limit, and the last probe below sits exactly on it:
    // with security 97 bytes must stay unanswered and 98 must be answered.
    const Bytes ignored[] = {ping, pingOpen, Client::Request1(1000, 8), Client::Request1(replyBytes - 1)};
    for (const Bytes& datagram : ignored)
        client.SendRaw(datagram);

    // The server reports the size of the whole packet, so each expected value is the request plus
    // 28 bytes of headers, 20 for IPv4 and 8 for UDP: 548 gives 576. An answer to an ignored
    // datagram would come first and break this match, as the 1000-byte one would report 1028 where
    // 576 is expected.
    const struct {
        std::size_t requestBytes;
        std::uint16_t mtu;
    } probes[] = {{548, 576}, {1172, 1200}, {1464, 1492}, {replyBytes, static_cast<std::uint16_t>(replyBytes + 28)}};
    std::uint64_t serverGuid = 0;
    // Counted from the end because the fields in front depend on the mode. With security it is 98
    // - 4 = 94, the byte right behind the key.
    const std::size_t tail = replyBytes - 4;  // MTU, then the minimum datagram length
    for (const auto& probe : probes) {
        client.SendRaw(Client::Request1(probe.requestBytes));
        const Bytes reply = client.ReceiveRaw();
        // Has to stop the test on a wrong size, since the checks below index into the reply; a
        // missing answer is empty and ends here too.
        ASSERT_EQ(reply.size(), replyBytes) << probe.requestBytes;
        EXPECT_EQ(reply[0], 6);
        EXPECT_TRUE(HasMarkerAt(reply, 1));
        // Zero means that no reply has been seen yet. The first reply sets the guid and the later
        // ones must repeat it.
        if (serverGuid == 0)
            serverGuid = GetLE(reply, 17, 8);
        EXPECT_EQ(GetLE(reply, 17, 8), serverGuid);
        EXPECT_EQ(reply[25], Secure() ? 1 : 0) << "a cookie exactly with security";
        if (Secure()) {
            // The cookie takes bytes 26 to 29, so the 64 bytes of the key start at 30.
            EXPECT_EQ(Bytes(reply.begin() + 30, reply.begin() + 94), server.PublicKey());
        }
        EXPECT_EQ(GetLE(reply, tail, 2), probe.mtu) << probe.requestBytes;
        EXPECT_EQ(GetLE(reply, tail + 2, 2), 0u) << "minimum datagram length";
    }
}

TEST_P(TransportOffline, RequestTwoAssignsOneRecordAndRefusesItsGuidElsewhere)
{
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 0x1122334455667788ull, server.PublicKey());
    const std::uint64_t serverGuid = ServerGuidOf(client);
    ASSERT_NE(serverGuid, 0u);

    client.SendRaw(client.Request2(1492));
    const Bytes reply = client.ReceiveRaw();
    // The part shared by both modes is built by hand: 1 id, 16 marker, 8 guid, 7 address, 2 MTU
    // and 1 security byte make the 35 bytes compared below. The address is the client's own, as
    // the server saw it.
    Bytes expected{8};
    PutMarker(expected);
    PutLE(expected, serverGuid, 8);
    PutAddress(expected, client.Local());
    PutLE(expected, 1492, 2);
    expected.push_back(Secure() ? 0x80 : 0);  // the single security bit and its padding
    ASSERT_EQ(reply.size(), client.Reply2Bytes());
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 35), expected);
    if (Secure()) {
        // The answer follows, then the handshake variant that picks the cipher.
        EXPECT_TRUE(client.Keyed()) << "the answer proves the server holds its key";
        // The variant sits at 163, which leaves 128 bytes for the answer behind the 35 fixed ones.
        EXPECT_EQ(GetLE(reply, 163, 4), Variant());
    }

    // A lost reply makes the client ask again: the same bytes, no second record.
    client.SendRaw(client.Request2(1492));
    // Comparing the whole datagram matters with security, where a newly made answer could have the
    // right size and still differ from the one the client already used.
    EXPECT_EQ(client.ReceiveRaw(), reply);

    // Same address and same guid, but a client of its own. The first client has gone no further
    // than reply 2, so a half-open record is already enough to reserve its guid.
    Client sameGuid("127.0.0.2", server.Address(), client.Guid(), server.PublicKey());
    sameGuid.SendRaw(sameGuid.Request2(1492));
    EXPECT_EQ(sameGuid.ReceiveRaw(), Notice(18, serverGuid));

    // Another address with another guid is still accepted, so the refusal above does not affect
    // other clients.
    Client other("127.0.0.3", server.Address(), 2, server.PublicKey());
    other.SendRaw(other.Request2(1492));
    const Bytes otherReply = other.ReceiveRaw();
    ASSERT_EQ(otherReply.size(), other.Reply2Bytes());
    EXPECT_EQ(otherReply[0], 8);
}

TEST_P(TransportConnection, TheHandshakeConnectsAndTheServerAnnouncesIt)
{
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 4242, server.PublicKey());
    ASSERT_TRUE(client.Connect());

    const Bytes& accepted = client.Acceptance();
    // The offsets below rely on this size: the id is at 0, the client's address at 1 to 7, the
    // slot at 8 and 9, and the echoed time at 80 to 87.
    ASSERT_EQ(accepted.size(), 96u);
    EXPECT_EQ(Bytes(accepted.begin() + 1, accepted.begin() + 8), AddressField(client.Local()));
    EXPECT_EQ(GetLE(accepted, 8, 2), 0u) << "first slot";
    EXPECT_EQ(GetLE(accepted, 80, 8), 1000u) << "our request time echoed";
    // The printed line ends in the guid in decimal, so it shows that the server tied the address
    // to the guid the client gave.
    EXPECT_EQ(server.WaitForLine("connected "), "connected " + Text(client.Local()) + " 4242");
}

TEST_P(TransportConnection, ReliableOrderedMessagesSurviveLossAndReordering)
{
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 7, server.PublicKey());
    ASSERT_TRUE(client.Connect());

    constexpr std::uint32_t kCount = 20;
    std::vector<std::uint32_t> lost;
    std::uint32_t late = 0;
    for (std::uint32_t serial = 0; serial < kCount; ++serial) {
        const bool drop = serial == 4 || serial == 12;
        // One message per datagram, so a withheld datagram stands for exactly one serial. The flag
        // holds the datagram back but still uses up its number: 4 and 12 stay away until they are
        // resent, while 9 is let go right after 10 and arrives swapped with it.
        const std::uint32_t number =
            client.SendDatagram({client.Next(kReliableOrdered, 3, EchoBody(kReliableOrdered, 3, serial))},
                                drop || serial == 9);
        if (drop)
            lost.push_back(number);
        if (serial == 9)
            late = number;
        if (serial == 10)
            client.Release(late);
    }
    // The gaps are reported lost; the sender repeats those messages.
    ASSERT_TRUE(client.PumpUntil([&] {
        return std::all_of(lost.begin(), lost.end(), [&](std::uint32_t n) { return Covers(client.Naks(), n); });
    }));
    for (std::uint32_t number : lost)
        client.Resend(number);

    ASSERT_TRUE(client.PumpUntil([&] { return client.UserMessages().size() >= kCount; }));
    std::vector<Message> echoes = client.UserMessages();
    // The wait accepts 20 or more, so this exact count is what fails if a repeated message is
    // echoed twice.
    ASSERT_EQ(echoes.size(), kCount);
    // Sorted by the index the server gave each echo, not by arrival. Serial i at place i then
    // means that the server received the messages in order, even though 4, 9 and 12 reached it
    // late.
    std::sort(echoes.begin(), echoes.end(),
              [](const Message& a, const Message& b) { return a.orderingIndex < b.orderingIndex; });
    for (std::uint32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(SerialOf(echoes[i]), i) << "the server handed them on in order";
        EXPECT_EQ(echoes[i].reliability, kReliableOrdered);
        EXPECT_EQ(echoes[i].channel, 3);
        // Compared with the first echo because the index the server starts from is not part of
        // what is tested; the indices only have to be free of gaps.
        EXPECT_EQ(echoes[i].orderingIndex, echoes[0].orderingIndex + i);
    }
}

TEST_P(TransportConnection, ManyConnectionsEachGetTheirEchoesInOrderWhateverThreadsServeThem)
{
    // 200 connections: with four threads allowed, their work is split over
    // three (64 connections each at least); with one, it all runs on one.
    // With send threads, short batches of datagrams leave from the threads
    // that made them and long ones from the send threads, each with cipher
    // instances of its own. Every tenth client asks to be closed with a
    // notice halfway, so that cycles with a close among the sends run too.
    const struct {
        const char* name;
        const char* shards;
        const char* sendThreads;
    } cases[] = {
        {"one update thread", "1", "0"},
        {"split over several threads", "4", "0"},
        {"split over several threads, with send threads", "4", "4"},
    };
    constexpr int kClients = 200;
    constexpr std::uint32_t kRounds = 6;
    constexpr std::uint32_t kCloseAfter = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EchoProcess server(
            Args({"--max-connections", "256", "--update-shards", c.shards, "--send-threads", c.sendThreads}));
        ASSERT_NE(server.Port(), 0);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kClients; ++i) {
            const std::string ip = "127.0.3." + std::to_string(i + 1);
            clients.push_back(std::make_unique<Client>(ip.c_str(), server.Address(), 500 + i, server.PublicKey()));
            ASSERT_TRUE(clients.back()->Connect()) << "client " << i;
        }
        // Picks clients 0, 10, 20 up to 190, twenty of the 200.
        const auto closes = [](int i) { return i % 10 == 0; };
        for (std::uint32_t round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kClients; ++i) {
                if (closes(i) && round > kCloseAfter)
                    continue;
                Client& client = *clients[static_cast<std::size_t>(i)];
                client.SendMessage(kReliableOrdered, 0, EchoBody(kReliableOrdered, 0, round, 40));
                client.SendMessage(kUnreliableSequenced, 1, EchoBody(kUnreliableSequenced, 1, round));
                // Sent on the same ordered channel behind the message of round 3, so the server
                // has to echo that message before it handles the close. These clients sit out
                // rounds 4 and 5.
                if (closes(i) && round == kCloseAfter)
                    client.SendMessage(kReliableOrdered, 0, Bytes{kCloseWithNoticeId, 0, 0});
            }
            // A loop of its own, so that all clients have sent before any is waited for and the
            // server has many connections with work at the same time.
            for (int i = 0; i < kClients; ++i) {
                if (closes(i) && round > kCloseAfter)
                    continue;
                Client& client = *clients[static_cast<std::size_t>(i)];
                ASSERT_TRUE(client.PumpUntil([&] {
                    const std::vector<Message> user = client.UserMessages();
                    // Counts the reliable echoes only, since sequenced ones may rightly be
                    // dropped. Rounds start at 0, so after round 3 more than 3 echoes, that is
                    // four, must be there.
                    return std::count_if(user.begin(), user.end(),
                                         [](const Message& m) { return m.reliability == kReliableOrdered; }) >
                           static_cast<long>(round);
                })) << "client " << i << " round " << round;
            }
        }
        for (int i = 0; i < kClients; ++i) {
            SCOPED_TRACE("client " + std::to_string(i));
            Client& client = *clients[static_cast<std::size_t>(i)];
            std::vector<Message> echoes;
            for (const Message& m : client.UserMessages()) {
                if (m.reliability == kReliableOrdered)
                    echoes.push_back(m);
            }
            // A closing client sent in rounds 0 to 3 and is owed 4 echoes; the others are owed 6.
            const std::uint32_t expected = closes(i) ? kCloseAfter + 1 : kRounds;
            ASSERT_EQ(echoes.size(), expected);
            std::sort(echoes.begin(), echoes.end(),
                      [](const Message& a, const Message& b) { return a.orderingIndex < b.orderingIndex; });
            for (std::uint32_t n = 0; n < expected; ++n) {
                EXPECT_EQ(SerialOf(echoes[n]), n) << "echoes leave in the order their messages came";
                EXPECT_EQ(echoes[n].orderingIndex, echoes[0].orderingIndex + n);
                EXPECT_EQ(echoes[n].payload, EchoBody(kReliableOrdered, 0, n, 40));
            }
            if (closes(i)) {
                // Looks through Received() for the one-byte notice, and pumps because the notice
                // may still be on its way when the last echo has been counted.
                EXPECT_TRUE(client.PumpUntil([&] {
                    return std::any_of(client.Received().begin(), client.Received().end(),
                                       [](const Message& m) { return m.payload == Bytes{21}; });
                })) << "the disconnection notice follows the echoes";
            }
        }
    }
}

TEST_P(TransportConnection, AnAnswerLeavesAheadOfTheAcknowledgementOfItsQuestion)
{
    // The echo and the acknowledgement of the message it answers leave in
    // one batch; the echo goes first, so the client is woken by what it
    // waits for. Every round, since each is a new batch.
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 15, server.PublicKey());
    ASSERT_TRUE(client.Connect());
    for (std::uint32_t serial = 0; serial < 5; ++serial) {
        SCOPED_TRACE("round " + std::to_string(serial));
        // Marks where this round begins, so that datagrams of earlier rounds are not taken for its
        // echo or its acknowledgement.
        const std::size_t before = client.RawDatagrams().size();
        const std::uint32_t number =
            client.SendDatagram({client.Next(kReliableOrdered, 0, EchoBody(kReliableOrdered, 0, serial))});
        // Both have to be in before the order is judged. The count of user messages grows by one
        // per round, so round 0 waits for the first echo and round 4 for the fifth.
        ASSERT_TRUE(client.PumpUntil(
            [&] { return Covers(client.Acks(), number) && client.UserMessages().size() > serial; }));
        // Positions are stored plus one, which keeps 0 free for not found. An echo at index 6 and
        // an acknowledgement at index 7 are kept as 7 and 8.
        std::size_t echoAt = 0;
        std::size_t ackAt = 0;
        for (std::size_t i = before; i < client.RawDatagrams().size(); ++i) {
            const Bytes& datagram = client.RawDatagrams()[i];
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
            // The top three bits tell the kinds apart: 0x80 alone is a datagram with messages,
            // 0x40 on top of it marks an acknowledgement and 0x20 a report of loss. The first
            // message datagram counts as the echo, and an acknowledgement counts only if its
            // ranges cover this question.
            if ((datagram[0] & 0xE0) == 0x80 && echoAt == 0)
                echoAt = i + 1;
            else if ((datagram[0] & 0x40) != 0 && ParseRanges(datagram, ranges) && Covers(ranges, number))
                ackAt = i + 1;
        }
        ASSERT_NE(echoAt, 0u);
        ASSERT_NE(ackAt, 0u);
        EXPECT_LT(echoAt, ackAt);
    }
}

TEST_P(TransportConnection, SplitMessagesAreJoinedAndSplitAgainOnTheWayBack)
{
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 8, server.PublicKey());
    ASSERT_TRUE(client.Connect());

    const Bytes body = EchoBody(kReliableOrdered, 1, 77, 3000);
    std::vector<Message> pieces = client.NextSplit(kReliableOrdered, 1, body, 1000);
    // The 3007 bytes are cut into three pieces of 1000 and one of 7.
    ASSERT_EQ(pieces.size(), 4u);
    // Sends the third piece first and the second last, so the server has to place pieces by their
    // index and can finish only with the final datagram.
    for (std::size_t i : {2u, 0u, 3u, 1u})
        client.SendDatagram({pieces[i]});

    ASSERT_TRUE(client.PumpUntil([&] { return !client.UserMessages().empty(); }));
    EXPECT_EQ(client.UserMessages()[0].payload, body);
    std::size_t piecesBack = 0;
    for (const Bytes& datagram : client.RawDatagrams()) {
        // Acknowledgements and loss reports hold ranges, not messages, and must not reach
        // ParseMessages.
        if ((datagram[0] & 0xE0) != 0x80)
            continue;
        for (const Message& m : ParseMessages(datagram))
            piecesBack += m.split ? 1 : 0;
    }
    // Two datagrams of 1492 bytes hold at most 2984 bytes even without headers, so the echo needs
    // three pieces or more. The exact number is left open because it depends on the overhead of
    // the mode.
    EXPECT_GE(piecesBack, 3u) << "3007 bytes do not fit one datagram of MTU 1492";
}

TEST_P(TransportConnection, AnUnreliableSequencedStreamDropsWhatArrivesLate)
{
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 9, server.PublicKey());
    ASSERT_TRUE(client.Connect());

    std::vector<Message> stream;
    // All messages are made before any is sent, so their sequence numbers follow the serials while
    // the sending order below does not.
    for (std::uint32_t serial = 0; serial < 5; ++serial)
        stream.push_back(client.Next(kUnreliableSequenced, 5, EchoBody(kUnreliableSequenced, 5, serial)));
    for (std::uint32_t serial : {0u, 1u, 3u, 2u, 4u})
        client.SendDatagram({stream[serial]});

    // Serial 4 is sent last, so its echo at the end tells that the server has dealt with the
    // others. Waiting for a count would not show whether serial 2 was dropped or is just late.
    ASSERT_TRUE(client.PumpUntil([&] {
        const auto user = client.UserMessages();
        return !user.empty() && SerialOf(user.back()) == 4;
    }));
    std::vector<std::uint32_t> serials;
    for (const Message& m : client.UserMessages()) {
        EXPECT_EQ(m.reliability, kUnreliableSequenced);
        EXPECT_EQ(m.channel, 5);
        serials.push_back(SerialOf(m));
    }
    // Serial 2 comes in after 3 and is older than what the channel has already delivered, so it
    // has no echo; 4 is newer and passes.
    EXPECT_EQ(serials, (std::vector<std::uint32_t>{0, 1, 3, 4}));
}

TEST_P(TransportConnection, AcknowledgementsAndNaksHaveTheirWireLayout)
{
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 10, server.PublicKey());
    ASSERT_TRUE(client.Connect());

    // Held back and never released, so its number is a gap that the next datagram reveals.
    const std::uint32_t missing = client.SendDatagram({client.Next(kReliable, 0, EchoBody(kReliable, 0, 1))}, true);
    const std::uint32_t arrived = client.SendDatagram({client.Next(kReliable, 0, EchoBody(kReliable, 0, 2))});
    ASSERT_TRUE(client.PumpUntil([&] { return Covers(client.Naks(), missing) && Covers(client.Acks(), arrived); }));
    EXPECT_FALSE(Covers(client.Acks(), missing));

    bool nakSeen = false;
    for (const Bytes& datagram : client.RawDatagrams()) {
        if (datagram[0] == 0xA0) {
            // One range: the count 1 in two bytes, a 1 marking a range of a single number, then
            // the number in three bytes, low byte first. Writing the number as one byte and two
            // zeros works because so few datagrams have been sent that it stays below 256.
            const Bytes expected{0xA0, 1, 0, 1, static_cast<std::uint8_t>(missing), 0, 0};
            EXPECT_EQ(datagram, expected);
            nakSeen = true;
        } else if ((datagram[0] & 0x40) != 0) {
            EXPECT_EQ(datagram[0], 0xC0) << "acknowledgements carry no congestion field";
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
            EXPECT_TRUE(ParseRanges(datagram, ranges));
        }
    }
    EXPECT_TRUE(nakSeen);

    // The message travels again under a new datagram number, so it is that number which gets
    // acknowledged. Exactly two echoes then show that each message was handed on once.
    const std::uint32_t again = client.Resend(missing);
    ASSERT_TRUE(client.PumpUntil([&] { return Covers(client.Acks(), again) && client.UserMessages().size() == 2; }));
}

TEST_P(TransportDisconnection, NoticesGoBothWaysAndASilentCloseFreesTheRecord)
{
    EchoProcess server(Args({}));
    {
        // The client says goodbye.
        Client client("127.0.0.2", server.Address(), 11, server.PublicKey());
        ASSERT_TRUE(client.Connect());
        // Takes the connection line before the goodbye, so the server is known to have announced
        // the client that it later reports as gone.
        ASSERT_FALSE(server.WaitForLine("connected ").empty());
        client.SendMessage(kReliableOrdered, 0, Bytes{21});
        // A close with a notice prints "disconnected", whichever side began it; a close without
        // one prints "lost", as in the last block. The three blocks share one server, so each uses
        // its own address and guid.
        EXPECT_EQ(server.WaitForLine("disconnected "), "disconnected " + Text(client.Local()));
    }
    {
        // The server says goodbye.
        Client client("127.0.0.3", server.Address(), 12, server.PublicKey());
        ASSERT_TRUE(client.Connect());
        client.SendMessage(kReliableOrdered, 0, Bytes{kCloseWithNoticeId, 0, 0});
        ASSERT_TRUE(client.PumpUntil([&] {
            return std::any_of(client.Received().begin(), client.Received().end(),
                               [](const Message& m) { return m.payload == Bytes{21}; });
        }));
        EXPECT_EQ(server.WaitForLine("disconnected "), "disconnected " + Text(client.Local()));
    }
    {
        // The server drops the client without a word: only the server's side
        // learns of it, and the address may start afresh.
        Client client("127.0.0.4", server.Address(), 13, server.PublicKey());
        ASSERT_TRUE(client.Connect());
        client.SendMessage(kReliableOrdered, 0, Bytes{kCloseSilentlyId, 0, 0});
        EXPECT_EQ(server.WaitForLine("lost "), "lost " + Text(client.Local()));
        // The request is repeated because the record may not be free at the first try. Success
        // means that the address and guid of the dropped client are accepted again.
        const Bytes reply = AskUntil(client, client.Request2(1492), 8);
        EXPECT_EQ(reply.size(), client.Reply2Bytes());
    }
}

TEST_P(TransportDisconnection, ASilentClientTimesOut)
{
    // The short timeout keeps the wait for the "lost" line brief. Nothing pumps the client after
    // Connect, so it has no chance to answer and keep the connection alive.
    EchoProcess server(Args({"--timeout-ms", "800"}));
    Client client("127.0.0.2", server.Address(), 14, server.PublicKey());
    ASSERT_TRUE(client.Connect());
    ASSERT_FALSE(server.WaitForLine("connected ").empty());
    // From now on the client neither sends nor acknowledges anything.
    EXPECT_EQ(server.WaitForLine("lost "), "lost " + Text(client.Local()));
}

TEST_P(TransportBans, WildcardsBanForeverAndTimedBansRunOut)
{
    EchoProcess server(Args({"--ban", "127.0.0.3*", "--ban", "127.0.0.4/1500"}));
    // An address that neither ban covers, needed to learn the server guid that the expected
    // notices carry.
    Client free("127.0.0.5", server.Address(), 1, server.PublicKey());
    const std::uint64_t serverGuid = ServerGuidOf(free);
    ASSERT_NE(serverGuid, 0u);

    Client wildcard("127.0.0.35", server.Address(), 2, server.PublicKey());
    wildcard.SendRaw(Client::Request1(548));
    EXPECT_EQ(wildcard.ReceiveRaw(), Notice(23, serverGuid));

    Client timed("127.0.0.4", server.Address(), 3, server.PublicKey());
    timed.SendRaw(Client::Request1(548));
    // Has to run while the timed ban still holds, so slow steps should not be put between the
    // server start and this check.
    EXPECT_EQ(timed.ReceiveRaw(), Notice(23, serverGuid));
    // Once the ban has run out the same request is answered.
    EXPECT_EQ(AskUntil(timed, Client::Request1(548), 6).size(), timed.Reply1Bytes());
}

TEST_P(TransportLimits, OneConnectionPerAddress)
{
    EchoProcess server(Args({"--one-per-ip"}));
    Client first("127.0.0.5", server.Address(), 1, server.PublicKey());
    ASSERT_TRUE(first.Connect());
    Client second("127.0.0.5", server.Address(), 2, server.PublicKey());
    second.SendRaw(second.Request2(1492));
    // Guid and client are new, so only the shared address can be the reason for the refusal. The
    // third client shows that another address is still let in.
    EXPECT_EQ(second.ReceiveRaw(), Notice(26, first.ServerGuid()));
    Client elsewhere("127.0.0.6", server.Address(), 3, server.PublicKey());
    elsewhere.SendRaw(elsewhere.Request2(1492));
    EXPECT_EQ(elsewhere.ReceiveRaw().size(), elsewhere.Reply2Bytes());
}

TEST_P(TransportLimits, ConnectionFrequencyPerAddress)
{
    EchoProcess server(Args({"--frequency-ms", "600"}));
    Client first("127.0.0.5", server.Address(), 1, server.PublicKey());
    ASSERT_TRUE(first.Connect());
    Client second("127.0.0.5", server.Address(), 2, server.PublicKey());
    second.SendRaw(second.Request2(1492));
    EXPECT_EQ(second.ReceiveRaw(), Notice(26, first.ServerGuid()));
    // After the interval the same address may connect again.
    EXPECT_EQ(AskUntil(second, second.Request2(1492), 8).size(), second.Reply2Bytes());
}

TEST_P(TransportLimits, IncomingConnectionCount)
{
    EchoProcess server(Args({"--max-incoming", "1"}));
    Client first("127.0.0.5", server.Address(), 1, server.PublicKey());
    ASSERT_TRUE(first.Connect());
    // Only completed connections take up the count.
    ASSERT_FALSE(server.WaitForLine("connected ").empty());
    Client second("127.0.0.6", server.Address(), 2, server.PublicKey());
    second.SendRaw(second.Request2(1492));
    // Neither the address nor the guid has been used before, so the refusal with id 20 comes from
    // the count alone.
    EXPECT_EQ(second.ReceiveRaw(), Notice(20, first.ServerGuid()));
}

TEST_P(TransportHardening, HalfOpenRecordsOfOneAddressAreCapped)
{
    EchoProcess server(Args({"--half-open-per-ip", "2"}));
    Client a("127.0.0.7", server.Address(), 1, server.PublicKey());
    Client b("127.0.0.7", server.Address(), 2, server.PublicKey());
    Client c("127.0.0.7", server.Address(), 3, server.PublicKey());
    // Both stop after reply 2 and so stay half-open, which fills the allowance of two for their
    // address.
    for (Client* client : {&a, &b}) {
        client->SendRaw(client->Request2(1492));
        EXPECT_EQ(client->ReceiveRaw().size(), client->Reply2Bytes());
    }
    // The third request 2 is dropped, so the reply to the request 1 behind
    // it comes back first.
    c.SendRaw(c.Request2(1492));
    c.SendRaw(Client::Request1(548));
    const Bytes first = c.ReceiveRaw();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], 6);

    // The cap counts per address, so a client from elsewhere still gets its reply 2.
    Client other("127.0.0.8", server.Address(), 4, server.PublicKey());
    other.SendRaw(other.Request2(1492));
    EXPECT_EQ(other.ReceiveRaw().size(), other.Reply2Bytes());
}

TEST_P(TransportHardening, AnUnverifiedSenderSkippingTheRequestIsBannedOnlyWhenItsAddressIsProven)
{
    EchoProcess server(Args({}));
    Client client("127.0.0.2", server.Address(), 5, server.PublicKey());
    client.SendRaw(client.Request2(1492));
    const Bytes reply = client.ReceiveRaw();
    ASSERT_EQ(reply.size(), client.Reply2Bytes());
    // A game message before the connection request: the record goes.
    client.SendMessage(kReliableOrdered, 0, EchoBody(kReliableOrdered, 0, 1));
    if (!Secure()) {
        // Nothing proved the address is the sender's, so it is not banned.
        EXPECT_EQ(AskUntil(client, client.Request2(1492), 8).size(), client.Reply2Bytes());
        // A banned address would get notice 23 to its request 1, so a reply 1 shows that there is
        // no ban. Banning here could shut out the real owner of an address that someone else had
        // merely written into a packet.
        EXPECT_EQ(AskUntil(client, Client::Request1(548), 6).size(), client.Reply1Bytes());
    } else {
        // The cookie came back from this address and the message passed the
        // keys agreed with it: the sender is who it claims, and is banned.
        ASSERT_TRUE(client.Keyed());
        // The expected notice takes the server guid from offset 17 of the earlier reply 2, and
        // AskUntil allows for the moment the ban needs to take effect.
        EXPECT_EQ(AskUntil(client, Client::Request1(548), 23), Notice(23, GetLE(reply, 17, 8)));
    }
}

// Clients from 64 addresses stop half-way through the handshake and keep
// their records; a player who joined before and a new client who comes
// after must both be served.
TEST_P(TransportHardening, AHalfOpenHandshakeFloodLocksOutNoNewClient)
{
    const struct {
        const char* name;
        std::vector<std::string> limits;
        bool sendConnectionRequest;
    } cases[] = {
        {"stopping after reply 2", {}, false},
        {"stopping after the connection request", {}, true},
        {"filling the whole table", {"--half-open", "64"}, false},
    };
    // Twice the 32 connections the server is started with, so the newcomer could not get in if
    // each unfinished handshake held a connection for good.
    constexpr int kFloodAddresses = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--max-connections", "32"};
        args.insert(args.end(), c.limits.begin(), c.limits.end());
        EchoProcess server(Args(args));
        ASSERT_NE(server.Port(), 0);

        Client player("127.0.0.2", server.Address(), 1, server.PublicKey());
        ASSERT_TRUE(player.Connect());
        ASSERT_EQ(server.WaitForLine("connected "), "connected " + Text(player.Local()) + " 1");

        // Keeps the clients alive to the end of the case, so their sockets stay open while the
        // newcomer connects. Holding them by pointer keeps the reference below valid when the
        // vector grows.
        std::vector<std::unique_ptr<Client>> flood;
        for (int i = 0; i < kFloodAddresses; ++i) {
            const std::string ip = "127.0.1." + std::to_string(i + 1);
            flood.push_back(std::make_unique<Client>(ip.c_str(), server.Address(), 100 + i, server.PublicKey()));
            Client& attacker = *flood.back();
            attacker.SendRaw(attacker.Request2(1492));
            // Each address opens a single handshake, so the cap per address does not apply and
            // every one of the 64 must get its reply 2.
            ASSERT_EQ(attacker.ReceiveRaw().size(), attacker.Reply2Bytes()) << "handshake " << i << " refused";
            if (c.sendConnectionRequest) {
                attacker.SendConnectionRequest();
                // The acceptance (never acknowledged or answered).
                ASSERT_FALSE(attacker.ReceiveRaw().empty()) << "connection request " << i << " unanswered";
            }
        }

        Client newcomer("127.0.2.1", server.Address(), 2, server.PublicKey());
        ASSERT_TRUE(newcomer.Connect());
        EXPECT_EQ(server.WaitForLine("connected "), "connected " + Text(newcomer.Local()) + " 2");

        // The player who joined before the flood still has the connection.
        const Bytes body = EchoBody(kReliableOrdered, 0, 7);
        // The player has sent no message since joining, so an echo now shows that its record
        // outlasted the flood and still carries traffic both ways.
        player.SendMessage(kReliableOrdered, 0, body);
        ASSERT_TRUE(player.PumpUntil([&] { return !player.UserMessages().empty(); }));
        EXPECT_EQ(player.UserMessages()[0].payload, body);
    }
}

// Writes the seed corpora of the fuzz targets into <folder>/<target>/: a few
// valid inputs per target, made with the same builders the tests use (a real
// reliability layer's datagrams, the raw test client's handshake messages, a
// real session's datagrams, the map file format), so each fuzzer starts
// inside its format.
//
//   build-fuzz/fuzz/make_seeds fuzz/corpus

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <elf.h>
#include <unistd.h>

#include "PackageCacheInput.h"
#include "PeerPrograms.h"
#include "ReliabilityPrograms.h"
#include "libraries/raknet/RawTransportClient.h"
#include "libraries/raknet/ReliabilityTestSupport.h"
#include "raknet/BitStream.h"
#include "raknet/RakString.h"
#include "raknet/StringCompressor.h"
#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/EasyHandshake.h"
#include "server/ServerConfig.h"
#include "server/resources/FastbootCache.h"
#include "server/resources/ResourceTransfer.h"
#include "server/resources/SyntheticArchive.h"
#include "tools/bot/Messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Set once by main before any seed function runs. Save reads it at each call, so a relative path
// is resolved against the working directory of that moment.
std::filesystem::path g_root;

// Creates the target's folder on first use and truncates a seed of the same name, so a second run
// replaces its own files and leaves others in the folder alone. The temporary stream closes at the
// end of the statement, so the file is written out before the call returns.
void Save(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const auto folder = g_root / target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores the characters as they are, with no length and no terminating zero, for targets whose
// whole input is text.
void Save(const std::string& target, const std::string& name, std::string_view text)
{
    Save(target, name, Bytes(text.begin(), text.end()));
}

// Low byte first: 300 becomes 0x2C 0x01. Just the low 16 bits of v are kept, so a block measured
// with this prefix must stay below 65536 bytes.
void PutU16(Bytes& out, std::size_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// ---- bit streams: a written message and the reads that take it apart ----
void BitStreamSeeds()
{
    // The values are written in the order in which the read program further down takes them. A
    // value added here needs its read at the same place there, or the reads after it start at the
    // wrong bit.
    RakNet::BitStream s;
    s.Write(std::uint8_t{0xD2});
    s.Write(std::uint16_t{0x0102});
    s.WriteCompressed(std::uint32_t{77});
    s.Write(true);
    s.WriteFloat16(12.5f, -1000.0f, 1000.0f);
    s.Write(std::uint32_t{0xDEADBEEF});
    RakNet::RakString::Serialize("player", &s);
    s.Write(RakNet::SystemAddress("127.0.0.1", 22005));
    s.Write(RakNet::RakNetGUID(0x1122334455667788ull));
    s.WriteCompressed(std::int64_t{-5});
    Bytes input;
    // The input begins with the stream's size in bytes, a partly used last byte counted as a whole
    // one. The target needs it to tell where the stream stops and the read operations start.
    PutU16(input, s.GetNumberOfBytesUsed());
    input.insert(input.end(), s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
    // u8 (typed 0), u16 (typed 1), compressed u32 (op 9), bit, float16,
    // u32, RakString (op 17 with room), address (typed 8), GUID (typed 9),
    // compressed i64 (typed 11), then the position.
    const Bytes program = {11, 0, 11, 1, 9, 3, 1, 2, 10, 11, 2, 17, 200, 11, 8, 11, 9, 11, 11, 19};
    // The stream comes first and the operations fill the rest of the input, so the program needs
    // no length of its own.
    Bytes a = input;
    a.insert(a.end(), program.begin(), program.end());
    Save("bitstream", "message", a);
    // The same bytes read as raw bit runs, aligned blocks and a copy into
    // another stream.
    Bytes b = input;
    const Bytes raw = {0, 13, 0, 1, 1, 5, 0, 3, 4, 0, 14, 4, 16, 0, 15, 0, 0, 16, 64, 0, 19};
    b.insert(b.end(), raw.begin(), raw.end());
    Save("bitstream", "raw-reads", b);
    // A length-prefixed block and an aligned var read past the end.
    RakNet::BitStream t;
    // Six bytes under a limit of 16, stored with their length in front, then four bytes as one
    // aligned 32-bit value. The block's reader has to find the length before the text.
    t.WriteAlignedBytesSafe("abcdef", 6, 16);
    t.WriteAlignedVar32("wxyz");
    Bytes c;
    PutU16(c, t.GetNumberOfBytesUsed());
    c.insert(c.end(), t.GetData(), t.GetData() + t.GetNumberOfBytesUsed());
    const Bytes safe = {4, 16, 0, 8, 8, 5, 32, 0, 18};
    c.insert(c.end(), safe.begin(), safe.end());
    Save("bitstream", "aligned-blocks", c);
}

// ---- reliability: what a real sending layer puts on the wire ----
std::vector<reltest::Bytes> SenderDatagrams(const std::vector<std::pair<PacketReliability, std::size_t>>& messages,
                                            std::uint8_t channel = 0)
{
    // Queues the messages first and then lets the sender run, returning its datagrams in the order
    // they were sent. The sender gets nothing back, so what it emits depends on the messages and
    // the clock alone.
    reltest::Endpoint sender;
    for (const auto& [reliability, bytes] : messages)
        sender.Send(reltest::Pattern(bytes), reliability, HIGH_PRIORITY, channel);
    std::vector<reltest::Bytes> datagrams;
    // One update need not send everything, so the clock is moved on 20 times, from kStart + 10'000
    // to kStart + 200'000, and the output of each step is appended.
    for (int i = 1; i <= 20; ++i) {
        auto sent = sender.Update(reltest::Endpoint::kStart + i * 10'000);
        datagrams.insert(datagrams.end(), sent.begin(), sent.end());
    }
    return datagrams;
}

// Each block builds one program: datagrams or sends, time steps between them, a final Drain, then
// Bytes for the file. Bytes is taken last because it holds what was recorded up to then.
void ReliabilitySeeds()
{
    {
        fuzz::ReliabilityProgram p(false);
        for (const auto& d : SenderDatagrams({{RELIABLE_ORDERED, 40}, {UNRELIABLE, 20}, {RELIABLE, 10},
                                              {UNRELIABLE_SEQUENCED, 8}, {RELIABLE_SEQUENCED, 12}}))
            p.Datagram(d).Time(10);
        p.Drain();
        Save("reliability", "mixed-messages", p.Bytes());
    }
    {
        // A message split over several datagrams, the pieces in reverse.
        auto datagrams = SenderDatagrams({{RELIABLE_ORDERED, 5000}});
        // The pieces are delivered from last to first with time passing between them, so the
        // receiver has to hold the later ones until the first arrives.
        fuzz::ReliabilityProgram p(false);
        for (auto it = datagrams.rbegin(); it != datagrams.rend(); ++it)
            p.Datagram(*it).Time(5);
        p.Drain();
        Save("reliability", "split-reversed", p.Bytes());
    }
    {
        // Ordered messages out of order on two channels, and a duplicate.
        auto first = SenderDatagrams({{RELIABLE_ORDERED, 30}, {RELIABLE_ORDERED, 30}, {RELIABLE_ORDERED, 30}}, 3);
        fuzz::ReliabilityProgram p(true);
        // No time passes between these datagrams, so they all arrive at one moment, the newest
        // first.
        for (auto it = first.rbegin(); it != first.rend(); ++it)
            p.Datagram(*it);
        // The reversed loop ended with the first datagram, so this delivers the same one twice in
        // a row. The check is needed because front() on an empty vector is undefined.
        if (!first.empty())
            p.Datagram(first.front());
        p.Time(100).Drain();
        Save("reliability", "ordering-heap", p.Bytes());
    }
    {
        // Our own messages, then ACKs and NAKs for them with ranges.
        fuzz::ReliabilityProgram p(false);
        // Two messages go out and time passes twice, so that there is something on the wire for
        // the acknowledgements below to name.
        p.Send(RELIABLE, 100, 0).Send(RELIABLE_ORDERED_WITH_ACK_RECEIPT, 300, 1).Time(10).Time(10);
        p.Datagram(reltest::AckDatagram({{0, 0}}));
        p.Datagram(reltest::NakDatagram({{1, 3}}));
        p.Time(1000);
        // These ranges overlap what was acknowledged before (0 again), hold a single number (7 to
        // 7) and run on to 200, far beyond what two messages need.
        p.Datagram(reltest::AckDatagram({{0, 5}, {7, 7}, {9, 200}}));
        p.Time(100).Drain();
        Save("reliability", "acks-and-naks", p.Bytes());
    }
    {
        // Messages built straight from the header fields, split pieces with
        // a gap, and a time-out of the connection.
        fuzz::ReliabilityProgram p(false);
        // One message description is reused for both pieces; the loop changes just the two numbers
        // that differ.
        reltest::MessageSpec piece{RELIABLE, reltest::Pattern(50)};
        piece.split = true;
        // Three pieces are announced but the loop sends indexes 0 and 2. Piece 1 never comes, so
        // the message cannot be completed. The reliable numbers and datagram numbers skip 1 in the
        // same way.
        piece.splitCount = 3;
        piece.splitId = 7;
        for (std::uint32_t i : {0u, 2u}) {
            piece.reliableNumber = i;
            piece.splitIndex = i;
            p.Datagram(reltest::DataDatagram(i, reltest::EncodeMessage(piece)));
        }
        p.Time(30000).Time(30000).Drain();
        Save("reliability", "split-gap-timeout", p.Bytes());
    }
}

// ---- the peer: the raw test client's handshake messages ----
Bytes ConnectedDatagram(std::uint32_t number, const wire::Message& m)
{
    // Builds a datagram with a single message: one leading byte, the datagram number in three
    // bytes, low byte first, then the message. Three bytes hold numbers up to 16777215.
    Bytes out{0x84};
    wire::PutLE(out, number, 3);
    wire::PutMessage(out, m);
    return out;
}

// Each block records what one or more senders put on the wire. The program's argument picks the
// peer: 0 the plain one, 1 the secure one, 2 the secure one with AES.
void PeerSeeds()
{
    const sockaddr_in server = wire::Loopback("127.0.0.1", 22005);
    // The GUID is fixed, so the second request and the connection request below speak for the same
    // client.
    wire::Client plain("127.0.0.1", server, 0x0102030405060708ull);
    {
        // Request 1, request 2, the connection request, a ping, the end.
        fuzz::PeerProgram p(0);
        // The two offline requests must come before the connected datagrams, which mean something
        // to the server only once the connection has been opened.
        p.Datagram(0, wire::Client::Request1(1464));
        p.Datagram(0, plain.Request2(1492));
        // The request is the id byte 9, the GUID in eight bytes, the value 1000 in eight more and
        // a closing zero byte: 18 bytes in all.
        Bytes request{9};
        wire::PutLE(request, plain.Guid(), 8);
        wire::PutLE(request, 1000, 8);
        request.push_back(0);
        wire::Message m = plain.Next(wire::kReliable, 0, request);
        p.Datagram(0, ConnectedDatagram(0, m));
        Bytes ping{0};
        wire::PutLE(ping, 2000, 8);
        // Datagram numbers are given by hand and go up by one in sending order: 0 for the request,
        // 1 for this ping, 2 for the closing message.
        p.Datagram(0, ConnectedDatagram(1, plain.Next(wire::kUnreliable, 0, ping)));
        p.Time(100);
        p.Datagram(0, ConnectedDatagram(2, plain.Next(wire::kReliableOrdered, 0, {21})));
        Save("peer_offline", "plain-handshake", p.Bytes());
    }
    {
        // Offline pings and out-of-band data from two senders.
        fuzz::PeerProgram p(0);
        Bytes ping{1};
        wire::PutLE(ping, 1234, 8);
        wire::PutMarker(ping);
        wire::PutLE(ping, 99, 8);
        p.Datagram(1, ping);
        // Only the id byte changes; the second sender's message has the same body as the first
        // one's.
        ping[0] = 2;
        p.Datagram(2, ping);
        Bytes request = wire::Client::Request1(576, 5);  // an old protocol version
        p.Datagram(3, request);
        Save("peer_offline", "pings-and-old-version", p.Bytes());
    }
    {
        // A pong from the address the plain server pinged, with a response,
        // and one cut before its marker ends.
        fuzz::PeerProgram p(0);
        Bytes pong{28};
        wire::PutLE(pong, 1234, 8);
        wire::PutLE(pong, 77, 8);
        wire::PutMarker(pong);
        for (char c : std::string("players: 3/100"))
            pong.push_back(static_cast<std::uint8_t>(c));
        p.Datagram(0, pong);
        // The id and two eight-byte values take 17 bytes, so a length of 30 keeps 13 of the
        // marker's 16 bytes and drops the response text as well.
        pong.resize(30);
        p.Datagram(0, pong);
        Save("peer_offline", "pong-of-a-ping", p.Bytes());
    }
    // Both variants send the same sequence of messages; the number picks the peer that receives it
    // and the name of the seed.
    for (std::uint8_t variant : {1, 2}) {
        // Secure: request 1 for the cookie, request 2 with it and a real
        // challenge, then (encrypted with keys the fuzzer cannot know) data.
        cat::ServerEasyHandshake keys;
        // A new key pair is made for each variant, so these seeds differ in content from one run
        // to the next.
        std::uint8_t publicKey[64], privateKey[32];
        keys.GenerateServerKey(publicKey, privateKey);
        wire::Client secure("127.0.0.1", server, 0x1111, Bytes(publicKey, publicKey + 64));
        fuzz::PeerProgram p(variant);
        p.Datagram(0, wire::Client::Request1(548));
        // The cookie starts at offset 17, after the id byte and the 16-byte marker. The target
        // fills it in, so a field added before it would move the place that has to be filled.
        Bytes request2{7};
        wire::PutMarker(request2);
        wire::PutLE(request2, 0, 4);  // the target puts the real cookie here
        request2.push_back(1);
        std::uint8_t challenge[64];
        cat::ClientEasyHandshake client;
        // The client needs the server's public key before it can make a challenge for it.
        client.Initialize(publicKey);
        client.GenerateChallenge(challenge);
        request2.insert(request2.end(), challenge, challenge + 64);
        wire::PutAddress(request2, server);
        wire::PutLE(request2, 1492, 2);
        wire::PutLE(request2, secure.Guid(), 8);
        // Other calls pass the number of a sender here; this constant marks the datagram as the
        // one that needs the cookie.
        p.Datagram(fuzz::kPeerUseCookie, request2);
        // Starts with the same byte as ConnectedDatagram, so it looks like connected traffic, but
        // its 40 equal bytes were not encrypted with any session's keys.
        p.Datagram(0, Bytes(40, 0x84));
        Save("peer_offline", variant == 1 ? "secure-handshake" : "secure-aes-handshake", p.Bytes());
    }
    // The value kind has three uses: it picks the plain or the secure peer, it is the byte in
    // reply 1 that tells whether a cookie and key follow, and it chooses the seed's name.
    for (std::uint8_t kind : {0, 1}) {
        // The answers of a server the peer is connecting to: reply 1 (with a
        // cookie and a key on the secure peer, which takes any key), reply 2,
        // then the peer's connection request goes out and time passes.
        fuzz::PeerProgram p(kind);
        Bytes reply1{6};
        wire::PutMarker(reply1);
        wire::PutLE(reply1, 0x2222, 8);
        reply1.push_back(kind);
        // The cookie and key stand between the flag byte and the last four bytes, and are present
        // only when the flag is not zero. The flag and this block must agree, or the fields after
        // them are read at the wrong place.
        if (kind != 0) {
            cat::ServerEasyHandshake keys;
            std::uint8_t publicKey[64], privateKey[32];
            // Just the public half goes into the reply. The private key is dropped, so nothing
            // here could complete the exchange.
            keys.GenerateServerKey(publicKey, privateKey);
            wire::PutLE(reply1, 0x01020304, 4);
            reply1.insert(reply1.end(), publicKey, publicKey + 64);
        }
        wire::PutLE(reply1, 1492, 2);
        wire::PutLE(reply1, 0, 2);
        p.Datagram(fuzz::kPeerConnectTarget, reply1);
        Bytes reply2{8};
        wire::PutMarker(reply2);
        wire::PutLE(reply2, 0x2222, 8);
        wire::PutAddress(reply2, server);
        wire::PutLE(reply2, 1492, 2);
        reply2.push_back(kind != 0 ? 0x80 : 0);
        // The plain reply ends with the byte above. The secure one goes on with 128 bytes in the
        // answer's place and four more zero bytes.
        if (kind != 0) {
            reply2.resize(reply2.size() + 128, 0);  // an answer the peer's challenge refuses
            wire::PutLE(reply2, 0, 4);
        }
        p.Datagram(fuzz::kPeerConnectTarget, reply2);
        p.Time(600);
        Save("peer_offline", kind != 0 ? "secure-server-answers" : "server-answers", p.Bytes());
    }
}

// ---- the crypto kit: a real challenge, a real session's datagrams ----
void HandshakeSeeds()
{
    // The seeds follow the program format of the secure handshake target: a kind byte, then that
    // operation's bytes. Making the key pair is enough for the client's challenge; the server
    // itself is initialized further down, before it has to answer.
    cat::ServerEasyHandshake server;
    std::uint8_t publicKey[64], privateKey[32];
    server.GenerateServerKey(publicKey, privateKey);
    cat::ClientEasyHandshake client;
    client.Initialize(publicKey);
    std::uint8_t challenge[64];
    client.GenerateChallenge(challenge);
    // Kind 0, then the 64 challenge bytes. The target's server has a key pair of its own, so this
    // challenge has the right size and structure but was made for another key.
    Bytes a{0};
    a.insert(a.end(), challenge, challenge + 64);
    Save("secure_handshake", "challenge", a);

    // Must come before ProcessChallenge, which answers with these keys.
    server.Initialize(publicKey, privateKey);
    std::uint8_t answer[128];
    cat::AuthenticatedEncryption serverSide;
    server.ProcessChallenge(challenge, answer, &serverSide);
    // Kind 1. The target's client sends a fresh challenge each time, so this answer belongs to
    // another exchange.
    Bytes b{1};
    b.insert(b.end(), answer, answer + 128);
    Save("secure_handshake", "answer", b);

    // Real datagrams both ways on both paths, untouched and tampered.
    Bytes c;
    // Bit 0 picks the path (1 is AES), bit 1 the sender (set for the server), and the rest the
    // cipher slot. 0 to 3 cover both paths in both directions; 7 is the server sending on the AES
    // path with slot number 1 before the target's modulo.
    for (std::uint8_t how : {0, 1, 2, 3, 7}) {
        c.insert(c.end(), {5, how});
        // The payload length. One round takes six bytes: 5, how, 100, 0, 0, 0.
        PutU16(c, 100);
        c.insert(c.end(), {0, 0});  // no changes, no cut
    }
    // Client to server on the AES path with 60 bytes of payload and two changes: byte 5 is xored
    // with 0xFF and byte 70, modulo the datagram's size, with 1. The last zero means no cut. The
    // receiver has to refuse the result.
    c.insert(c.end(), {5, 1, 60, 0, 2, 5, 0, 0xFF, 70, 0, 1, 0});
    // Kind 3, the connection proof. The target takes 1 + 31 % 64 = 32 bytes, which is the number
    // appended next.
    c.insert(c.end(), {3, 31});
    c.insert(c.end(), 32, 0xAB);
    Save("secure_handshake", "session-datagrams", c);

    // Kind 4 with how = 1: the server's AES side and slot 0. The datagram is 30 equal bytes behind
    // their length.
    Bytes d{4, 1};
    PutU16(d, 30);
    d.insert(d.end(), 30, 0x42);
    // Kind 2 reads 128 bytes of answer and then 160 of proof. Both must be there in full, since
    // Fill pads short input with zeros.
    d.insert(d.end(), {2});
    d.insert(d.end(), answer, answer + 128);
    d.insert(d.end(), 160, 0x01);
    Save("secure_handshake", "random-datagram-and-identity", d);
}

// ---- configuration and map files ----
void ConfigSeeds()
{
    // A flag byte, the main document with its length in front, then the second document. The
    // second one runs to the end of the input and needs no length.
    auto config = [](bool withOverride, std::string_view main, std::string_view extra) {
        Bytes out{static_cast<std::uint8_t>(withOverride)};
        PutU16(out, main.size());
        out.insert(out.end(), main.begin(), main.end());
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    Save("config", "default", config(false, qor::kDefaultConfigDocument, ""));
    // Three zero bytes: no override, a main document of length 0 and nothing after it.
    Save("config", "empty-is-default", config(false, "", ""));
    Save("config", "full-with-override",
         config(true,
                R"({"maxplayers": 1000, "name": "n", "gamemode": "g", "stream-distance": 500.0, "announce": true,
"port": 22005, "bind": "127.0.0.1", "url": "u", "language": "en", "max-streamed-players": 200,
"stream-rate": 50, "sync-rate": 30, "enable-nodejs": false, "csharp": "enabled", "voice-chat": true,
"voice-chat-sample-rate": 24000, "network-timeout": 30000, "net-recv-threads": 2, "broadcast-threads": 4,
"max-packets-per-second": 100, "min-packet-length": 1, "http-threads": 8, "resources-compression-level": 3,
"trigger-compression-dictionary": true, "node-commandline-flags": "--max-old-space-size=512",
"connection-frequency-limit": 1000, "one-connection-per-ip": true, "allow-cef-debugging": false})",
                R"({"fastdl-host": "http://127.0.0.1:8080/"})"));
    // The JSON itself is well formed; only the kinds of the values are odd: text for the port, a
    // list for the player count and a number for the name.
    Save("config", "wrong-types", config(false, R"({"port": "22005", "maxplayers": [1], "name": 5})", ""));
}

// The map document is the whole input, with no byte in front.
void MapSeeds()
{
    // Numbers are written as JSON strings, as the map format has them. The extra text goes right
    // after the last member, so it has to bring its own leading comma.
    auto entry = [](const std::string& type, const std::string& hash, const std::string& extra = "") {
        return R"({"Type": ")" + type + R"(", "Hash": ")" + hash +
               R"(", "Position": {"X": "1.5", "Y": "-2", "Z": "3"}, "Rotation": {"X": "10", "Y": "20", "Z": "30"})" +
               extra + "}";
    };
    // The entries are placed as given, so the caller decides whether MapObject is a list, an
    // object or a single entry.
    auto map = [](const std::string& entries) { return R"({"Map": {"Objects": {"MapObject": )" + entries + "}}}"; };
    Save("map_file", "every-kind",
         map("[" + entry("Vehicle", "418536135") + ", " + entry("Prop", "-1") + ", " +
             entry("Pickup", "1295434569", R"(, "Amount": "30")") + "]"));
    // Here the entries are members of an object instead of a list, and the second hash has blanks
    // before its digits and letters after them.
    Save("map_file", "object-of-entries",
         map(R"({"a": )" + entry("Prop", "12") + R"(, "b": )" + entry("Vehicle", "  77xyz") + "}"));
    // 99999999999 is well formed but does not fit in 32 bits, whose largest unsigned value is
    // 4294967295.
    Save("map_file", "bad-number", map("[" + entry("Prop", "99999999999") + "]"));
}

// Texts carry no length or terminator: the target reads up to the first zero byte or the end of
// the input.
void TextSeeds()
{
    auto text = [](std::uint8_t reader, std::string_view t) {
        Bytes out{reader};
        out.insert(out.end(), t.begin(), t.end());
        return out;
    };
    Save("text", "address", text(0, "|127.0.0.1|22005"));
    Save("text", "address-colon", text(0, ":10.1.2.3:80"));
    // The one host name the target does not skip, because it needs no name lookup.
    Save("text", "localhost", text(0, "|localhost:1234"));
    // This is 2^64 - 2, one below the largest 64-bit value, so the digits use the full width
    // without overflowing.
    Save("text", "guid", text(1, "18446744073709551614"));
    Save("text", "ban-mask", text(2 | (8 << 3), "192.168.*\n192.168.4.20"));
    // The text before the line break is the pattern, the text after it the address to match.
    Save("text", "wildcard", text(3, "10.*\n10.0.0.1"));
    // The shared compressor exists only while it is referenced, so this has to come before
    // Instance(). The reference is given back at the end, after the encoded bytes have been copied
    // out.
    RakNet::StringCompressor::AddReference();
    RakNet::BitStream s;
    RakNet::StringCompressor::Instance()->EncodeString("Hello, player 42!", 64, &s);
    Bytes compressed{4 | (1 << 3)};
    compressed.insert(compressed.end(), s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
    Save("text", "compressed-string", compressed);
    RakNet::StringCompressor::RemoveReference();
}


// ---- game messages and the receive dispatch, encoded by the protocol test client ----

// One step of the client message program: sender slot, message id, payload.
void PutMessageStep(Bytes& out, std::uint8_t sender, const Bytes& packet)
{
    // The packet's first byte is not stored. Bytes 1 and 2 are its id, and the payload starts at
    // byte 3.
    out.push_back(sender);
    out.push_back(0xF0);  // the id follows
    out.push_back(packet[1]);
    out.push_back(packet[2]);
    // A packet of exactly three bytes gives length 0. Fewer would make the subtraction wrap
    // around, which is why the caller leaves out empty packets.
    PutU16(out, packet.size() - 3);
    out.insert(out.end(), packet.begin() + 3, packet.end());
}

// Returns pairs of seed name and encoded packet. The first pair is an empty placeholder that
// ClientMessageSeeds fills with the whole session, so it has to stay in front.
std::vector<std::pair<std::string, Bytes>> ClientMessages()
{
    using zavo_bot::Arg;
    zavo_bot::ConnectionRequest request;
    request.socialClubName = "seed";
    zavo_bot::Join join;
    join.name = "Seed";
    // One argument list serves several messages. The boolean holds 2, neither of the usual values,
    // and the seed event-short-count sends the first two arguments with a count of 3.
    const Arg args[] = {Arg::Int32(-5), Arg::String("abc"), Arg::Boolean(2), Arg::Float(1.5f), Arg::Vector(1, 2, 3),
                        Arg::Entity(1, 0), Arg::Entity(0, 3), Arg::Binary("bin"), Arg::Null(), Arg::Int64(7),
                        Arg::Object("{\"a\":1}")};
    const std::uint16_t ids[] = {0, 1, 2, 3};
    const std::uint8_t relayed[] = {1, 2, 3};
    return {
        {"connect-and-join", [] { return Bytes{}; }()},
        {"request", zavo_bot::EncodeConnectionRequest(request)},
        {"join", zavo_bot::EncodeJoin(join)},
        {"chat", zavo_bot::EncodeChat(u"hello \u00e9")},
        {"command", zavo_bot::EncodeCommand(u"/give 5")},
        {"event", zavo_bot::EncodeRemoteEvent(0x1234, args)},
        {"event-short-count", zavo_bot::EncodeRemoteEvent(0x1234, std::span(args, 2), 3)},
        {"procedure", zavo_bot::EncodeCallProcedure(0x99, 7, args)},
        {"procedure-result", zavo_bot::EncodeProcedureResult(7, 2, Arg::String("ok"))},
        {"death", zavo_bot::EncodeDeath(0x8, std::uint16_t{1})},
        {"vehicle-destroyed", zavo_bot::EncodeVehicleDestroyed(0, 3, std::nullopt)},
        {"checkpoint", zavo_bot::EncodeCheckpointEvent(0, true)},
        {"colshape", zavo_bot::EncodeColshapeEvent(0, false)},
        {"spawned", zavo_bot::EncodeSpawned()},
        {"ready", zavo_bot::EncodeReady()},
        {"pair-flag", zavo_bot::EncodePairFlag(2, true)},
        {"byte-report", zavo_bot::EncodeByteReport(9)},
        {"entity-control", zavo_bot::EncodeEntityControl(1, 0, true)},
        {"quit", zavo_bot::EncodeQuit()},
        {"peer-relay", zavo_bot::EncodePeerRelay(ids, relayed)},
    };
}

// Writes one seed with the whole conversation and one for each single message, so both long runs
// and separate handlers have a start.
void ClientMessageSeeds()
{
    auto messages = ClientMessages();
    // A connection that asks, joins, then talks (slot 4 has no player yet).
    Bytes session;
    for (const auto& [name, packet] : messages) {
        // The placeholder is still empty here and has no id bytes to copy.
        if (packet.empty()) continue;
        PutMessageStep(session, name == "request" || name == "join" ? 4 : 1, packet);
    }
    // Stored after the loop has gone through the list, so the session does not contain itself.
    messages.front().second = session;
    for (const auto& [name, packet] : messages) {
        // The session already consists of finished steps. Wrapping it in another step would turn
        // it into the payload of one message.
        if (name == "connect-and-join") {
            Save("client_messages", name, packet);
            continue;
        }
        Bytes one;
        PutMessageStep(one, name == "request" || name == "join" ? 4 : 1, packet);
        Save("client_messages", name, one);
    }
}

void DispatchSeeds()
{
    // Delivery: batch count - 1; batch: packet count; packet: slot, pick
    // (0x40: no first byte given, 0x80: its handler throws), block.
    auto packet = [](Bytes& out, std::uint8_t slot, std::uint8_t pick, const Bytes& bytes) {
        out.push_back(slot);
        out.push_back(pick);
        PutU16(out, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    // A game message that carries its own first byte, which is why the packets that use it set
    // 0x40.
    const Bytes chat = zavo_bot::EncodeChat(u"hi");
    Bytes quiet{1, 3};  // two batches of 3 and 2
    packet(quiet, 0, 0, {});                                   // incoming connection
    packet(quiet, 1, 0x40, Bytes(chat.begin(), chat.end()));   // game message as sent
    packet(quiet, 2, 4, {139, 1, 0});                          // address query for slot 1
    // The second batch's packet count stands right before its packets, because the input is read
    // from front to back.
    quiet.push_back(2);
    packet(quiet, 1, 1, {});                                   // player 1 leaves
    packet(quiet, 6, 2, {});                                   // connection lost, no slot
    Save("receive_dispatch", "connect-talk-leave", quiet);

    Bytes throwing{0, 4};
    // Both bits together, 0xC0: the bytes go out as they are and the handler throws. Three more
    // packets follow in the same batch, so the ones behind a throw are covered too.
    packet(throwing, 0, 0x40 | 0x80, Bytes(chat.begin(), chat.end()));
    packet(throwing, 4, 0, {});
    packet(throwing, 3, 3 | 0x80, {});  // banned, handler throws
    packet(throwing, 5, 0x40, {200, 1, 2});
    // A second delivery with one batch of one packet, so the dispatch is entered again after
    // handlers have thrown.
    throwing.push_back(0);
    throwing.push_back(1);
    packet(throwing, 2, 1, {});
    Save("receive_dispatch", "throwing-handlers", throwing);
}

// The target reads the input as the file itself, so these seeds are plain text.
void SocketListSeeds()
{
    Save("socket_list", "two-lines", "0.0.0.0:22005\n0.0.0.0:x\n");
    // In order: a port above 65535, blanks before the port and text after it, a line with no
    // address, a port too large for any integer type, a negative port, an empty line, a name of 43
    // characters, and an address that has colons of its own.
    Save("socket_list", "every-form",
         "127.0.0.1:70000\n10.0.0.1:  22006 trailing\n22007\n1.2.3.4:99999999999999999999\n1.2.3.4:-5\n\n"
         "a-host-name-much-longer-than-the-descriptor:1\n::1:22005\n");
}

// ---- plug-in files ----
// The smallest shared object the check accepts (a header, a loadable segment
// over the whole file and a dynamic section), and the same file claiming a
// segment that runs past its end, as a file cut short does.
void PluginFileSeeds()
{
    // Everything not set below stays zero, so the file has no section table and no entry point.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    // The program headers follow the file header directly, which is also where the lambda below
    // copies them.
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    // 64 bytes of header, two program headers of 56 and 16 bytes for the dynamic section: 192 in
    // all.
    const std::size_t size = sizeof header + 2 * sizeof(Elf64_Phdr) + 16;
    Elf64_Phdr segments[2]{};
    segments[0].p_type = PT_LOAD;
    // Offset and address stay zero, so the segment begins at the start of the file and meets the
    // alignment rule for any p_align.
    segments[0].p_filesz = segments[0].p_memsz = size;
    segments[0].p_align = 4096;
    segments[1].p_type = PT_DYNAMIC;
    // The last 16 bytes, from offset 176. They are left zero, which reads as one DT_NULL entry,
    // the end mark of a dynamic section.
    segments[1].p_offset = size - 16;
    segments[1].p_filesz = segments[1].p_memsz = 16;
    // Captures by reference, so each call writes the headers as they are at that moment. The
    // second seed depends on this.
    const auto file = [&] {
        Bytes out(size);
        std::memcpy(out.data(), &header, sizeof header);
        std::memcpy(out.data() + sizeof header, segments, sizeof segments);
        return out;
    };
    Save("plugin_file", "minimal-library", file());
    // Claims 12288 bytes from a file of 192; everything else stays as in the first seed.
    segments[0].p_filesz = 3 * 4096;
    Save("plugin_file", "segment-past-the-end", file());
}

// ---- client package files ----
void GameFileSeeds()
{
    using zavo_test::ArchiveEntry;
    using zavo_test::MakeArchive;
    // The first byte chooses the path under which the target presents the file; the rest is the
    // file's content.
    auto file = [](std::uint8_t path, const Bytes& bytes) {
        Bytes out{path};
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    // Built first because the outer archive's entry records its size.
    const Bytes inner = MakeArchive({{ArchiveEntry::kResource, "t.ytd", 64, 1, 0}}, 0x4E45504F, 1024);
    Bytes outer = MakeArchive({{ArchiveEntry::kDirectory, "root", 0, 0, 0},
                               {ArchiveEntry::kBinary, "inner.vdx", 1024, 2, static_cast<std::uint32_t>(inner.size())},
                               {ArchiveEntry::kResource, "m.ydr", 512, 4, 0}},
                              0x4E45504F, 4096);
    // Puts the inner archive where its entry points: position 2 in blocks of 512 bytes is byte
    // 1024. It must end before m.ydr at position 4, byte 2048, so the inner archive may not grow
    // beyond 1024 bytes.
    std::copy(inner.begin(), inner.end(), outer.begin() + 1024);
    Save("game_file", "open-archive-with-nested", file(0, outer));
    Save("game_file", "encrypted-archive", file(1, MakeArchive({{ArchiveEntry::kBinary, "a.bin", 16, 1, 16}},
                                                                0x0FEFFFFF, 1024)));
    Save("game_file", "outside-game-resources", file(2, MakeArchive({}, 0x4E45504F, 64)));
    // The content here is just 32 equal bytes and no archive; what sets this seed and the next one
    // apart is the path.
    Save("game_file", "resource-counted", file(3, Bytes(32, 1)));
    Save("game_file", "library-blanked", file(4, Bytes(32, 0x4D)));
}

// ---- the C# host's JSON files ----
void ClrHostSeeds()
{
    // The first byte picks the reader: 0 and 1 for the two kinds of deps file, 2 for the runtime
    // configuration with its dev file, 3 for global.json.
    auto file = [](std::uint8_t reader, std::string_view text) {
        Bytes out{reader};
        out.insert(out.end(), text.begin(), text.end());
        return out;
    };
    Save("clr_host_config", "deps-standalone",
         file(0, R"({"runtimeTarget": {"name": ".NETCoreApp,Version=v10.0/linux-x64", "signature": ""},
"targets": {".NETCoreApp,Version=v10.0/linux-x64": {"Alpha/1.0": {"native": {"runtimes\\linux\\libalpha.so": {}},
"runtime": {"lib/Alpha.ni.dll": {}, "lib/Alpha.dll": {}}, "resources": {"lib/fr/Alpha.resources.dll": {"locale": "fr"}}}}},
"libraries": {"Alpha/1.0": {"type": "package", "sha512": "sha512-a", "serviceable": true}},
"runtimes": {"linux-x64": ["linux", "unix", "any"]}})"));
    Save("clr_host_config", "deps-portable",
         file(1, R"({"runtimeTarget": "T", "targets": {"T": {"Native/1.0": {"runtime": {"lib/Native.dll": {}},
"runtimeTargets": {"runtimes/unix/native/libn.so": {"assetType": "Native", "rid": "unix"},
"runtimes/win/native/n.dll": {"assetType": "native", "rid": "win"}}}}},
"libraries": {"Native/1.0": {"type": "project", "sha512": "", "serviceable": false}}})"));
    // Begins with the UTF-8 byte order mark, which the reader has to get past before the first
    // brace.
    Bytes config = file(2, "\xEF\xBB\xBF" R"({"runtimeOptions": {"configProperties": {"A": "x", "B": true, "C": 5},
"additionalProbingPaths": ["m1"], "framework": {"name": "Microsoft.NETCore.App", "version": "10.0.0"}}})");
    // A zero byte separates the two documents. It cannot occur in JSON text, so the first one ends
    // here without a length.
    config.push_back(0);
    // The probing path is a single string here, where the main document has a list.
    const std::string_view dev = R"({"runtimeOptions": {"additionalProbingPaths": "d", "applyPatches": false,
"preReleaseRollForward": true}})";
    config.insert(config.end(), dev.begin(), dev.end());
    Save("clr_host_config", "runtimeconfig-and-dev", config);
    Save("clr_host_config", "global-json", file(3, R"({"sdk": {"version": "10.0.100-rc.1"}})"));
}

// ---- the download service's requests ----
void DownloadRequestSeeds()
{
    // Ends with the empty line that closes the headers and has no body, so several requests can be
    // joined into the bytes of one connection.
    auto get = [](std::string_view path, std::string_view method = "GET") {
        return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    };
    Save("download_request", "list", get("/list2"));
    // HTTP/1.0 does not require a Host header, so this one goes without. The path continues after
    // the name of the list.
    Save("download_request", "list-suffix-http10", "GET /list2abc HTTP/1.0\r\n\r\n");
    // Four requests in a row. 4294967296 is 2^32, one more than a 32-bit number holds, and 3abc
    // has letters after its digits.
    Save("download_request", "files", get("/file/0") + get("/file/2") + get("/file/3abc") + get("/file/4294967296"));
    // Numbers around the top of a byte, 254 and 255, and a path with no number at all.
    Save("download_request", "handshakes", get("/hnds/0") + get("/hnds/1") + get("/hnds/254") + get("/hnds/255") +
                                               get("/hnds/7") + get("/hnds/"));
    Save("download_request", "nothing-routes", get("/") + get("/file/-") + get("/file/ 1") + get("/favicon.ico"));
    // The body is exactly the four bytes Content-Length announces. With any other count the next
    // request would be read from the wrong byte.
    Save("download_request", "other-methods",
         "POST /list2 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd" + get("/list2", "PROPFIND") +
             get("/file/0", "HEAD") + get("/hnds/0", "OPTIONS"));
    // One chunk of four bytes, then the chunk of size 0 that ends the body; the next request
    // starts right after its empty line.
    Save("download_request", "chunked-body",
         "PUT /file/0 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n" + get("/list2"));
    Save("download_request", "headers",
         "GET /file/1?x=%41#f HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nRange: bytes=0-3\r\n"
         "Expect: 100-continue\r\nX-Long: " + std::string(300, 'x') + "\r\n\r\n");
}

// ---- what a package scan finds of earlier starts ----
// A real scan with the start-up cache and the snapshot on, in a server
// directory of its own: its cache.data (path keys turned into package file
// numbers), its cache files and its list make the inputs.
void PackageCacheSeeds()
{
    namespace fs = std::filesystem;
    using namespace fuzz::package_cache;
    // The scan works with paths relative to the server directory, so the process has to move
    // there. The old directory is kept because g_root may be relative to it.
    const fs::path started = fs::current_path();
    // The process id keeps two runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("zavo-seeds-" + std::to_string(getpid()));
    fs::create_directories(dir / "bin");
    fs::current_path(dir);
    // The tables, the packages and conf.json must be in place before the configuration is read and
    // the scan starts.
    zavo_tools::WriteSyntheticTables("bin/enc.dat");
    WritePackages(".");
    std::ofstream("conf.json") << R"({"enable-nodejs": false, "enable-resource-fastboot-cache": true,
                                     "enable-fastboot-hash-validation": true, "create-fastdl-snapshot": true})";
    // A file that cannot be opened gives an empty result, not an error.
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    Bytes index, list;
    std::vector<Bytes> files;
    {
        // Handed to no call below. The block keeps it alive through the scan and the reading, and
        // destroys it before the directory is removed.
        qor::ServerConfig config("conf.json");
        server::ResourceTransfer::GetInstance()->Scan("client_packages");
        index = read(server::kFastbootIndex);
        list = read("fastdl_snapshot/list2");
        // Must run before the loop below changes the index: the cache file names are made from the
        // original path keys.
        for (const server::FastbootCacheRecord& r : server::ParseFastbootIndex(index))
            files.push_back(read(server::FastbootCacheFileName(r.pathKey, r.size, r.sentSize, r.sentHash,
                                                               r.fileNumber)));
        // Records start after the first four bytes. The condition leaves out an incomplete record
        // at the end.
        for (std::size_t at = 4; at + server::kFastbootRecordBytes <= index.size(); at += server::kFastbootRecordBytes) {
            std::uint64_t key = 0;
            // The key is the record's first eight bytes, low byte first, so it is put together
            // from byte 7 down to byte 0.
            for (int i = 7; i >= 0; --i) key = key << 8 | index[at + i];
            // Replaces a known key with the number of its package file: file 2 becomes the byte 2
            // and seven zeros. The comparison uses the copy in key, so rewriting the bytes does
            // not disturb it. A key that matches no package file stays as it is.
            for (std::size_t f = 0; f < std::size(kPackageFiles); ++f)
                if (server::PathKey(fs::path("client_packages") / kPackageFiles[f]) == key)
                    for (int i = 0; i < 8; ++i) index[at + i] = i == 0 ? static_cast<std::uint8_t>(f) : 0;
        }
    }
    // Back before the temporary directory is deleted and before Save uses g_root again.
    fs::current_path(started);
    fs::remove_all(dir);
    // The seeds below use files[0], so there must be at least one cached file.
    if (files.empty()) {
        std::fprintf(stderr, "package_cache: the scan cached no file\n");
        std::exit(1);
    }

    // Adds the cache files in the order of the index, so that entry k belongs to record k.
    auto whole = [&](std::uint8_t flags, std::uint8_t mode) {
        Builder b(flags, mode, list, index);
        for (std::size_t k = 0; k < files.size(); ++k) b.Entry(kRecordFile, static_cast<std::uint8_t>(k), files[k]);
        return b.Bytes();
    };
    Save("package_cache", "whole-cache", whole(0, kWholeScan));
    Save("package_cache", "whole-cache-with-host", whole(kWithHost | kSnapshotLeftovers, kWholeScan));
    Save("package_cache", "direct-whole-cache", whole(kSavedList, kHashValidation | kLinkSnapshot));
    Save("package_cache", "direct-whole-cache-streamed", whole(kSnapshotLeftovers, kStreaming));
    // The index names its records, but none of their cache files are in the input.
    Save("package_cache", "index-without-files", Builder(0, kWholeScan, {}, index).Bytes());
    // The first record's file is cut to half its length. The second is whole, or the first one
    // again when the scan cached a single file.
    Save("package_cache", "short-cache-file",
         Builder(0, kStreaming, {}, index)
             .Entry(kRecordFile, 0, Bytes(files[0].begin(), files[0].begin() + files[0].size() / 2))
             .Entry(kRecordFile, 1, files.size() > 1 ? files[1] : files[0])
             .Bytes());
    Bytes foreign = index;
    // Changes a byte in front of the records, so they and their files stay intact while the start
    // of the index no longer matches.
    foreign[0] ^= 0xFF;
    Builder foreignInput(kSnapshotFile, kWholeScan, list, foreign);
    for (std::size_t k = 0; k < files.size(); ++k) foreignInput.Entry(kRecordFile, static_cast<std::uint8_t>(k), files[k]);
    Save("package_cache", "foreign-index", foreignInput.Bytes());
    // Mixes cache files that fit no record: one renamed, one with three bytes of its own, one
    // empty, and a folder where record 1 expects a file.
    Save("package_cache", "stale-and-stray",
         Builder(kSnapshotLeftovers, kHashValidation, list, index)
             .Entry(kRenamedFile, 0, files[0])
             .Entry(kStrayFile, 0, {1, 2, 3})
             .Entry(kStrayFile, 4, {})
             .Entry(kRecordFolder, 1)
             .Bytes());
    Save("package_cache", "saved-list-with-host", Builder(kWithHost | kSavedList, kWholeScan, list, index).Bytes());
    Save("package_cache", "odd-folders", Builder(kIndexFolder | kSavedListFolder | kWithHost, kWholeScan, list, index).Bytes());
    Save("package_cache", "cache-folder-is-file", Builder(kCacheFolderIsFile | kSnapshotFile, 0, list, index).Bytes());
}

}  // namespace

// Returns 2 for a wrong call, while a scan that caches nothing ends the program with 1.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must be set before the first seed function, since Save builds its paths from it.
    g_root = argv[1];
    BitStreamSeeds();
    ReliabilitySeeds();
    PeerSeeds();
    HandshakeSeeds();
    ConfigSeeds();
    MapSeeds();
    TextSeeds();
    ClientMessageSeeds();
    DispatchSeeds();
    SocketListSeeds();
    PluginFileSeeds();
    GameFileSeeds();
    ClrHostSeeds();
    DownloadRequestSeeds();
    // Runs last. It changes the working directory for a time and may end the program, and by then
    // the other corpora are written.
    PackageCacheSeeds();
    return 0;
}

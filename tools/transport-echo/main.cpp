// zavo-transport-echo: the transport peer as a plain echo server. What it
// takes and prints is its usage text, kUsage below.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "raknet/MessageIdentifiers.h"
#include "raknet/PacketPriority.h"
#include "raknet/RakPeer.h"
#include "raknet/cat/EasyHandshake.h"
#include "raknet/cat/ProtocolConstants.h"
#include "tools/common/Usage.h"

namespace {

// With ID_USER_PACKET_ENUM at 134, as the usage text states, these two ids are 135 and 136. Both
// lie inside the user range, so Handle has to match them before its default case, which would echo
// them.
constexpr unsigned char kCloseSilentlyId = ID_USER_PACKET_ENUM + 1;
constexpr unsigned char kCloseWithNoticeId = ID_USER_PACKET_ENUM + 2;

// Written by the signal handler and polled by main. volatile std::sig_atomic_t is the type the
// standard lets a handler store to; the handler does nothing beyond that store, and shutdown
// itself runs on the main thread.
volatile std::sig_atomic_t g_running = 1;

void OnSignal(int) { g_running = 0; }

// Parse fills this over the defaults, and main turns each field into a call on the peer. For the
// numeric fields marked "0:", giving 0 on the command line is the same as leaving the option out.
struct Options {
    std::uint16_t port = 0;
    std::string host = "127.0.0.1";
    std::uint32_t maxConnections = 32;
    std::uint32_t maxIncoming = 0;  // 0: as many as maxConnections
    bool onePerIp = false;
    std::uint32_t frequencyMs = 0;  // 0: off
    std::uint32_t timeoutMs = 0;    // 0: the transport's default
    // Ban text and its milliseconds. --ban may be repeated: entries keep command-line order, and
    // duplicates are passed on as they are.
    std::vector<std::pair<std::string, std::uint32_t>> bans;
    std::uint32_t halfOpenPerIp = 0;
    std::uint32_t halfOpen = 0;
    int sendThreads = 0;
    std::uint32_t updateShards = 0;  // 0: the transport's choice
    std::string password;
    bool secure = false;
    bool aes = false;
};

// Shown for help and for every usage error. The ids, the reliability and channel ranges and the
// output lines described here are a contract for clients, so a change in Echo, Handle or
// InitializeSecurity must be matched here.
constexpr char kUsage[] =
    "usage: zavo-transport-echo --port N [--host IP] [--max-connections N]\n"
    "         [--max-incoming N] [--one-per-ip] [--frequency-ms N] [--timeout-ms N]\n"
    "         [--ban TEXT[/MS]]... [--half-open-per-ip N] [--half-open N]\n"
    "         [--send-threads N] [--update-shards N] [--password TEXT]\n"
    "         [--secure [--aes]]\n"
    "\n"
    "Security is off unless --secure asks for it: then a fresh server key pair\n"
    "is made at start, as the game server does, and every connection is\n"
    "protected, with the AES datagram path when --aes is given too. The minimum\n"
    "datagram length is 0. A user message is laid out as\n"
    "[id >= 134][reliability 0..7][ordering channel 0..31][payload]\n"
    "and goes back to its sender byte for byte with that reliability on that\n"
    "channel (shorter ones go back reliable ordered on channel 0). Two ids are\n"
    "commands instead: 135 closes the sender's connection without notice, 136\n"
    "closes it with a disconnection notice. With 64 or more connections per\n"
    "thread the work of the connections is split over up to --update-shards\n"
    "threads (at most 4), in every cycle; 0, the default, takes one less than\n"
    "the usable cores and splits only cycles with much work and 256 or more\n"
    "connections per thread.\n"
    "\n"
    "Output, one line each, flushed at once:\n"
    "  key HEX                     (with --secure: the 64-byte public key, first)\n"
    "  listening PORT\n"
    "  connected IP|PORT GUID      disconnected IP|PORT      lost IP|PORT\n"
    "The process ends on SIGINT or SIGTERM.\n";

// Callers depend on this not returning: Number would otherwise go on to return a value it has just
// refused, and Parse would read past the last argument.
[[noreturn]] void Usage(const char* problem)
{
    zavo_tools::UsageError("zavo-transport-echo", problem, kUsage);
}

// Reads a whole decimal argument or ends in Usage. "250" gives 250; "" fails because no digit
// moved end, and "12x" because end stops at the x. Where unsigned long has 64 bits, 4294967296
// fails the range test instead of being cut to 0 by the cast.
std::uint32_t Number(const char* text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value > 0xFFFFFFFFul)
        Usage("expected a number");
    return static_cast<std::uint32_t>(value);
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (zavo_tools::IsHelpOption(name))
            zavo_tools::PrintUsage(kUsage);
        // Options without a value are dealt with first, each with a continue, since everything
        // below consumes the next argument. A new flag belongs up here.
        if (name == "--one-per-ip") {
            options.onePerIp = true;
            continue;
        }
        if (name == "--secure" || name == "--aes") {
            (name == "--secure" ? options.secure : options.aes) = true;
            continue;
        }
        // Tested before the name is looked up, so an unknown option standing last is reported as
        // lacking its value.
        if (i + 1 >= argc)
            Usage("an option lacks its value");
        const char* value = argv[++i];
        if (name == "--port") {
            const std::uint32_t port = Number(value);
            if (port > 65535)
                Usage("port out of range");
            options.port = static_cast<std::uint16_t>(port);
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--max-connections") {
            options.maxConnections = Number(value);
        } else if (name == "--max-incoming") {
            options.maxIncoming = Number(value);
        } else if (name == "--frequency-ms") {
            options.frequencyMs = Number(value);
        } else if (name == "--timeout-ms") {
            options.timeoutMs = Number(value);
        } else if (name == "--ban") {
            const std::string text = value;
            const std::size_t slash = text.find('/');
            options.bans.emplace_back(text.substr(0, slash),
                                      slash == std::string::npos ? 0 : Number(text.c_str() + slash + 1));
        } else if (name == "--half-open-per-ip") {
            options.halfOpenPerIp = Number(value);
        } else if (name == "--half-open") {
            options.halfOpen = Number(value);
        } else if (name == "--send-threads") {
            options.sendThreads = static_cast<int>(Number(value));
        } else if (name == "--update-shards") {
            options.updateShards = Number(value);
        } else if (name == "--password") {
            options.password = value;
        } else {
            Usage("unknown option");
        }
    }
    // Checked after the loop so that --aes may come before --secure.
    if (options.aes && !options.secure)
        Usage("--aes needs --secure");
    return options;
}

// Makes a key pair and switches security on; false when no key could be made.
bool InitializeSecurity(RakNet::RakPeer& peer, bool aes)
{
    std::uint8_t publicKey[cat::EasyHandshake::kPublicKeyBytes];
    std::uint8_t privateKey[cat::EasyHandshake::kPrivateKeyBytes];
    bool ok = false;
    {
        cat::EasyHandshake maker;
        ok = maker.GenerateServerKey(publicKey, privateKey);
    }
    const std::uint32_t variant = aes ? cat::protocol::kAesHandshakeVariant : 0;
    // The short circuit keeps buffers of a failed key generation away from the peer.
    ok = ok && peer.InitializeSecurity(reinterpret_cast<const char*>(publicKey),
                                       reinterpret_cast<const char*>(privateKey), variant);
    // Has to follow InitializeSecurity, which is handed this buffer, and comes before the failure
    // return so that both outcomes pass through it.
    std::memset(privateKey, 0, sizeof(privateKey));
    if (!ok)
        return false;
    // Reached only once the peer has accepted the keys. Each byte takes two digits, zero padded (5
    // prints as 05), so 64 bytes make a fixed 128 digits.
    std::printf("key ");
    for (std::uint8_t byte : publicKey)
        std::printf("%02x", byte);
    std::printf("\n");
    return true;
}

void Echo(RakNet::RakPeer& peer, const RakNet::Packet& packet)
{
    auto reliability = RELIABLE_ORDERED;
    std::uint8_t channel = 0;
    if (packet.length >= 3) {
        // Values from the client are forced into range. For the bytes 134, 9, 33 the 9 is above 7
        // and becomes 3, which is RELIABLE_ORDERED, and 33 & 31 gives channel 1.
        reliability = static_cast<PacketReliability>(packet.data[1] <= 7 ? packet.data[1] : 3);
        channel = static_cast<std::uint8_t>(packet.data[2] & 31);
    }
    // Sends the full packet, id and two control bytes included, which keeps the echo identical.
    // The false turns broadcasting off, so the address names the receiver.
    peer.Send(reinterpret_cast<const char*>(packet.data), static_cast<int>(packet.length), IMMEDIATE_PRIORITY,
              reliability, channel, RakNet::AddressOrGUID(packet.systemAddress), false);
}

void Handle(RakNet::RakPeer& peer, const RakNet::Packet& packet)
{
    switch (packet.data[0]) {
    case ID_NEW_INCOMING_CONNECTION:
        std::printf("connected %s %s\n", packet.systemAddress.ToString(true), packet.guid.ToString());
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        std::printf("disconnected %s\n", packet.systemAddress.ToString(true));
        break;
    case ID_CONNECTION_LOST:
        std::printf("lost %s\n", packet.systemAddress.ToString(true));
        break;
    case kCloseSilentlyId:
        peer.CloseConnection(RakNet::AddressOrGUID(packet.systemAddress), false);
        break;
    case kCloseWithNoticeId:
        peer.CloseConnection(RakNet::AddressOrGUID(packet.systemAddress), true);
        break;
    // Id 134 and those from 137 up are echoed. Transport ids below the user range that have no
    // case above are dropped without output.
    default:
        if (packet.data[0] >= ID_USER_PACKET_ENUM)
            Echo(peer, packet);
        break;
    }
}

// The user update callback: every packet queued so far is handled.
void EchoOnUpdateThread(RakNet::RakPeer* peer, void* data)
{
    // data is the vector main registered with SetUserUpdateThread. It is reused from cycle to
    // cycle and not emptied here, so ReceiveAll must replace the pointers that the previous cycle
    // gave back.
    auto& packets = *static_cast<std::vector<RakNet::Packet*>*>(data);
    peer->ReceiveAll(packets);
    for (RakNet::Packet* packet : packets)
        Handle(*peer, *packet);
    // Must come after the loop, because Handle and Echo read the packets' bytes in place.
    peer->DeallocatePackets(packets.data(), static_cast<unsigned>(packets.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    // Line buffering sends out each finished line even when stdout is a pipe, so a parent process
    // can wait for "listening". It must be set before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // Echoes run in the transport's user update callback, before each of its
    // cycles, on the thread running the cycle (usually the receive thread that
    // took the datagram): a message goes back without a hand-off to another
    // thread, and the process sleeps while nothing arrives.
    std::vector<RakNet::Packet*> packets;
    // Declared after packets and so destroyed before it: the peer holds the vector's address for
    // its callback.
    RakNet::RakPeer peer;
    peer.SetUserUpdateThread(&EchoOnUpdateThread, &packets);
    peer.SetMinimumDatagramLength(0);
    peer.SetUpdateShards(options.updateShards);
    // With the defaults, 0 and 32, this allows 32 incoming connections.
    peer.SetMaximumIncomingConnections(options.maxIncoming != 0 ? options.maxIncoming : options.maxConnections);
    peer.SetLimitOneConnectionPerIP(options.onePerIp);
    // Clamped because the parameter has 16 bits: 70000 becomes 65535, where a bare cast would
    // leave 4464.
    peer.SetLimitIPConnectionFrequency(options.frequencyMs != 0,
                                       static_cast<std::uint16_t>(options.frequencyMs > 65535 ? 65535
                                                                                             : options.frequencyMs));
    peer.SetHalfOpenLimits(options.halfOpenPerIp, options.halfOpen);
    if (!options.password.empty())
        peer.SetIncomingPassword(options.password.data(), static_cast<int>(options.password.size()));
    for (const auto& [text, ms] : options.bans)
        peer.AddToBanList(text.c_str(), ms);

    // Done before Startup, so no connection can arrive while security is still unset, and the key
    // line precedes the listening line. A failure here ends the process before a socket is opened.
    if (options.secure && !InitializeSecurity(peer, options.aes)) {
        std::fprintf(stderr, "zavo-transport-echo: no server key pair: the random generator could not be seeded\n");
        return 1;
    }
    RakNet::SocketDescriptor descriptor(options.port, options.host.c_str());
    const RakNet::StartupResult started = peer.Startup(options.maxConnections, &descriptor, 1, -99999,
                                                       options.sendThreads);
    if (started != RakNet::RAKNET_STARTED) {
        std::fprintf(stderr, "zavo-transport-echo: start-up failed (%d)\n", static_cast<int>(started));
        return 1;
    }
    // The unassigned address applies the time to the peer as a whole, not to one connection.
    if (options.timeoutMs != 0)
        peer.SetTimeoutTime(options.timeoutMs, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    // Index 0 is the single descriptor given to Startup. The port is read back from the socket, so
    // with port 0 the line shows the one the system picked.
    std::printf("listening %u\n", static_cast<unsigned>(peer.GetSocketList()[0]->GetBoundAddress().GetPort()));

    // The main thread handles no packets; it only looks at the flag, so a signal is noticed within
    // about 20 ms.
    while (g_running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The 0 means no waiting for queued messages to go out.
    peer.Shutdown(0);
    return 0;
}

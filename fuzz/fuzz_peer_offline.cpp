// A transport peer receiving datagrams from unknown and half-connected
// addresses: the offline messages (pings answered with a response, the pongs
// of a peer that pinged, open-connection requests 1 and 2, out-of-band data) and the connection handshake that follows, on a plain
// server and on secure ones (both datagram paths). The peer is also a client:
// it has a connection attempt in progress towards the last loopback client,
// so what that client sends is read as a server's answers (replies 1 and 2,
// refusals, the acceptance that follows), with any server key taken on the
// secure peers. The datagrams enter where
// the receive threads hand them over (OnRNS2Recv) and are processed by the
// peer's own update thread; the senders are real sockets on 127.0.0.1, so
// the peer's answers go somewhere and can be read.
//
// A secure server asks request 2 for the cookie it sent with reply 1, which a
// fuzzer cannot guess: a flag of the datagram operation puts that client's
// latest cookie in place. Connected datagrams of a secure connection are
// encrypted with keys the fuzzer cannot know; their checks are fuzzed by
// fuzz_secure_handshake.

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "FuzzInput.h"
#include "PeerPrograms.h"
#include "libraries/raknet/TransportTestSupport.h"
#include "raknet/GetTime.h"
#include "raknet/RakPeer.h"
#include "raknet/cat/EasyHandshake.h"
#include "raknet/cat/ProtocolConstants.h"

namespace {

std::atomic<std::uint64_t> g_clock{0};
std::uint64_t Clock() { return g_clock.load(); }

struct Server {
    RakNet::RakPeer peer;
    std::atomic<std::uint64_t> cycles{0};

    static void OnCycle(RakNet::RakPeer*, void* data) { ++static_cast<Server*>(data)->cycles; }

    // Returns once a whole update cycle ran after the call: everything
    // queued before it has been processed.
    void WaitForCycle()
    {
        const std::uint64_t start = cycles.load();
        while (cycles.load() < start + 2) {
            peer.OnRNS2RecvBatch(nullptr, 0);  // wakes the update thread
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    void DrainPackets()
    {
        while (RakNet::Packet* p = peer.Receive())
            peer.DeallocatePacket(p);
    }
};

struct Client {
    transport_test::UdpEndpoint socket{"127.0.0.1"};
    RakNet::SystemAddress address = transport_test::Address("127.0.0.1", socket.Port());
    std::uint8_t cookie[4] = {};
};

struct World {
    std::array<std::unique_ptr<Server>, fuzz::kPeerServers> servers;
    std::array<Client, fuzz::kPeerClients> clients;

    World()
    {
        g_clock = RakNet::GetTimeUS();
        std::uint8_t publicKey[cat::EasyHandshake::kPublicKeyBytes];
        std::uint8_t privateKey[cat::EasyHandshake::kPrivateKeyBytes];
        cat::ServerEasyHandshake keys;
        if (!keys.GenerateServerKey(publicKey, privateKey))
            std::abort();
        for (int i = 0; i < fuzz::kPeerServers; ++i) {
            auto server = std::make_unique<Server>();
            RakNet::RakPeer& peer = server->peer;
            peer.SetTimeSource(&Clock);
            peer.SetUserUpdateThread(&Server::OnCycle, server.get());
            if (i > 0 &&
                !peer.InitializeSecurity(reinterpret_cast<const char*>(publicKey),
                                         reinterpret_cast<const char*>(privateKey),
                                         i == 2 ? cat::protocol::kAesHandshakeVariant : 0, false))
                std::abort();
            peer.SetMaximumIncomingConnections(8);
            RakNet::SocketDescriptor socket(0, "127.0.0.1");
            if (peer.Startup(8, &socket, 1) != RakNet::RAKNET_STARTED)
                std::abort();
            servers[i] = std::move(server);
        }
        // The plain server answers unconnected pings and takes the pongs of
        // the first client, as if it had pinged it.
        RakNet::RakPeer& plain = servers[0]->peer;
        plain.SetOfflinePingResponse("fuzz", 4);
        plain.PingUnconnected("127.0.0.1", clients[0].socket.Port(), false);
    }

    // Reads what the server sent a client; keeps the cookie of a secure reply 1.
    void ReadAnswers(Client& client, int waitMs)
    {
        pollfd ready{client.socket.Fd(), POLLIN, 0};
        while (poll(&ready, 1, waitMs) > 0) {
            std::uint8_t buffer[2048];
            const ssize_t got = recv(client.socket.Fd(), buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got <= 0)
                break;
            if (got == 98 && buffer[0] == 6 && buffer[25] == 1)
                std::memcpy(client.cookie, buffer + 26, 4);
            waitMs = 0;
        }
    }
};

World& TheWorld()
{
    static World* world = new World();  // lives until exit: the peers' threads use it
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& world = TheWorld();
    fuzz::Input in(data, size);
    const int which = in.Byte() % fuzz::kPeerServers;
    Server& server = *world.servers[which];
    server.peer.ClearBanList();
    Client& target = world.clients[fuzz::kPeerConnectTarget];
    RakNet::PublicKey anyKey;
    anyKey.publicKeyMode = which > 0 ? RakNet::PKM_ACCEPT_ANY_PUBLIC_KEY : RakNet::PKM_INSECURE_CONNECTION;
    server.peer.Connect("127.0.0.1", target.socket.Port(), nullptr, 0, &anyKey);

    int steps = 0;
    while (!in.Empty() && ++steps < 64) {
        if (in.Byte() % 2 == fuzz::kPeerTime) {
            g_clock += static_cast<std::uint64_t>(in.U16()) * 1000;
            server.WaitForCycle();
            continue;
        }
        const std::uint8_t sender = in.Byte();
        Client& client = world.clients[sender % fuzz::kPeerClients];
        const auto bytes = in.Bytes(in.U16() % (RakNet::kMaximumDatagramBytes + 1));

        RakNet::RNS2RecvStruct* record = server.peer.AllocRNS2RecvStruct(__FILE__, __LINE__);
        std::memcpy(record->data, bytes.data(), bytes.size());
        record->bytesRead = static_cast<int>(bytes.size());
        if ((sender & fuzz::kPeerUseCookie) != 0 && bytes.size() >= 21 && record->data[0] == 7) {
            world.ReadAnswers(client, 2);
            std::memcpy(record->data + 17, client.cookie, 4);
        }
        record->systemAddress = client.address;
        record->timeRead = g_clock.load();
        record->socket = server.peer.GetSocketList()[0];
        server.peer.OnRNS2Recv(record, 0);
        server.WaitForCycle();
        server.DrainPackets();
    }

    // Every input starts from a peer without connections from these clients.
    for (Client& client : world.clients) {
        server.peer.CloseConnection(client.address, false);
        server.peer.CancelConnectionAttempt(client.address);
    }
    server.WaitForCycle();
    server.DrainPackets();
    for (Client& client : world.clients)
        world.ReadAnswers(client, 0);
    return 0;
}

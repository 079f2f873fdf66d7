// The transport echo server against a small ENet echo on one workload, both
// on loopback: N clients, each sending one 100-byte reliable ordered message
// per round and waiting for its echo, plus one unreliable sequenced message
// per client and round. Reports messages per second and the reliable round
// trip's median and 99th percentile.
//
// The transport server is the zavo-transport-echo process; its clients are
// peers in this process. The ENet server runs on a thread of this process.

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "raknet/RakPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageBytes = 100;
constexpr unsigned char kEchoId = 134;
constexpr int kPatienceMs = 10000;

struct RoundTrips {
    std::vector<double> micros;
    std::uint64_t messages = 0;
    std::uint64_t streamReceived = 0;

    void Report(benchmark::State& state) const
    {
        std::vector<double> sorted = micros;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) {
            return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
        };
        state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
        state.counters["rtt_p50_us"] = at(0.50);
        state.counters["rtt_p99_us"] = at(0.99);
        state.counters["stream_recv"] = static_cast<double>(streamReceived);
    }
};

// ---------------------------------------------------------------------------
// The transport: echo server process, peers as clients.

class EchoServerProcess {
public:
    EchoServerProcess()
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            execl(ZAVO_TRANSPORT_ECHO, ZAVO_TRANSPORT_ECHO, "--port", "0", "--host", "127.0.0.1",
                  "--max-connections", "128", "--half-open-per-ip", "128", "--half-open", "128",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        output_ = fdopen(ends[0], "r");
        char line[128];
        if (output_ != nullptr && std::fgets(line, sizeof(line), output_) != nullptr &&
            std::strncmp(line, "listening ", 10) == 0)
            port_ = static_cast<std::uint16_t>(std::atoi(line + 10));
        // The rest of its output is not read; keep the pipe from filling.
        drain_ = std::thread([this] {
            char discard[256];
            while (output_ != nullptr && std::fgets(discard, sizeof(discard), output_) != nullptr) {
            }
        });
    }
    ~EchoServerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable())
            drain_.join();
        if (output_ != nullptr)
            std::fclose(output_);
    }
    std::uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread drain_;
};

struct TransportClient {
    RakNet::RakPeer peer;
    RakNet::SystemAddress server;
    bool connected = false;
};

void TransportEcho(benchmark::State& state)
{
    const int clientCount = static_cast<int>(state.range(0));
    EchoServerProcess server;
    if (server.Port() == 0) {
        state.SkipWithError("echo server did not start");
        return;
    }
    std::vector<std::unique_ptr<TransportClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<TransportClient>();
        const std::string ip = "127.0.1." + std::to_string(1 + i);
        RakNet::SocketDescriptor descriptor(0, ip.c_str());
        if (client->peer.Startup(1, &descriptor, 1) != RakNet::RAKNET_STARTED ||
            client->peer.Connect("127.0.0.1", server.Port(), nullptr, 0) != RakNet::CONNECTION_ATTEMPT_STARTED) {
            state.SkipWithError("client start-up failed");
            return;
        }
        clients.push_back(std::move(client));
    }
    const auto connectDeadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (auto& client : clients) {
        while (!client->connected && Clock::now() < connectDeadline) {
            if (RakNet::Packet* packet = client->peer.Receive()) {
                if (packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED) {
                    client->connected = true;
                    client->server = packet->systemAddress;
                }
                client->peer.DeallocatePacket(packet);
            } else {
                std::this_thread::yield();
            }
        }
        if (!client->connected) {
            state.SkipWithError("a client did not connect");
            return;
        }
    }

    RoundTrips trips;
    std::uint32_t serial = 0;
    unsigned char reliable[kMessageBytes] = {kEchoId, RELIABLE_ORDERED, 0};
    unsigned char stream[kMessageBytes] = {kEchoId, UNRELIABLE_SEQUENCED, 1};
    std::vector<Clock::time_point> sentAt(clients.size());
    std::vector<bool> answered(clients.size());
    for (auto _ : state) {
        ++serial;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            std::memcpy(reliable + 3, &serial, sizeof(serial));
            std::memcpy(stream + 3, &serial, sizeof(serial));
            sentAt[i] = Clock::now();
            answered[i] = false;
            clients[i]->peer.Send(reinterpret_cast<const char*>(reliable), kMessageBytes, IMMEDIATE_PRIORITY,
                                  RELIABLE_ORDERED, 0, clients[i]->server, false);
            clients[i]->peer.Send(reinterpret_cast<const char*>(stream), kMessageBytes, IMMEDIATE_PRIORITY,
                                  UNRELIABLE_SEQUENCED, 1, clients[i]->server, false);
        }
        std::size_t left = clients.size();
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (left > 0 && Clock::now() < deadline) {
            bool any = false;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                while (RakNet::Packet* packet = clients[i]->peer.Receive()) {
                    any = true;
                    if (packet->length == kMessageBytes && packet->data[0] == kEchoId) {
                        if (packet->data[1] == RELIABLE_ORDERED && !answered[i]) {
                            answered[i] = true;
                            --left;
                            trips.micros.push_back(
                                std::chrono::duration<double, std::micro>(Clock::now() - sentAt[i]).count());
                        } else if (packet->data[1] == UNRELIABLE_SEQUENCED) {
                            ++trips.streamReceived;
                        }
                    }
                    clients[i]->peer.DeallocatePacket(packet);
                }
            }
            if (!any)
                std::this_thread::yield();
        }
        if (left > 0) {
            state.SkipWithError("echoes missing");
            break;
        }
        trips.messages += 2 * clients.size();
    }
    trips.Report(state);
}

// ---------------------------------------------------------------------------
// ENet: a server thread echoing with the flags and channel each packet came
// with, ENet hosts as clients.

void EnetEcho(benchmark::State& state)
{
    const int clientCount = static_cast<int>(state.range(0));
    if (enet_initialize() != 0) {
        state.SkipWithError("enet_initialize failed");
        return;
    }
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* host = enet_host_create(&address, static_cast<std::size_t>(clientCount) + 4, 2, 0, 0);
    if (host == nullptr) {
        state.SkipWithError("ENet server failed");
        return;
    }
    enet_socket_get_address(host->socket, &address);
    std::atomic<bool> running{true};
    std::thread serverThread([&] {
        ENetEvent event;
        while (running.load()) {
            while (enet_host_service(host, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    ENetPacket* echo =
                        enet_packet_create(event.packet->data, event.packet->dataLength, event.packet->flags);
                    enet_peer_send(event.peer, event.channelID, echo);
                    enet_packet_destroy(event.packet);
                    enet_host_flush(host);
                }
            }
        }
    });

    std::vector<ENetHost*> clients;
    std::vector<ENetPeer*> peers;
    bool ready = true;
    for (int i = 0; i < clientCount && ready; ++i) {
        ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
        ENetPeer* peer = client != nullptr ? enet_host_connect(client, &address, 2, 0) : nullptr;
        ENetEvent event;
        ready = peer != nullptr && enet_host_service(client, &event, kPatienceMs) > 0 &&
                event.type == ENET_EVENT_TYPE_CONNECT;
        if (client != nullptr)
            clients.push_back(client);
        peers.push_back(peer);
    }

    RoundTrips trips;
    std::uint32_t serial = 0;
    unsigned char message[kMessageBytes] = {kEchoId};
    std::vector<Clock::time_point> sentAt(clients.size());
    std::vector<bool> answered(clients.size());
    if (!ready)
        state.SkipWithError("an ENet client did not connect");
    for (auto _ : state) {
        if (!ready)
            break;
        ++serial;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            std::memcpy(message + 3, &serial, sizeof(serial));
            sentAt[i] = Clock::now();
            answered[i] = false;
            enet_peer_send(peers[i], 0, enet_packet_create(message, kMessageBytes, ENET_PACKET_FLAG_RELIABLE));
            enet_peer_send(peers[i], 1, enet_packet_create(message, kMessageBytes, 0));
            enet_host_flush(clients[i]);
        }
        std::size_t left = clients.size();
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (left > 0 && Clock::now() < deadline) {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                ENetEvent event;
                while (enet_host_service(clients[i], &event, 0) > 0) {
                    if (event.type != ENET_EVENT_TYPE_RECEIVE)
                        continue;
                    if (event.channelID == 0 && !answered[i]) {
                        answered[i] = true;
                        --left;
                        trips.micros.push_back(
                            std::chrono::duration<double, std::micro>(Clock::now() - sentAt[i]).count());
                    } else if (event.channelID == 1) {
                        ++trips.streamReceived;
                    }
                    enet_packet_destroy(event.packet);
                }
            }
        }
        if (left > 0) {
            state.SkipWithError("echoes missing");
            break;
        }
        trips.messages += 2 * clients.size();
    }
    trips.Report(state);

    for (ENetHost* client : clients)
        enet_host_destroy(client);
    running.store(false);
    serverThread.join();
    enet_host_destroy(host);
    enet_deinitialize();
}

}  // namespace

BENCHMARK(TransportEcho)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(EnetEcho)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The transport echo server beside an ENet echo server doing the same work,
// each measured the same way:
//
// - the server is a process of its own, pinned to the first half of the
//   cores (the transport: the zavo-transport-echo tool; ENet: a forked child
//   running a one-thread ENet echo loop); this process, the load generator,
//   pins itself to the other half;
// - N clients each keep W reliable ordered 100-byte messages in flight on
//   channel 0 and send one unreliable sequenced 100-byte message on channel 1
//   with every reliable one; every echo of a reliable message sends the
//   next;
// - both kinds of client are driven alike, by one thread per load core (at
//   most one per client), each owning a share of the clients: it asks,
//   without waiting, which of its clients' sockets are readable
//   (level-triggered epoll: the cost is the ready sockets, not all 43 of a
//   thread's clients at 128), services those, and any client not serviced
//   in the last millisecond (their timers: resends, acknowledgements,
//   pings). It never sleeps while a run goes: the load cores are the load
//   generator's own, so a spinning driver takes nothing from the servers,
//   and neither side's round trips carry a client thread's wake-up (on this
//   VM waking a thread on another core costs more than a client's own work
//   on a message; on a one-core machine, where the drivers share the
//   server's core, they wait for their sockets instead). An ENet client is
//   a host serviced with enet_host_service (timeout 0); a transport client
//   is a stepped peer (no threads of its own) stepped with Step, its side of
//   the work running in its user update callback on the stepping thread. No
//   client has a thread of its own;
// - after a warm-up the run is measured for a fixed time;
// - each workload runs for the transport and then for ENet, back to back.
//   A one-in-a-hundred slow round trip of the host sets either side's p99,
//   so a comparison wants several such pairs from one invocation:
//   ZAVO_ECHO_ROUNDS=N runs the whole series of workloads N times over
//   (names gain /round:R), ZAVO_ECHO_SECONDS=S measures S seconds per run
//   (default 3); bench/libraries/raknet/echo_table.py takes the medians of
//   the per-round ratios.
//
// Counters of a run:
//   msgs_per_s       echoes received per second (reliable and sequenced)
//   rtt_p50_us/p90/p99  round trip of the reliable messages, send to echo
//   srv_us_per_msg   server CPU time (user + system, the server process's
//                    own) per echoed message: throughput bought with more
//                    cores shows here
//   srv_cores        server CPU seconds per second of the run
//   srv_switches_per_msg  context switches of the server's threads
//                    (voluntary: a thread went to sleep and was woken
//                    again; involuntary: it was preempted) per echoed
//                    message: the hand-offs and wake-ups a message costs
//   load_cores       CPU seconds per second of this process, the load
//                    generator (its spinning drivers: about its number of
//                    load cores)
//   load_busy_cores  seconds per second the drivers spent servicing clients
//                    rather than finding none readable, summed over them
//   load_busy_max    the same for the busiest driver: near 1, its clients
//                    set the row's figures, not the server
//   idle_cpu_pct     (Idle runs) the server's CPU use over 10 s with 32
//                    connected, silent clients, in % of one core
//   connected, connect_ms  (FloodConnect runs) whether, and how fast, a new
//                    client connects to a server of 32 slots while 64
//                    addresses hold half-open handshakes

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "raknet/RakPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageBytes = 100;
constexpr unsigned char kEchoId = 134;
constexpr auto kPatience = std::chrono::seconds(15);
constexpr auto kWarmUp = std::chrono::milliseconds(500);
// Round trips one driver thread records without growing its store.
constexpr std::size_t kReservedSamples = std::size_t{1} << 20;
// A driver thread services each client at least this often, readable or
// not, for its timers; it looks for clients due every kTimerPassInterval.
constexpr auto kTimerInterval = std::chrono::milliseconds(1);
constexpr auto kTimerPassInterval = std::chrono::microseconds(250);
constexpr long kDefaultMeasuredSeconds = 3;
constexpr auto kIdleMeasured = std::chrono::seconds(10);
constexpr int kIdleClients = 32;
constexpr int kFloodSlots = 32;
constexpr int kFloodAddresses = 64;

// A positive whole number from the environment, or the default.
long FromEnvironment(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    char* end = nullptr;
    const long value = text != nullptr ? std::strtol(text, &end, 10) : 0;
    return text != nullptr && end != text && *end == '\0' && value > 0 ? value : fallback;
}

std::chrono::seconds MeasuredTime()
{
    static const long seconds = FromEnvironment("ZAVO_ECHO_SECONDS", kDefaultMeasuredSeconds);
    return std::chrono::seconds(seconds);
}

// ---------------------------------------------------------------------------
// Cores, processes and their CPU time.

std::vector<int> AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cores.push_back(c);
    }
    return cores;
}

// The cores of this process as first seen: the server takes the first half,
// the load generator the rest (both the same core on a one-core machine).
const std::vector<int>& MachineCores()
{
    static const std::vector<int> cores = AllowedCores();
    return cores;
}

void PinTo(bool serverHalf)
{
    const std::vector<int>& cores = MachineCores();
    if (cores.empty())
        return;
    const std::size_t half = std::max<std::size_t>(1, cores.size() / 2);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (serverHalf || cores.size() < 2) {
        for (std::size_t i = 0; i < half; ++i)
            CPU_SET(cores[i], &set);
    } else {
        for (std::size_t i = half; i < cores.size(); ++i)
            CPU_SET(cores[i], &set);
    }
    sched_setaffinity(0, sizeof(set), &set);
}

unsigned LoadCores()
{
    const std::size_t n = MachineCores().size();
    return static_cast<unsigned>(n < 2 ? 1 : n - std::max<std::size_t>(1, n / 2));
}

// User plus system CPU seconds of a process and all its threads, living and
// ended, from /proc (clock-tick resolution).
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the command: state is field 3; utime and stime are 14, 15.
    unsigned long long utime = 0, stime = 0;
    const char* p = text.c_str() + close + 2;
    for (int field = 3; field < 14 && *p != '\0'; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return 0;
        ++p;
    }
    if (std::sscanf(p, "%llu %llu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches (voluntary and involuntary) of a process's living
// threads so far, from /proc.
double ProcessSwitches(pid_t pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, std::filesystem::directory_options::skip_permission_denied)) {
        std::ifstream in(entry.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
        }
    }
    return total;
}

// A server child process, pinned to the server's half, ended with SIGTERM.
class ServerProcess {
public:
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The transport echo tool; its first line names the port.
    static std::unique_ptr<ServerProcess> TransportEcho()
    {
        auto server = std::unique_ptr<ServerProcess>(new ServerProcess);
        server->Start([] {
            execl(ZAVO_TRANSPORT_ECHO, ZAVO_TRANSPORT_ECHO, "--port", "0", "--host", "127.0.0.1",
                  "--max-connections", "256", "--half-open-per-ip", "256", "--half-open", "256",
                  static_cast<char*>(nullptr));
            _exit(127);
        });
        return server;
    }

    // The transport echo tool as a game server of kFloodSlots players runs
    // it, with the default limits of half-open records.
    static std::unique_ptr<ServerProcess> TransportEchoForFlood()
    {
        auto server = std::unique_ptr<ServerProcess>(new ServerProcess);
        server->Start([] {
            execl(ZAVO_TRANSPORT_ECHO, ZAVO_TRANSPORT_ECHO, "--port", "0", "--host", "127.0.0.1",
                  "--max-connections", "32", static_cast<char*>(nullptr));
            _exit(127);
        });
        return server;
    }

    // ENet's echo: one thread serving the host, every packet sent back on its
    // channel with its flags, as a plain ENet server would.
    static std::unique_ptr<ServerProcess> EnetEcho(std::size_t peers = 256)
    {
        auto server = std::unique_ptr<ServerProcess>(new ServerProcess);
        server->Start([peers] {
            if (enet_initialize() != 0)
                _exit(1);
            ENetAddress address{};
            enet_address_set_host(&address, "127.0.0.1");
            address.port = 0;
            ENetHost* host = enet_host_create(&address, peers, 2, 0, 0);
            if (host == nullptr)
                _exit(1);
            enet_socket_get_address(host->socket, &address);
            std::printf("listening %u\n", static_cast<unsigned>(address.port));
            std::fflush(stdout);
            ENetEvent event;
            for (;;) {
                while (enet_host_service(host, &event, 1) > 0) {
                    if (event.type != ENET_EVENT_TYPE_RECEIVE)
                        continue;
                    ENetPacket* echo =
                        enet_packet_create(event.packet->data, event.packet->dataLength, event.packet->flags);
                    enet_peer_send(event.peer, event.channelID, echo);
                    enet_packet_destroy(event.packet);
                }
            }
        });
        return server;
    }

    ~ServerProcess()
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
    double CpuSeconds() const { return pid_ > 0 ? ProcessCpuSeconds(pid_) : 0; }
    double Switches() const { return pid_ > 0 ? ProcessSwitches(pid_) : 0; }

private:
    ServerProcess() = default;

    template <typename Body>
    void Start(Body body)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            PinTo(true);
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            body();
            _exit(0);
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

    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread drain_;
};

// ---------------------------------------------------------------------------
// What the drivers share and what each collects.

struct RunControl {
    std::atomic<bool> measuring{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
};

struct DriverResult {
    std::vector<double> micros;
    std::uint64_t echoes = 0;
    // Measured time the thread spent servicing clients, not waiting.
    Clock::duration busy{};
};

// A driver thread's sockets, asked which are readable without waiting:
// level-triggered epoll, so a call costs the ready sockets, not all of them.
class ReadableSockets {
public:
    template <typename SocketAt>
    ReadableSockets(std::size_t count, SocketAt socketAt) : epoll_(epoll_create1(EPOLL_CLOEXEC)), events_(count)
    {
        ready_.reserve(count);
        for (std::size_t k = 0; epoll_ >= 0 && k < count; ++k) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = k;
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, socketAt(k), &event) != 0) {
                close(epoll_);
                epoll_ = -1;
            }
        }
    }
    ReadableSockets(const ReadableSockets&) = delete;
    ReadableSockets& operator=(const ReadableSockets&) = delete;
    ~ReadableSockets()
    {
        if (epoll_ >= 0)
            close(epoll_);
    }

    bool Ready() const { return epoll_ >= 0; }

    // The indexes of the readable sockets, waiting up to waitMs for one.
    std::span<const std::size_t> Poll(int waitMs)
    {
        ready_.clear();
        const int n = epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), waitMs);
        for (int i = 0; i < n; ++i)
            ready_.push_back(events_[static_cast<std::size_t>(i)].data.u64);
        return ready_;
    }

private:
    int epoll_;
    std::vector<epoll_event> events_;
    std::vector<std::size_t> ready_;
};

// Send times of one client's reliable messages in flight; they come back in
// order.
struct InFlight {
    std::deque<Clock::time_point> sentAt;
    std::uint32_t serial = 0;
};

void WritePayload(unsigned char* bytes, unsigned char reliability, unsigned char channel, std::uint32_t serial)
{
    std::memset(bytes, 0, kMessageBytes);
    bytes[0] = kEchoId;
    bytes[1] = reliability;
    bytes[2] = channel;
    std::memcpy(bytes + 3, &serial, sizeof(serial));
}

// Clients split over driver threads, one per load core at most. Runs the
// warm-up and the measured time; returns the measured seconds and the server
// CPU seconds spent in them.
struct Measured {
    double seconds = 0;
    double serverCpu = 0;
    double serverSwitches = 0;
    double loadCpu = 0;
};

// Warm-up, then the measured time; the run stops at its end.
Measured MeasureWindow(const ServerProcess& server, RunControl& control)
{
    std::this_thread::sleep_for(kWarmUp);
    Measured measured;
    const double cpuStart = server.CpuSeconds();
    const double switchesStart = server.Switches();
    const double loadStart = ProcessCpuSeconds(getpid());
    const auto start = Clock::now();
    control.measuring.store(true);
    std::this_thread::sleep_for(MeasuredTime());
    control.measuring.store(false);
    const auto end = Clock::now();
    measured.serverCpu = server.CpuSeconds() - cpuStart;
    measured.serverSwitches = server.Switches() - switchesStart;
    measured.loadCpu = ProcessCpuSeconds(getpid()) - loadStart;
    measured.seconds = std::chrono::duration<double>(end - start).count();
    control.stop.store(true);
    return measured;
}

// The load generator: clientCount clients split over one thread per load
// core. socketOf(i) is client i's socket; service(i, result) services it
// once and returns true when an echo came. A thread whose clients get no
// echo for the patience time fails the run.
template <typename SocketOf, typename Service>
Measured RunDrivers(std::size_t clientCount, const ServerProcess& server, RunControl& control,
                    std::vector<DriverResult>& results, SocketOf socketOf, Service service)
{
    const std::size_t threads = std::min<std::size_t>(clientCount, LoadCores());
    // Drivers spin only on cores of their own: on a one-core machine they
    // share the server's, and wait for their sockets instead.
    const int waitMs = MachineCores().size() < 2 ? 1 : 0;
    results.assign(threads, DriverResult{});
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<std::size_t> mine;
            for (std::size_t i = t; i < clientCount; i += threads)
                mine.push_back(i);
            ReadableSockets readable(mine.size(), [&](std::size_t k) { return socketOf(mine[k]); });
            DriverResult& result = results[t];
            if (!readable.Ready()) {
                control.failed.store(true);
                return;
            }
            // Growing the samples in the measured time would cost the
            // clients' side copies the servers do not pay.
            result.micros.reserve(kReservedSamples);
            auto lastEcho = Clock::now();
            auto nextTimerPass = lastEcho;
            // When each client was last serviced: one serviced within the
            // timer interval has run its timers then.
            std::vector<Clock::time_point> serviced(mine.size(), lastEcho - kTimerInterval);
            while (!control.stop.load(std::memory_order_relaxed)) {
                const std::span<const std::size_t> ready = readable.Poll(waitMs);
                const auto now = Clock::now();
                bool any = false;
                bool worked = !ready.empty();
                for (std::size_t k : ready) {
                    any = service(mine[k], result) || any;
                    serviced[k] = now;
                }
                if (now >= nextTimerPass) {
                    nextTimerPass = now + kTimerPassInterval;
                    for (std::size_t k = 0; k < mine.size(); ++k) {
                        if (now - serviced[k] < kTimerInterval)
                            continue;
                        any = service(mine[k], result) || any;
                        serviced[k] = now;
                        worked = true;
                    }
                }
                if (worked && control.measuring.load(std::memory_order_relaxed))
                    result.busy += Clock::now() - now;
                if (any)
                    lastEcho = now;
                else if (now - lastEcho > kPatience)
                    control.failed.store(true);
            }
        });
    }
    const Measured measured = MeasureWindow(server, control);
    for (auto& w : workers)
        w.join();
    return measured;
}

void Report(benchmark::State& state, const std::vector<DriverResult>& results, const Measured& measured)
{
    const double seconds = measured.seconds;
    const double serverCpu = measured.serverCpu;
    std::vector<double> micros;
    std::uint64_t echoes = 0;
    double busy = 0;
    double busiest = 0;
    for (const auto& r : results) {
        micros.insert(micros.end(), r.micros.begin(), r.micros.end());
        echoes += r.echoes;
        const double seconds = std::chrono::duration<double>(r.busy).count();
        busy += seconds;
        busiest = std::max(busiest, seconds);
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    state.counters["msgs_per_s"] = static_cast<double>(echoes) / seconds;
    state.counters["rtt_p50_us"] = at(0.50);
    state.counters["rtt_p90_us"] = at(0.90);
    state.counters["rtt_p99_us"] = at(0.99);
    state.counters["srv_us_per_msg"] = echoes == 0 ? 0.0 : serverCpu * 1e6 / static_cast<double>(echoes);
    state.counters["srv_cores"] = serverCpu / seconds;
    state.counters["srv_switches_per_msg"] =
        echoes == 0 ? 0.0 : measured.serverSwitches / static_cast<double>(echoes);
    state.counters["load_cores"] = measured.loadCpu / seconds;
    state.counters["load_busy_cores"] = busy / seconds;
    state.counters["load_busy_max"] = busiest / seconds;
}

// ---------------------------------------------------------------------------
// The transport: stepped peers as clients. Each client's side of the
// workload runs in its peer's user update callback, which Step runs on the
// stepping thread before each cycle, as ENet's client work runs on the
// thread that services its host.

struct TransportClient {
    RakNet::SystemAddress server;
    bool connected = false;
    RunControl* control = nullptr;
    int window = 1;
    bool started = false;
    InFlight flight;
    std::vector<RakNet::Packet*> packets;
    // Echoes received, measured or not: the driver's sign of progress.
    std::uint64_t received = 0;
    // Where the thread stepping the peer collects what it measures.
    DriverResult* result = nullptr;
    // Last, so that it stops before the rest goes.
    std::unique_ptr<RakNet::RakPeer> peer = std::make_unique<RakNet::RakPeer>();

    ~TransportClient() { peer.reset(); }
};

void SendTransportPair(TransportClient& client)
{
    unsigned char bytes[kMessageBytes];
    const std::uint32_t serial = ++client.flight.serial;
    WritePayload(bytes, UNRELIABLE_SEQUENCED, 1, serial);
    client.peer->Send(reinterpret_cast<const char*>(bytes), kMessageBytes, IMMEDIATE_PRIORITY, UNRELIABLE_SEQUENCED,
                      1, client.server, false);
    WritePayload(bytes, RELIABLE_ORDERED, 0, serial);
    client.flight.sentAt.push_back(Clock::now());
    client.peer->Send(reinterpret_cast<const char*>(bytes), kMessageBytes, IMMEDIATE_PRIORITY, RELIABLE_ORDERED, 0,
                      client.server, false);
}

void TransportClientTick(RakNet::RakPeer* peer, void* data)
{
    TransportClient& client = *static_cast<TransportClient*>(data);
    RunControl* control = client.control;
    const bool running = control != nullptr && !control->stop.load(std::memory_order_relaxed);
    DriverResult* result = client.result;
    const bool measuring = running && result != nullptr && control->measuring.load(std::memory_order_relaxed);
    peer->ReceiveAll(client.packets);
    for (RakNet::Packet* packet : client.packets) {
        if (packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED) {
            client.server = packet->systemAddress;
            client.connected = true;
            continue;
        }
        if (!running || packet->length != kMessageBytes || packet->data[0] != kEchoId)
            continue;
        ++client.received;
        if (measuring)
            ++result->echoes;
        if (packet->data[1] == RELIABLE_ORDERED && !client.flight.sentAt.empty()) {
            if (measuring)
                result->micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - client.flight.sentAt.front()).count());
            client.flight.sentAt.pop_front();
            SendTransportPair(client);
        }
    }
    peer->DeallocatePackets(client.packets.data(), static_cast<unsigned>(client.packets.size()));
    if (running && !client.started) {
        client.started = true;
        for (int w = 0; w < client.window; ++w)
            SendTransportPair(client);
    }
}

using TransportClients = std::vector<std::unique_ptr<TransportClient>>;

int SocketOf(const TransportClient& client)
{
    return static_cast<RakNet::RNS2_Berkley*>(client.peer->GetSocketList()[0])->GetSocket();
}

// Steps every client once, waiting up to 1 ms for any datagram first.
void StepAll(TransportClients& clients)
{
    std::vector<pollfd> fds;
    for (auto& client : clients)
        fds.push_back(pollfd{SocketOf(*client), POLLIN, 0});
    poll(fds.data(), fds.size(), 1);
    for (auto& client : clients)
        client->peer->Step();
}

// Starts and connects clientCount stepped peers, each from its own loopback
// address; empty on failure.
TransportClients ConnectTransportClients(std::uint16_t port, int clientCount, int window)
{
    TransportClients clients;
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<TransportClient>();
        client->window = window;
        client->peer->SetUserUpdateThread(&TransportClientTick, client.get());
        const std::string ip = "127.0.1." + std::to_string(1 + i);
        RakNet::SocketDescriptor descriptor(0, ip.c_str());
        if (!client->peer->SetStepped(true) || client->peer->Startup(1, &descriptor, 1) != RakNet::RAKNET_STARTED ||
            client->peer->Connect("127.0.0.1", port, nullptr, 0) != RakNet::CONNECTION_ATTEMPT_STARTED)
            return {};
        clients.push_back(std::move(client));
    }
    const auto deadline = Clock::now() + kPatience;
    const auto allConnected = [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->connected; });
    };
    while (!allConnected() && Clock::now() < deadline)
        StepAll(clients);
    return allConnected() ? std::move(clients) : TransportClients{};
}

void StopTransportClients(TransportClients& clients)
{
    for (auto& client : clients)
        client->peer->Shutdown(0);
}

void TransportEcho(benchmark::State& state)
{
    PinTo(false);
    const int clientCount = static_cast<int>(state.range(0));
    const int window = static_cast<int>(state.range(1));
    auto server = ServerProcess::TransportEcho();
    if (server->Port() == 0) {
        state.SkipWithError("echo server did not start");
        return;
    }
    auto clients = ConnectTransportClients(server->Port(), clientCount, window);
    if (clients.empty()) {
        state.SkipWithError("a client did not connect");
        return;
    }
    for (auto _ : state) {
        RunControl control;
        for (auto& client : clients)
            client->control = &control;
        std::vector<DriverResult> results;
        const Measured measured = RunDrivers(
            clients.size(), *server, control, results, [&](std::size_t i) { return SocketOf(*clients[i]); },
            [&](std::size_t i, DriverResult& result) {
                TransportClient& client = *clients[i];
                const std::uint64_t before = client.received;
                client.result = &result;
                client.peer->Step();
                client.result = nullptr;
                return client.received != before;
            });
        StopTransportClients(clients);
        if (control.failed.load()) {
            state.SkipWithError("echoes stopped");
            break;
        }
        state.SetIterationTime(measured.seconds);
        Report(state, results, measured);
    }
}

// ---------------------------------------------------------------------------
// ENet: hosts as clients.

// ENet's library for the length of a run; ends after everything made with it.
struct EnetLibrary {
    bool ready = enet_initialize() == 0;
    EnetLibrary() = default;
    EnetLibrary(const EnetLibrary&) = delete;
    EnetLibrary& operator=(const EnetLibrary&) = delete;
    ~EnetLibrary()
    {
        if (ready)
            enet_deinitialize();
    }
};

struct EnetClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    InFlight flight;
};

void SendEnetPair(EnetClient& client)
{
    unsigned char bytes[kMessageBytes];
    const std::uint32_t serial = ++client.flight.serial;
    WritePayload(bytes, UNRELIABLE_SEQUENCED, 1, serial);
    enet_peer_send(client.peer, 1, enet_packet_create(bytes, kMessageBytes, 0));
    WritePayload(bytes, RELIABLE_ORDERED, 0, serial);
    client.flight.sentAt.push_back(Clock::now());
    enet_peer_send(client.peer, 0, enet_packet_create(bytes, kMessageBytes, ENET_PACKET_FLAG_RELIABLE));
}

struct EnetClients {
    std::vector<EnetClient> clients;
    ~EnetClients()
    {
        for (auto& c : clients)
            if (c.host != nullptr)
                enet_host_destroy(c.host);
    }
};

bool ConnectEnetClients(std::uint16_t port, int clientCount, EnetClients& out)
{
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = port;
    for (int i = 0; i < clientCount; ++i) {
        EnetClient client;
        client.host = enet_host_create(nullptr, 1, 2, 0, 0);
        if (client.host == nullptr)
            return false;
        out.clients.push_back(client);
        out.clients.back().peer = enet_host_connect(client.host, &address, 2, 0);
        ENetEvent event;
        if (out.clients.back().peer == nullptr ||
            enet_host_service(client.host, &event,
                              static_cast<enet_uint32>(std::chrono::milliseconds(kPatience).count())) <= 0 ||
            event.type != ENET_EVENT_TYPE_CONNECT)
            return false;
    }
    return true;
}

void EnetEcho(benchmark::State& state)
{
    PinTo(false);
    const int clientCount = static_cast<int>(state.range(0));
    const int window = static_cast<int>(state.range(1));
    const EnetLibrary enet;
    if (!enet.ready) {
        state.SkipWithError("enet_initialize failed");
        return;
    }
    {
        auto server = ServerProcess::EnetEcho();
        EnetClients set;
        if (server->Port() == 0 || !ConnectEnetClients(server->Port(), clientCount, set)) {
            state.SkipWithError("ENet server or client failed");
        } else {
            auto& clients = set.clients;
            for (auto _ : state) {
                RunControl control;
                std::vector<DriverResult> results;
                for (auto& client : clients) {
                    for (int w = 0; w < window; ++w)
                        SendEnetPair(client);
                    enet_host_flush(client.host);
                }
                const Measured measured = RunDrivers(
                    clients.size(), *server, control, results,
                    [&](std::size_t i) { return static_cast<int>(clients[i].host->socket); },
                    [&](std::size_t i, DriverResult& result) {
                        EnetClient& client = clients[i];
                        ENetEvent event;
                        bool echoed = false;
                        while (enet_host_service(client.host, &event, 0) > 0) {
                            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                                continue;
                            echoed = true;
                            const bool measuring = control.measuring.load(std::memory_order_relaxed);
                            if (measuring)
                                ++result.echoes;
                            if (event.channelID == 0 && !client.flight.sentAt.empty()) {
                                if (measuring)
                                    result.micros.push_back(std::chrono::duration<double, std::micro>(
                                                                Clock::now() - client.flight.sentAt.front())
                                                                .count());
                                client.flight.sentAt.pop_front();
                                SendEnetPair(client);
                            }
                            enet_packet_destroy(event.packet);
                        }
                        if (echoed)
                            enet_host_flush(client.host);
                        return echoed;
                    });
                if (control.failed.load()) {
                    state.SkipWithError("echoes stopped");
                    break;
                }
                state.SetIterationTime(measured.seconds);
                Report(state, results, measured);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Idle: connected clients that say nothing.

void ReportIdle(benchmark::State& state, double cpuSeconds, double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["idle_cpu_pct"] = 100.0 * cpuSeconds / seconds;
}

// The idle clients keep answering the server (acknowledgements, pings), as
// connected clients do: both kinds are serviced every 5 ms. Returns the
// server's CPU use over the measured time after a second's settling.
template <typename ServiceAll>
void MeasureIdle(benchmark::State& state, const ServerProcess& server, ServiceAll serviceAll)
{
    const auto serviceUntil = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            serviceAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    for (auto _ : state) {
        serviceUntil(Clock::now() + std::chrono::seconds(1));
        const double cpuStart = server.CpuSeconds();
        const auto start = Clock::now();
        serviceUntil(start + kIdleMeasured);
        ReportIdle(state, server.CpuSeconds() - cpuStart, std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void TransportIdle(benchmark::State& state)
{
    PinTo(false);
    auto server = ServerProcess::TransportEcho();
    auto clients = server->Port() == 0 ? TransportClients{} : ConnectTransportClients(server->Port(), kIdleClients, 1);
    if (clients.empty()) {
        state.SkipWithError("echo server or a client failed");
        return;
    }
    MeasureIdle(state, *server, [&] {
        for (auto& client : clients)
            client->peer->Step();
    });
    StopTransportClients(clients);
}

void EnetIdle(benchmark::State& state)
{
    PinTo(false);
    const EnetLibrary enet;
    if (!enet.ready) {
        state.SkipWithError("enet_initialize failed");
        return;
    }
    {
        auto server = ServerProcess::EnetEcho();
        EnetClients set;
        if (server->Port() == 0 || !ConnectEnetClients(server->Port(), kIdleClients, set)) {
            state.SkipWithError("ENet server or client failed");
        } else {
            MeasureIdle(state, *server, [&] {
                for (auto& c : set.clients) {
                    ENetEvent event;
                    while (enet_host_service(c.host, &event, 0) > 0)
                        if (event.type == ENET_EVENT_TYPE_RECEIVE)
                            enet_packet_destroy(event.packet);
                }
            });
        }
    }
}

// ---------------------------------------------------------------------------
// A half-open handshake flood: from kFloodAddresses loopback addresses,
// clients start the handshake with a server of kFloodSlots slots and stop
// after its answer (the transport's reply 2, ENet's verify-connect), then a
// new client connects. Counters: connected (1 or 0 within the patience
// time) and connect_ms.

void ReportConnect(benchmark::State& state, bool connected, Clock::time_point start)
{
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000);
    state.counters["connected"] = connected ? 1 : 0;
    state.counters["connect_ms"] = ms;
}

std::string FloodAddress(int i) { return "127.0.3." + std::to_string(1 + i); }

// Waits for a datagram at fd; its length, or -1 when none came in time.
ssize_t AwaitDatagram(int fd, unsigned char* buffer, std::size_t size)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0)
        return -1;
    return recv(fd, buffer, size, 0);
}

// Request 2 of an unsecured handshake, as a client that connects to
// 127.0.0.1:port sends it.
std::vector<unsigned char> OpenConnectionRequest2(std::uint16_t port, std::uint64_t guid)
{
    static const unsigned char kMarker[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                              0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
    std::vector<unsigned char> out{ID_OPEN_CONNECTION_REQUEST_2};
    out.insert(out.end(), std::begin(kMarker), std::end(kMarker));
    const std::uint32_t loopback = ~htonl(INADDR_LOOPBACK);
    out.push_back(4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&loopback);
    out.insert(out.end(), bytes, bytes + 4);
    out.push_back(static_cast<unsigned char>(port >> 8));
    out.push_back(static_cast<unsigned char>(port & 0xFF));
    const std::uint16_t mtu = 1492;
    out.push_back(static_cast<unsigned char>(mtu & 0xFF));
    out.push_back(static_cast<unsigned char>(mtu >> 8));
    for (int b = 0; b < 8; ++b)
        out.push_back(static_cast<unsigned char>(guid >> (8 * b)));
    return out;
}

struct FloodSockets {
    std::vector<int> fds;
    ~FloodSockets()
    {
        for (int fd : fds)
            close(fd);
    }
};

// Every flooding address gets its reply 2; false when one does not.
bool TransportHalfOpenFlood(std::uint16_t port, FloodSockets& sockets)
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kFloodAddresses; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockets.fds.push_back(fd);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, FloodAddress(i).c_str(), &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            return false;
        const auto request = OpenConnectionRequest2(port, 1000 + static_cast<std::uint64_t>(i));
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
        unsigned char reply[64];
        if (AwaitDatagram(fd, reply, sizeof(reply)) < 1 || reply[0] != ID_OPEN_CONNECTION_REPLY_2)
            return false;
    }
    return true;
}

void TransportFloodConnect(benchmark::State& state)
{
    PinTo(false);
    auto server = ServerProcess::TransportEchoForFlood();
    FloodSockets flood;
    if (server->Port() == 0 || !TransportHalfOpenFlood(server->Port(), flood)) {
        state.SkipWithError("echo server or the flood failed");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        auto clients = ConnectTransportClients(server->Port(), 1, 1);
        ReportConnect(state, !clients.empty(), start);
        StopTransportClients(clients);
    }
}

void EnetFloodConnect(benchmark::State& state)
{
    PinTo(false);
    const EnetLibrary enet;
    if (!enet.ready) {
        state.SkipWithError("enet_initialize failed");
        return;
    }
    {
        auto server = ServerProcess::EnetEcho(kFloodSlots);
        std::vector<ENetHost*> flood;
        bool flooded = server->Port() != 0;
        ENetAddress address{};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = server->Port();
        for (int i = 0; flooded && i < kFloodAddresses; ++i) {
            // A host that sends its connect and never services the answer.
            ENetAddress local{};
            enet_address_set_host(&local, FloodAddress(i).c_str());
            ENetHost* host = enet_host_create(&local, 1, 2, 0, 0);
            flooded = host != nullptr && enet_host_connect(host, &address, 2, 0) != nullptr;
            if (host == nullptr)
                break;
            flood.push_back(host);
            enet_host_flush(host);
            pollfd ready{host->socket, POLLIN, 0};
            // The first 32 are answered; the rest find no free peer.
            if (i < kFloodSlots)
                flooded = poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) > 0;
        }
        if (!flooded) {
            state.SkipWithError("ENet server or the flood failed");
        } else {
            for (auto _ : state) {
                EnetClients set;
                const auto start = Clock::now();
                ReportConnect(state, ConnectEnetClients(server->Port(), 1, set), start);
            }
        }
        for (ENetHost* host : flood)
            enet_host_destroy(host);
    }
}

// Each workload runs the transport and then ENet, back to back, so that the
// two see the same machine; with several rounds the whole series repeats.
const bool kRegistered = [] {
    const long rounds = FromEnvironment("ZAVO_ECHO_ROUNDS", 1);
    for (long round = 1; round <= rounds; ++round) {
        for (int window : {1, 8}) {
            for (int clients : {1, 8, 32, 128}) {
                for (auto [name, body] :
                     {std::pair{"TransportEcho", &TransportEcho}, std::pair{"EnetEcho", &EnetEcho}}) {
                    auto* run = benchmark::RegisterBenchmark(name, body);
                    if (rounds > 1)
                        run->Args({clients, window, round})->ArgNames({"clients", "in_flight", "round"});
                    else
                        run->Args({clients, window})->ArgNames({"clients", "in_flight"});
                    run->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    for (auto [name, body] : {std::pair{"TransportIdle", &TransportIdle}, std::pair{"EnetIdle", &EnetIdle},
                              std::pair{"TransportFloodConnect", &TransportFloodConnect},
                              std::pair{"EnetFloodConnect", &EnetFloodConnect}})
        benchmark::RegisterBenchmark(name, body)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

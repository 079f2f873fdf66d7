#include "tools/bot/Load.h"

#include <arpa/inet.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

#include "raknet/MessageIdentifiers.h"
#include "raknet/PacketPriority.h"
#include "raknet/RakPeer.h"
#include "tools/bot/Messages.h"
#include "tools/bot/Snapshot.h"
#include "tools/bot/SyncPackets.h"

namespace zavo_bot {

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// How often a driver thread steps each of its peers: well below the sync
// period, so acknowledgements and relays are taken up promptly, and far
// above the 1 ms of a peer's own update thread.
constexpr Millis kStepPeriod{5};
// After the load, how long the bots are stepped at most so their quit
// messages and disconnection notices reach the server (and are acknowledged)
// before their sockets close; stepping ends as soon as every bot has left.
constexpr Millis kQuitGrace{5000};
constexpr Millis kFetchTimeout{15000};
// The crowd stands within this many metres of the origin.
constexpr float kCrowdRadius = 5;

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::uint16_t MessageId(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 ? static_cast<std::uint16_t>(bytes[1] | bytes[2] << 8) : 0xFFFF;
}

// The address bot `index` binds: see LoadPlan::ownAddresses.
std::string BotAddress(const LoadPlan& plan, unsigned index) {
  in_addr base{};
  if (!plan.ownAddresses || inet_pton(AF_INET, plan.bind.c_str(), &base) != 1) return plan.bind;
  const std::uint32_t host = ntohl(base.s_addr);
  if (host >> 24 != 127 || (host & 0x00FFFFFF) + index >= 0x00FFFFFF) return plan.bind;
  in_addr mine{htonl(host + index)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &mine, text, sizeof text);
  return text;
}

const char* TransportFailure(std::uint8_t id) {
  switch (id) {
    case ID_CONNECTION_ATTEMPT_FAILED: return "connection attempt failed";
    case ID_NO_FREE_INCOMING_CONNECTIONS: return "server full";
    case ID_CONNECTION_BANNED: return "banned";
    case ID_INVALID_PASSWORD: return "invalid password";
    case ID_INCOMPATIBLE_PROTOCOL_VERSION: return "incompatible protocol";
    case ID_PUBLIC_KEY_MISMATCH: return "public key mismatch";
    case ID_OUR_SYSTEM_REQUIRES_SECURITY: return "security required";
    case ID_REMOTE_SYSTEM_REQUIRES_PUBLIC_KEY: return "public key required";
    case ID_DISCONNECTION_NOTIFICATION: return "closed by the server";
    case ID_CONNECTION_LOST: return "connection lost";
    default: return nullptr;
  }
}

// One bot: its own stepped peer, its join, its walk. Only the driver thread
// that owns it touches it, but for the counters and the stage, which the
// coordinating thread reads.
class LoadBot {
 public:
  enum Stage : int { kIdle, kConnecting, kJoining, kPlaying, kFailed };

  LoadBot(unsigned index, const LoadPlan& plan) : index_(index), plan_(plan), random_(plan.seed * 7919u + index) {
    std::uniform_real_distribution<float> angle(0, 2 * std::numbers::pi_v<float>);
    if (plan.crowd) {
      std::uniform_real_distribution<float> radius(0, kCrowdRadius);
      const float a = angle(random_), r = radius(random_);
      position_ = {r * std::cos(a), r * std::sin(a), 10};
    } else {
      std::uniform_real_distribution<float> coordinate(-plan.side / 2, plan.side / 2);
      position_ = {coordinate(random_), coordinate(random_), 10};
    }
    direction_ = angle(random_);
  }
  ~LoadBot() { peer_.Shutdown(0); }

  Stage GetStage() const { return stage_.load(std::memory_order_acquire); }
  const std::string& Failure() const { return failure_; }
  std::uint64_t Relays() const { return relays_.load(std::memory_order_relaxed); }
  std::uint64_t SyncSent() const { return syncSent_.load(std::memory_order_relaxed); }

  void Start() {
    peer_.SetStepped(true);
    const std::string address = BotAddress(plan_, index_);
    RakNet::SocketDescriptor socket(0, address.c_str());
    if (peer_.Startup(1, &socket, 1) != RakNet::RAKNET_STARTED) return Fail("no socket");
    if (!Connect()) return Fail("connect refused");
    SetStage(kConnecting);
  }

  // One turn of the driver: what came in, then the sync report when due.
  void Turn(Clock::time_point now) {
    const Stage stage = GetStage();
    if (stage == kIdle || stage == kFailed) return;
    peer_.Step();
    while (RakNet::Packet* packet = peer_.Receive()) {
      if (GetStage() != kFailed)
        Handle(std::span<const std::uint8_t>(packet->data, packet->length), packet->systemAddress);
      peer_.DeallocatePacket(packet);
    }
    TakeFetchedBlob();
    if (GetStage() == kPlaying && now >= nextSync_) {
      Walk(now);
      OnFoot report;
      report.position = position_;
      report.heading = PackHeading(direction_ * 180 / std::numbers::pi_v<float>);
      Send(EncodePlayerSync(report), UNRELIABLE_SEQUENCED);
      syncSent_.fetch_add(1, std::memory_order_relaxed);
      nextSync_ += period_;
      if (nextSync_ < now) nextSync_ = now + period_;
    }
  }

  // Says goodbye as a client does (see LoadPlan::abrupt); the caller keeps
  // stepping until Left().
  void Quit() {
    const Stage stage = GetStage();
    if (plan_.abrupt || (stage != kJoining && stage != kPlaying)) return;
    Send(EncodeQuit(), RELIABLE_ORDERED);
    // Queued behind the quit on the same ordered channel: the server reads
    // the quit, then frees the slot.
    peer_.CloseConnection(RakNet::AddressOrGUID(server_), true);
    leaving_ = true;
  }
  // Nothing of the goodbye is left to deliver: the notice was acknowledged
  // (the peer reports its own disconnection) or the connection is gone.
  bool Left() const { return !leaving_ || left_ || GetStage() == kFailed; }
  void Stop() { peer_.Shutdown(0); }

  // The peer stops with the others at the end; a failed bot is no longer
  // stepped.
  void Fail(std::string why) {
    failure_ = "bot " + std::to_string(index_) + ": " + std::move(why);
    SetStage(kFailed);
  }

 private:
  void SetStage(Stage stage) { stage_.store(stage, std::memory_order_release); }

  bool Connect() {
    RakNet::PublicKey key;
    key.publicKeyMode = RakNet::PKM_ACCEPT_ANY_PUBLIC_KEY;
    return peer_.Connect(plan_.host.c_str(), plan_.port, nullptr, 0, &key) == RakNet::CONNECTION_ATTEMPT_STARTED;
  }

  void Send(const Bytes& packet, PacketReliability reliability) {
    peer_.Send(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), HIGH_PRIORITY,
               reliability, 0, RakNet::AddressOrGUID(peer_.GetSystemAddressFromIndex(0)), false);
  }

  void Handle(std::span<const std::uint8_t> bytes, const RakNet::SystemAddress& from) {
    if (bytes.empty()) return;
    const std::uint8_t id = bytes[0];
    if (leaving_) {
      left_ = left_ || id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST;
      return;
    }
    if (id == ID_CONNECTION_REQUEST_ACCEPTED && GetStage() == kConnecting) {
      server_ = from;
      const std::string n = std::to_string(index_);
      ConnectionRequest request;
      request.serial = "load-serial-" + n;
      request.socialClubName = "load" + n;
      request.socialClubId = index_ + 1u;
      Join join;
      join.name = "load" + n;
      join.serial = request.serial;
      join.socialClubName = request.socialClubName;
      join.socialClubId = request.socialClubId;
      Send(EncodeConnectionRequest(request), RELIABLE_ORDERED);
      Send(EncodeJoin(join), RELIABLE_ORDERED);
      SetStage(kJoining);
      return;
    }
    if (const char* why = TransportFailure(id)) return Fail(why);
    if (id == kBatchPacket) {
      ForEachBatchEntry(bytes, [this](std::span<const std::uint8_t> entry) { HandleMessage(entry); });
      return;
    }
    HandleMessage(bytes);
  }

  void HandleMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || GetStage() == kFailed) return;
    if (bytes[0] == sync::kPlayer) {
      relays_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (bytes[0] != kGameMessage || MessageId(bytes) != server::kJoinSnapshotHeader || GetStage() != kJoining) return;
    if (fetch_.valid()) return;  // a second message 3 while the first blob is on its way
    const std::optional<Message> message = DecodeMessage(bytes);
    const auto* header = message ? std::get_if<JoinSnapshotHeader>(&message->body) : nullptr;
    if (header == nullptr || message->malformed) return Fail("malformed message 3");
    // The blob is fetched beside the driver thread, which goes on stepping
    // its other bots meanwhile: joins come in bursts, and a driver that
    // waited for each fetch in turn would leave hundreds of bots unstepped
    // for seconds on a busy host, until the server timed them out.
    // From the bot's own address, as each player's client fetches from his:
    // the download service takes only a few connections at once from one
    // address.
    fetch_ = std::async(std::launch::async,
                        [host = plan_.host, port = plan_.port, header = *header, from = BotAddress(plan_, index_)] {
                          OpenedSnapshot opened;
                          return FetchSnapshot(host, port, header, kFetchTimeout, opened, from);
                        });
  }

  // Once the blob is fetched and checked: ready, and the walk begins.
  void TakeFetchedBlob() {
    if (!fetch_.valid() || fetch_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const std::string error = fetch_.get();
    if (GetStage() != kJoining) return;
    if (!error.empty()) return Fail(error);
    Send(EncodeReady(), RELIABLE_ORDERED);
    nextSync_ = Clock::now();
    lastWalk_ = nextSync_;
    SetStage(kPlaying);
  }

  // Moves on along the current direction, turning back at the square's (or
  // the crowd's) edge.
  void Walk(Clock::time_point now) {
    const float dt = std::chrono::duration<float>(now - lastWalk_).count();
    lastWalk_ = now;
    const float limit = plan_.crowd ? kCrowdRadius : plan_.side / 2;
    position_[0] += plan_.speed * dt * std::cos(direction_);
    position_[1] += plan_.speed * dt * std::sin(direction_);
    if (std::abs(position_[0]) > limit || std::abs(position_[1]) > limit) {
      position_[0] = std::clamp(position_[0], -limit, limit);
      position_[1] = std::clamp(position_[1], -limit, limit);
      direction_ = std::fmod(direction_ + std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>);
    }
  }

  const unsigned index_;
  const LoadPlan& plan_;
  std::mt19937 random_;
  RakNet::RakPeer peer_;
  RakNet::SystemAddress server_;
  bool leaving_ = false;
  bool left_ = false;
  std::atomic<Stage> stage_{kIdle};
  std::string failure_;
  std::atomic<std::uint64_t> relays_{0};
  std::atomic<std::uint64_t> syncSent_{0};
  // Why the blob fetch failed (empty: fetched and checked), while one is on its way.
  std::future<std::string> fetch_;
  Vec3 position_{};
  float direction_ = 0;  // radians
  const Clock::duration period_ =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / plan_.syncHz));
  Clock::time_point nextSync_{};
  Clock::time_point lastWalk_{};
};

// Raises `longest` to `value` unless it is already higher.
void KeepLongest(std::atomic<std::int64_t>& longest, std::int64_t value) {
  std::int64_t seen = longest.load(std::memory_order_relaxed);
  while (value > seen && !longest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Steps its share of the bots until told to stop, starting their
// connections at its share of the plan's rate; then lets them quit.
// `longestRoundUs`: the longest a bot of any driver waited for its next turn.
void Drive(std::span<const std::unique_ptr<LoadBot>> bots, double connectPerSecond, const std::atomic<bool>& stop,
           std::atomic<std::int64_t>& longestRoundUs) {
  const auto start = Clock::now();
  std::size_t started = 0;
  auto next = start;
  auto lastRound = start;
  while (!stop.load(std::memory_order_relaxed)) {
    const auto now = Clock::now();
    KeepLongest(longestRoundUs, std::chrono::duration_cast<std::chrono::microseconds>(now - lastRound).count());
    lastRound = now;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const auto due = std::min(bots.size(), static_cast<std::size_t>(1 + elapsed * connectPerSecond));
    for (; started < due; ++started) bots[started]->Start();
    for (const auto& bot : bots) bot->Turn(now);
    next += kStepPeriod;
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  for (const auto& bot : bots) bot->Quit();
  const auto until = Clock::now() + kQuitGrace;
  auto left = [&] { return std::all_of(bots.begin(), bots.end(), [](const auto& bot) { return bot->Left(); }); };
  while (Clock::now() < until && !left()) {
    for (const auto& bot : bots) bot->Turn(Clock::time_point{});
    std::this_thread::sleep_for(kStepPeriod);
  }
  for (const auto& bot : bots) bot->Stop();
}

}  // namespace

LoadReport RunLoad(const LoadPlan& plan, const std::function<void(const std::string&)>& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  LoadReport report;
  report.bots = plan.bots;
  std::vector<std::unique_ptr<LoadBot>> bots;
  bots.reserve(plan.bots);
  for (unsigned i = 0; i < plan.bots; ++i) bots.push_back(std::make_unique<LoadBot>(i, plan));

  const unsigned threads = std::max(1u, std::min(plan.threads, plan.bots));
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> longestRoundUs{0};
  std::vector<std::thread> drivers;
  const auto joinStart = Clock::now();
  for (unsigned t = 0; t < threads; ++t) {
    const std::size_t from = bots.size() * t / threads, to = bots.size() * (t + 1) / threads;
    drivers.emplace_back(Drive, std::span<const std::unique_ptr<LoadBot>>(bots).subspan(from, to - from),
                         static_cast<double>(plan.connectPerSecond) / threads, std::cref(stop),
                         std::ref(longestRoundUs));
  }

  auto count = [&](LoadBot::Stage stage) {
    return static_cast<unsigned>(
        std::count_if(bots.begin(), bots.end(), [&](const auto& bot) { return bot->GetStage() == stage; }));
  };
  const auto joinDeadline = joinStart + plan.joinTimeout;
  while (count(LoadBot::kPlaying) + count(LoadBot::kFailed) < plan.bots && Clock::now() < joinDeadline)
    std::this_thread::sleep_for(Millis(50));
  report.joinSeconds = std::chrono::duration<double>(Clock::now() - joinStart).count();
  say("joined " + std::to_string(count(LoadBot::kPlaying)) + " of " + std::to_string(plan.bots) + " in " +
      std::to_string(report.joinSeconds) + " s");

  std::this_thread::sleep_for(plan.settle);
  std::vector<std::uint64_t> relaysBefore(bots.size());
  std::uint64_t syncBefore = 0;
  for (std::size_t i = 0; i < bots.size(); ++i) {
    relaysBefore[i] = bots[i]->Relays();
    syncBefore += bots[i]->SyncSent();
  }
  const double cpuBefore = ProcessCpuSeconds();
  const auto windowStart = Clock::now();
  const std::int64_t longestBeforeUs = longestRoundUs.exchange(0);
  std::this_thread::sleep_for(plan.duration);
  report.seconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
  report.longestWindowRoundSeconds = static_cast<double>(longestRoundUs.load()) / 1e6;
  KeepLongest(longestRoundUs, longestBeforeUs);
  report.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
  std::vector<std::uint64_t> playing;
  for (std::size_t i = 0; i < bots.size(); ++i) {
    const std::uint64_t relays = bots[i]->Relays() - relaysBefore[i];
    report.relaysReceived += relays;
    if (relays > 0) ++report.botsWithRelays;
    if (bots[i]->GetStage() == LoadBot::kPlaying) playing.push_back(relays);
    report.syncSent += bots[i]->SyncSent();
  }
  report.syncSent -= syncBefore;
  if (!playing.empty() && report.seconds > 0) {
    std::sort(playing.begin(), playing.end());
    report.relaysPerBotMin = static_cast<double>(playing.front()) / report.seconds;
    report.relaysPerBotMedian = static_cast<double>(playing[playing.size() / 2]) / report.seconds;
  }
  report.joined = count(LoadBot::kPlaying);

  stop.store(true);
  for (std::thread& driver : drivers) driver.join();
  report.longestRoundSeconds = static_cast<double>(longestRoundUs.load()) / 1e6;
  for (const auto& bot : bots) {
    if (bot->GetStage() == LoadBot::kFailed) {
      report.failures.push_back(bot->Failure());
    } else if (bot->GetStage() != LoadBot::kPlaying) {
      bot->Fail(bot->GetStage() == LoadBot::kConnecting ? "not connected in time" : "not joined in time");
      report.failures.push_back(bot->Failure());
    }
  }
  return report;
}

}  // namespace zavo_bot

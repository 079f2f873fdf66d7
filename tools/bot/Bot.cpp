/*
 * Drives one transport peer and turns what it receives into a queue of events. Packets are read
 * only in Connect, which discards them, and in Pump, which passes each through Queue into events_;
 * Next, TakeFirst and Drain take events out again. There is no background reading here, so events
 * appear only while a caller waits. connected_ gates both send methods, while ended_ records that
 * an end was received. LoadWorld relies on the host and port kept by Connect and belongs after the
 * join.
 */
#include "tools/bot/Bot.h"

#include <functional>

#include <thread>

#include "raknet/MessageIdentifiers.h"
#include "raknet/PacketPriority.h"
#include "raknet/RakPeer.h"

namespace zavo_bot {

namespace {

using Clock = std::chrono::steady_clock;

// End events act as a barrier: TakeFirst stops at one without removing it, so later waits fail at
// once until Next or Drain takes it.
bool IsEnd(const Event& event) { return event.kind == Event::kClosed || event.kind == Event::kLost; }

}  // namespace

Bot::Bot(std::string bindAddress) : peer_(std::make_unique<RakNet::RakPeer>()), bindAddress_(std::move(bindAddress)) {}

Bot::~Bot() { Disconnect(); }

bool Bot::Connect(const std::string& host, std::uint16_t port, Millis timeout) {
  // A peer still active from an earlier attempt keeps its socket and port. After Disconnect it
  // starts anew, and port 0 lets the system pick a free one.
  if (!peer_->IsActive()) {
    RakNet::SocketDescriptor socket(0, bindAddress_.c_str());
    if (peer_->Startup(1, &socket, 1) != RakNet::RAKNET_STARTED) return false;
  }
  RakNet::PublicKey key;
  key.publicKeyMode = RakNet::PKM_ACCEPT_ANY_PUBLIC_KEY;
  if (peer_->Connect(host.c_str(), port, nullptr, 0, &key) != RakNet::CONNECTION_ATTEMPT_STARTED) return false;
  host_ = host;
  port_ = port;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    RakNet::Packet* packet = peer_->Receive();
    if (packet == nullptr) {
      std::this_thread::sleep_for(Millis(1));
      continue;
    }
    // The identifier is copied out before the packet's memory is released.
    const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
    peer_->DeallocatePacket(packet);
    if (id == ID_CONNECTION_REQUEST_ACCEPTED) {
      connected_ = true;
      ended_ = false;
      return true;
    }
    if (id == ID_CONNECTION_ATTEMPT_FAILED || id == ID_NO_FREE_INCOMING_CONNECTIONS || id == ID_CONNECTION_BANNED ||
        id == ID_INVALID_PASSWORD || id == ID_INCOMPATIBLE_PROTOCOL_VERSION || id == ID_PUBLIC_KEY_MISMATCH ||
        id == ID_OUR_SYSTEM_REQUIRES_SECURITY || id == ID_REMOTE_SYSTEM_REQUIRES_PUBLIC_KEY)
      return false;
  }
  return false;
}

std::uint16_t Bot::LocalPort() const {
  if (!peer_->IsActive() || peer_->GetSocketList().empty()) return 0;
  return peer_->GetSocketList()[0]->GetBoundAddress().GetPort();
}

void Bot::Disconnect() {
  // Stopping the peer sends the server its disconnection notice first.
  if (peer_->IsActive()) peer_->Shutdown(connected_ ? 500 : 0);
  // ended_ stays as it was, since a local disconnect queues no event; WaitClosed reports only ends
  // that were received.
  connected_ = false;
}

// Without a connection the packet is silently dropped. Index 0 is the only possible peer, because
// Startup allowed one connection.
void Bot::Send(const Bytes& packet) {
  if (!connected_) return;
  peer_->Send(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), HIGH_PRIORITY,
              RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(peer_->GetSystemAddressFromIndex(0)), false);
}

void Bot::SendSync(const Bytes& packet, std::uint8_t channel) {
  if (!connected_) return;
  peer_->Send(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), HIGH_PRIORITY,
              UNRELIABLE_SEQUENCED, static_cast<char>(channel),
              RakNet::AddressOrGUID(peer_->GetSystemAddressFromIndex(0)), false);
}

Bot::World Bot::LoadWorld(Millis timeout, bool sendReady) {
  World world;
  const std::optional<Message> message = WaitFor(server::kJoinSnapshotHeader, timeout);
  if (!message || message->malformed) {
    world.error = message ? "malformed message 3" : "no message 3";
    return world;
  }
  // Safe to unpack only after the malformed check above; std::get throws if the body holds another
  // type.
  world.header = std::get<JoinSnapshotHeader>(message->body);
  world.error = FetchSnapshot(host_, port_, *world.header, timeout, world.snapshot);
  if (world.error.empty() && sendReady) Send(EncodeReady());
  return world;
}

void Bot::QueueMessage(std::span<const std::uint8_t> bytes, bool batched) {
  std::optional<Message> message = DecodeMessage(bytes);
  Event event;
  event.batched = batched;
  if (message) {
    event.message = std::move(*message);
  } else {
    // Bytes that do not decode are kept as a transport event, so WaitForPacket can find them by
    // their first byte.
    event.kind = Event::kTransport;
  }
  event.raw.assign(bytes.begin(), bytes.end());
  // The answer goes out during pumping, so whichever wait is running serves the server's calls.
  // The call itself is still queued afterwards.
  if (answer_ && event.kind == Event::kMessage) {
    if (const auto* call = std::get_if<ProcedureCall>(&event.message.body))
      Send(EncodeProcedureResult(call->callId, answer_->status, answer_->value));
  }
  events_.push_back(std::move(event));
}

void Bot::Queue(Bytes bytes) {
  if (bytes.empty()) return;
  switch (bytes[0]) {
    case kGameMessage:
      QueueMessage(bytes);
      return;
    case kBatchPacket: {
      std::vector<Bytes> entries;
      SplitBatch(bytes, entries);
      // Entries skip the switch above, so a first byte inside a batch can never end the
      // connection.
      for (const Bytes& entry : entries) QueueMessage(entry, true);
      return;
    }
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST: {
      Event event;
      // The kind is read before the next line moves the bytes away.
      event.kind = bytes[0] == ID_DISCONNECTION_NOTIFICATION ? Event::kClosed : Event::kLost;
      event.raw = std::move(bytes);
      connected_ = false;
      ended_ = true;
      events_.push_back(std::move(event));
      return;
    }
    default: {
      Event event;
      event.kind = Event::kTransport;
      event.raw = std::move(bytes);
      events_.push_back(std::move(event));
    }
  }
}

void Bot::Pump(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    bool got = false;
    while (RakNet::Packet* packet = peer_->Receive()) {
      Queue(Bytes(packet->data, packet->data + packet->length));
      peer_->DeallocatePacket(packet);
      got = true;
    }
    // Returns after the first round that brought something; with a zero timeout it still makes one
    // full round.
    if (got || Clock::now() >= deadline) return;
    std::this_thread::sleep_for(Millis(1));
  }
}

std::optional<Event> Bot::Next(Millis timeout) {
  if (events_.empty()) Pump(timeout);
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<Event> Bot::TakeFirst(const std::function<bool(const Event&)>& wanted, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  // Pump only appends, so the scan resumes where it stopped: after three unwanted events, seen is
  // 3 and the next pass starts with the fourth.
  std::size_t seen = 0;
  for (;;) {
    for (; seen < events_.size(); ++seen) {
      Event& event = events_[seen];
      if (IsEnd(event)) return std::nullopt;
      if (wanted(event)) {
        Event found = std::move(event);
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(seen));
        return found;
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // The cast cuts fractions: 0.4 ms left becomes 0, which makes Pump poll once without sleeping.
    Pump(std::chrono::duration_cast<Millis>(deadline - now));
  }
}

std::optional<Message> Bot::WaitFor(std::uint16_t id, Millis timeout) {
  std::optional<Event> event =
      TakeFirst([id](const Event& e) { return e.kind == Event::kMessage && e.message.id == id; }, timeout);
  if (!event) return std::nullopt;
  return std::move(event->message);
}

std::optional<Event> Bot::WaitForPacket(std::uint8_t id, Millis timeout) {
  return TakeFirst([id](const Event& e) { return e.kind == Event::kTransport && !e.raw.empty() && e.raw[0] == id; },
                   timeout);
}

// Consumes nothing: the end event and those before it stay queued. ended_ holds until the next
// successful Connect.
bool Bot::WaitClosed(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ended_ && Clock::now() < deadline) Pump(std::chrono::duration_cast<Millis>(deadline - Clock::now()));
  return ended_;
}

std::deque<Event> Bot::Drain() {
  Pump(Millis(0));
  // Takes a queued end event too, but ended_ still remembers it.
  return std::exchange(events_, {});
}

std::optional<ServerInfo> Bot::Handshake(const ConnectionRequest& request, Millis timeout) {
  Send(EncodeConnectionRequest(request));
  std::optional<Message> accepted = WaitFor(server::kConnectionAccepted, timeout);
  if (!accepted) return std::nullopt;
  if (const auto* info = std::get_if<ServerInfo>(&accepted->body)) return *info;
  return std::nullopt;
}

std::optional<ServerInfo> Bot::HandshakeAndJoin(const Join& join, Millis timeout) {
  ConnectionRequest request;
  request.serial = join.serial;
  request.socialClubName = join.socialClubName;
  request.socialClubId = join.socialClubId;
  request.platform = join.platform;
  std::optional<ServerInfo> info = Handshake(request, timeout);
  // The join is sent only once the server has answered the request, and carries the same identity
  // fields.
  if (info) Send(EncodeJoin(join));
  return info;
}

}  // namespace zavo_bot

#pragma once
// A protocol test client: one transport connection to a game server, the
// client messages sent as a game client sends them, and every message the
// server sends kept in arrival order, batches taken apart.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/bot/Messages.h"
#include "tools/bot/Snapshot.h"

namespace RakNet {
class RakPeer;
}

namespace zavo_bot {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kPatience{15000};

struct Event {
  enum Kind {
    kMessage,       // a game message (alone or out of a batch)
    kClosed,        // the server closed the connection with a notice
    kLost,          // the connection ended without one
    kTransport,     // any other transport packet; its bytes in raw
  };
  Kind kind = kMessage;
  Message message;
  Bytes raw;
  bool batched = false;  // it arrived inside a batch packet (135)
};

class Bot {
 public:
  explicit Bot(std::string bindAddress = "127.0.0.1");
  ~Bot();
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  // Opens the transport connection (accepting any server key); false when it
  // is refused or does not come up within the timeout.
  bool Connect(const std::string& host, std::uint16_t port, Millis timeout = kPatience);
  bool IsConnected() const { return connected_; }
  // The bot's own UDP port (0 before the first Connect).
  std::uint16_t LocalPort() const;
  void Disconnect();

  // Sends a whole packet, reliable and ordered on channel 0.
  void Send(const Bytes& packet);

  // The next event, waiting up to the timeout.
  std::optional<Event> Next(Millis timeout = kPatience);
  // The next game message with this identifier; other events stay queued for
  // Next. Nullopt on timeout or when the connection ends first.
  std::optional<Message> WaitFor(std::uint16_t id, Millis timeout = kPatience);
  // The next transport packet (kTransport) whose first byte is `id`, alone
  // or out of a batch; other events stay queued.
  std::optional<Event> WaitForPacket(std::uint8_t id, Millis timeout = kPatience);
  // Sends a whole packet unreliably and sequenced on `channel`, as the game
  // sends its sync packets.
  void SendSync(const Bytes& packet, std::uint8_t channel = 0);
  // True once the connection has ended (a queued end counts).
  bool WaitClosed(Millis timeout = kPatience);
  // Every event queued so far, without waiting.
  std::deque<Event> Drain();

  // Connection request and its answer (message 55); nullopt when none comes.
  std::optional<ServerInfo> Handshake(const ConnectionRequest& request = {}, Millis timeout = kPatience);
  // Handshake, then the join message.
  std::optional<ServerInfo> HandshakeAndJoin(const Join& join, Millis timeout = kPatience);

  // What loading the world after the join brought.
  struct World {
    std::optional<JoinSnapshotHeader> header;
    OpenedSnapshot snapshot;
    std::string error;  // empty when the blob matched message 3
  };
  // After the join: waits for message 3, fetches its blob from the download
  // service (game port + 1, or the secondary server it names), opens and
  // checks it, and then, when it matched, sends ready as a client does once
  // it has loaded the world.
  World LoadWorld(Millis timeout = kPatience, bool sendReady = true);

  // How procedure calls of the server (114) are answered: not at all (the
  // default), or with this status and value.
  struct Answer {
    std::uint8_t status = 1;
    std::optional<Arg> value;
  };
  void AnswerProcedures(std::optional<Answer> answer) { answer_ = std::move(answer); }

 private:
  // Moves what the transport received into the queue; waits up to the
  // timeout for the first packet.
  void Pump(Millis timeout);
  // Takes the first queued event that `wanted` accepts, waiting up to the
  // timeout; nullopt at the timeout or when the connection ended first.
  std::optional<Event> TakeFirst(const std::function<bool(const Event&)>& wanted, Millis timeout);
  void Queue(Bytes bytes);
  void QueueMessage(std::span<const std::uint8_t> bytes, bool batched = false);

  std::unique_ptr<RakNet::RakPeer> peer_;
  std::string bindAddress_;
  std::string host_;
  std::uint16_t port_ = 0;
  bool connected_ = false;
  bool ended_ = false;
  std::deque<Event> events_;
  std::optional<Answer> answer_;
};

}  // namespace zavo_bot

#pragma once
// The client message handler table: one entry per 16-bit game message
// identifier. The receive path hands every game message (first byte 0xD2)
// to DispatchGameMessage, which finds its handler in one lookup.
//
// Most handlers want only the payload and the sender: they get a read view
// over the bytes after the 3-byte header and the sender's connection slot
// (which is the player id). A few want the packet itself (the connection
// request needs the sender's address and GUID).

#include <cstdint>
#include <memory>

#include "raknet/BitStreamView.h"
#include "raknet/RakPeer.h"

namespace server {

using PacketMessageHandler = void (*)(RakNet::Packet& packet);
using ViewMessageHandler = void (*)(RakNet::BitStreamView& payload, std::uint16_t sender);

class MessageHandlerTable {
 public:
  static constexpr std::size_t kEntries = 65536;

  MessageHandlerTable();

  // A later registration of the same identifier replaces the entry.
  void Set(std::uint16_t id, PacketMessageHandler handler);
  void Set(std::uint16_t id, ViewMessageHandler handler);
  bool Has(std::uint16_t id) const;

 private:
  friend void ClearMessageHandlers(MessageHandlerTable& table);
  friend void DispatchGameMessage(MessageHandlerTable& table, RakNet::Packet& packet);

  struct Entry {
    PacketMessageHandler packet = nullptr;
    ViewMessageHandler view = nullptr;
  };
  std::unique_ptr<Entry[]> entries_;
};

// The process-wide table, created empty by its first use. Main thread.
MessageHandlerTable& GetMessageHandlers();

void ClearMessageHandlers(MessageHandlerTable& table);
// Calls the handler of the identifier in packet bytes 1..2 (low byte first).
// Packets shorter than the header and identifiers without a handler are
// ignored.
void DispatchGameMessage(MessageHandlerTable& table, RakNet::Packet& packet);

}  // namespace server

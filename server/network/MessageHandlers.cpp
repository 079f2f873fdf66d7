/*
 * Keeps one handler per identifier in a flat table and calls it with either the packet or a view
 * of its payload. The table has an entry for each 16-bit value, so a lookup by identifier needs no
 * range check.
 */
#include "server/network/MessageHandlers.h"

#include "raknet/GameMessage.h"

namespace server {

MessageHandlerTable::MessageHandlerTable() : entries_(std::make_unique<Entry[]>(kEntries)) {}

// Storing a whole Entry clears the other kind, so an identifier has at most one handler.
void MessageHandlerTable::Set(std::uint16_t id, PacketMessageHandler handler) { entries_[id] = Entry{handler, nullptr}; }

void MessageHandlerTable::Set(std::uint16_t id, ViewMessageHandler handler) { entries_[id] = Entry{nullptr, handler}; }

bool MessageHandlerTable::Has(std::uint16_t id) const {
  return entries_[id].packet != nullptr || entries_[id].view != nullptr;
}

MessageHandlerTable& GetMessageHandlers() {
  static MessageHandlerTable table;
  return table;
}

void ClearMessageHandlers(MessageHandlerTable& table) {
  for (std::size_t i = 0; i < MessageHandlerTable::kEntries; ++i) table.entries_[i] = {};
}

void DispatchGameMessage(MessageHandlerTable& table, RakNet::Packet& packet) {
  // A packet of exactly the header length passes, with an empty payload.
  if (packet.data == nullptr || packet.length < qor::kGameMessageHeaderBytes) return;
  // The bytes D2 34 12 give identifier 0x1234.
  const auto id = static_cast<std::uint16_t>(packet.data[1] | packet.data[2] << 8);
  const MessageHandlerTable::Entry& entry = table.entries_[id];
  if (entry.packet != nullptr) {
    entry.packet(packet);
  } else if (entry.view != nullptr) {
    RakNet::BitStreamView payload(packet.data + qor::kGameMessageHeaderBytes,
                                  packet.length - qor::kGameMessageHeaderBytes);
    entry.view(payload, packet.guid.systemIndex);
  }
}

}  // namespace server

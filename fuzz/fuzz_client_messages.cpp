// The game messages clients send, as the receive path hands them to the
// handler table: each input is a little program of (sender slot, message,
// payload) steps against a server with four joined players (slots 0-3), two
// connections without one (4-5), a vehicle, a ped, a checkpoint and a
// colshape. The argument reader, the text readers and every handler's reads
// see the payloads.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "GameServer.h"
#include "raknet/GameMessage.h"
#include "server/network/MessageHandlers.h"

namespace {

constexpr std::uint16_t kClientMessages[] = {3,  56, 16,  17,  22,  57,  35,  108, 111,
                                             21, 5,  113, 114, 112, 118, 122, 20,  116};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::GameServer& server = fuzz::GameServer::Get();
  server.JoinPlayers();
  fuzz::Input in(data, size);
  while (!in.Empty()) {
    const std::uint16_t sender = in.Byte() % fuzz::kSlots;
    const std::uint8_t pick = in.Byte();
    const std::uint16_t id = pick < 0xF0 ? kClientMessages[pick % std::size(kClientMessages)] : in.U16();
    const std::span<const std::uint8_t> payload = in.Block();
    // Exactly the message, as the transport hands it over, so that a read
    // past its end is caught.
    std::vector<unsigned char> bytes(3 + payload.size());
    bytes[0] = qor::ID_GAME_MESSAGE;
    bytes[1] = static_cast<unsigned char>(id & 0xFF);
    bytes[2] = static_cast<unsigned char>(id >> 8);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 3);
    RakNet::Packet packet{};
    packet.data = bytes.data();
    packet.length = static_cast<unsigned>(bytes.size());
    packet.guid.systemIndex = sender;
    packet.systemAddress = server.AddressOf(sender);
    server::DispatchGameMessage(server::GetMessageHandlers(), packet);
  }
  server.Reset();
  return 0;
}

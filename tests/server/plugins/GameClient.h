#pragma once
// A client of the game port for process tests: the transport's own peer,
// bound to a loopback address of its own, connecting with the secure
// handshake and accepting whatever key the server presents (a fresh one at
// every start).

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "raknet/MessageIdentifiers.h"
#include "raknet/RakPeer.h"

namespace zavo_test {

class GameClient {
 public:
  explicit GameClient(const char* localIp = "127.0.0.1") : peer_(RakNet::RakPeerInterface::GetInstance()) {
    RakNet::SocketDescriptor socket(0, localIp);
    started_ = peer_->Startup(1, &socket, 1) == RakNet::RAKNET_STARTED;
  }
  ~GameClient() {
    peer_->Shutdown(0);
    RakNet::RakPeerInterface::DestroyInstance(peer_);
  }
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

  std::uint16_t Port() const { return peer_->GetSocketList()[0]->GetBoundAddress().GetPort(); }

  // Starts a connection attempt to 127.0.0.1:port and waits for its outcome:
  // the first identifier among accepted (16), refused, banned, failed.
  unsigned char Connect(std::uint16_t port) {
    if (!started_) return 0;
    RakNet::PublicKey key;
    key.publicKeyMode = RakNet::PKM_ACCEPT_ANY_PUBLIC_KEY;
    if (peer_->Connect("127.0.0.1", port, nullptr, 0, &key, 0, 6, 300) != RakNet::CONNECTION_ATTEMPT_STARTED) return 0;
    unsigned char outcome = 0;
    Wait([&] {
      while (RakNet::Packet* packet = peer_->Receive()) {
        const unsigned char id = packet->data[0];
        if (id == ID_CONNECTION_REQUEST_ACCEPTED) server_ = packet->guid;
        peer_->DeallocatePacket(packet);
        if (id == ID_CONNECTION_REQUEST_ACCEPTED || id == ID_CONNECTION_ATTEMPT_FAILED ||
            id == ID_NO_FREE_INCOMING_CONNECTIONS || id == ID_CONNECTION_BANNED || id == ID_PUBLIC_KEY_MISMATCH) {
          outcome = id;
          return true;
        }
      }
      return false;
    });
    return outcome;
  }

  void Send(const std::vector<std::uint8_t>& bytes, PacketReliability reliability = RELIABLE_ORDERED) {
    peer_->Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), HIGH_PRIORITY,
                reliability, 0, server_, false);
  }

  // Waits for the first packet whose identifier is `id`; the others are dropped.
  bool WaitForPacket(unsigned char id, std::vector<std::uint8_t>* bytes = nullptr) {
    return Wait([&] {
      while (RakNet::Packet* packet = peer_->Receive()) {
        const bool match = packet->data[0] == id;
        if (match && bytes != nullptr) bytes->assign(packet->data, packet->data + packet->length);
        peer_->DeallocatePacket(packet);
        if (match) return true;
      }
      return false;
    });
  }

  void Disconnect() { peer_->CloseConnection(server_, true); }
  RakNet::RakPeer& Peer() { return *peer_; }

 private:
  template <class Done>
  static bool Wait(Done done) {
    for (int i = 0; i < 10000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  RakNet::RakPeer* peer_;
  bool started_ = false;
  RakNet::RakNetGUID server_;
};

}  // namespace zavo_test

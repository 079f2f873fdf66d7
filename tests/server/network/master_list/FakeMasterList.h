#pragma once
// A master list service of our own for tests: a secure transport peer on
// 127.0.0.1 that accepts announcers, keeps every message they send with its
// arrival time, and can drop its connections or refuse new ones on command.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "raknet/MessageIdentifiers.h"
#include "raknet/RakPeer.h"
#include "raknet/cat/EasyHandshake.h"
#include "raknet/cat/Fortuna.h"

namespace zavo_test {

class FakeMasterList {
 public:
  struct Record {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point arrival;
  };

  explicit FakeMasterList(std::uint16_t port) : peer_(RakNet::RakPeerInterface::GetInstance()) {
    cat::FortunaFactory::Initialize();
    std::uint8_t publicKey[cat::EasyHandshake::kPublicKeyBytes];
    std::uint8_t privateKey[cat::EasyHandshake::kPrivateKeyBytes];
    cat::EasyHandshake handshake;
    handshake.GenerateServerKey(publicKey, privateKey);
    peer_->InitializeSecurity(reinterpret_cast<const char*>(publicKey), reinterpret_cast<const char*>(privateKey), 0,
                              false);
    RakNet::SocketDescriptor socket(port, "127.0.0.1");
    if (peer_->Startup(4, &socket, 1) != RakNet::RAKNET_STARTED) {
      RakNet::RakPeerInterface::DestroyInstance(peer_);
      throw std::runtime_error("the fake master list could not bind 127.0.0.1:" + std::to_string(port));
    }
    peer_->SetMaximumIncomingConnections(4);
    thread_ = std::thread([this] { Pump(); });
  }

  ~FakeMasterList() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
    peer_->Shutdown(0);
    RakNet::RakPeerInterface::DestroyInstance(peer_);
  }

  FakeMasterList(const FakeMasterList&) = delete;
  FakeMasterList& operator=(const FakeMasterList&) = delete;

  // Closes every connection with a notice (the announcer sees it as a loss).
  void DropConnections() {
    const std::lock_guard lock(mutex_);
    for (const RakNet::RakNetGUID& guid : connected_) peer_->CloseConnection(guid, true);
    connected_.clear();
  }

  // Messages the announcers sent (transport notices left out), in arrival order.
  std::vector<Record> Records() const {
    const std::lock_guard lock(mutex_);
    return records_;
  }
  int Accepted() const {
    const std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Connections that ended from the announcer's side.
  int Closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

  // Waits until `done` holds over the records (or a generous bound passes,
  // which only keeps a broken announcer from hanging the suite).
  bool WaitUntil(const std::function<bool(const std::vector<Record>&)>& done,
                 std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(records_); });
  }
  // Waits for the n-th message whose first byte is `id` (1-based).
  bool WaitForCount(std::uint8_t id, std::size_t n) {
    return WaitUntil([&](const std::vector<Record>& records) { return CountOf(records, id) >= n; });
  }
  static std::size_t CountOf(const std::vector<Record>& records, std::uint8_t id) {
    std::size_t n = 0;
    for (const Record& r : records) n += !r.bytes.empty() && r.bytes[0] == id;
    return n;
  }

 private:
  void Pump() {
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        if (stop_) return;
        while (RakNet::Packet* packet = peer_->Receive()) {
          const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
          if (id == ID_NEW_INCOMING_CONNECTION) {
            connected_.push_back(packet->guid);
            ++accepted_;
          } else if (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST) {
            ++closed_;
          } else if (id >= 0x80) {
            records_.push_back(Record{{packet->data, packet->data + packet->length}, std::chrono::steady_clock::now()});
          }
          peer_->DeallocatePacket(packet);
        }
      }
      changed_.notify_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  RakNet::RakPeer* peer_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  int accepted_ = 0;
  int closed_ = 0;
  std::vector<RakNet::RakNetGUID> connected_;
  std::vector<Record> records_;
};

}  // namespace zavo_test

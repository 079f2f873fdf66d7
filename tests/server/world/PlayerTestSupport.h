#pragma once
// What the player tests share: a server set up for 20 player slots (its
// configuration, game state and send path), a fake transport peer that
// records kicks, bans and closes, players created and released the way the
// network does it, access to the state the sync layer and the other player
// features would fill, and a byte builder for expected messages and records.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "WorldTestSupport.h"
#include "server/ScratchDir.h"
#include "server/ServerConfig.h"
#include "server/world/GameState.h"
#include "server/world/Player.h"
#include "server/world/PlayerPeer.h"

namespace qor {

// The player's private state, as the sync layer and the appearance, weapon,
// vehicle and procedure features set it.
class PlayerTestAccess {
 public:
  explicit PlayerTestAccess(Player& p) : p_(p) {}
  std::vector<PendingProcedure>& PendingProcedures() { return p_.pendingProcedures_; }
  std::uint8_t& VehicleState() { return p_.vehicleState_; }
  std::array<zavo::clothData_t, Player::kClothesComponents>& Clothes() { return p_.clothes_; }
  std::array<zavo::propData_t, Player::kPropSlots>& Props() { return p_.props_; }
  zavo::headBlend_t& HeadBlend() { return p_.headBlend_; }
  std::array<std::int16_t, Player::kFaceFeatures>& FaceFeatures() { return p_.faceFeatures_; }
  std::array<StoredOverlay, Player::kHeadOverlays>& Overlays() { return p_.headOverlays_; }
  std::array<std::array<std::uint8_t, 3>, Player::kPaletteColors>& PaletteColors() { return p_.paletteColors_; }
  std::uint64_t& AppearanceMask() { return p_.appearanceMask_; }
  std::vector<zavo::decoration_t>& Decorations() { return p_.decorations_; }
  bool& Customizable() { return p_.customizable_; }

 private:
  Player& p_;
};

}  // namespace qor

namespace playertest {

using worldtest::Bytes;

inline constexpr std::uint16_t kSlots = 20;
inline constexpr std::int32_t kConfiguredMaxStreamedPlayers = 77;

// A peer whose connection slot i is 127.0.0.(i + 1), port 40000 + i.
class FakePlayerPeer final : public qor::PlayerPeer {
 public:
  struct Close {
    RakNet::SystemAddress address;
    bool notify;
    int channel;
    int priority;
  };
  struct BanEntry {
    std::string ip;
    std::uint32_t milliseconds;
  };

  static RakNet::SystemAddress AddressOf(unsigned index) {
    const std::string ip = "127.0.0." + std::to_string(index + 1);
    RakNet::SystemAddress address(ip.c_str(), static_cast<std::uint16_t>(40000 + index));
    address.systemIndex = static_cast<RakNet::SystemIndex>(index);
    return address;
  }

  RakNet::SystemAddress GetSystemAddressFromIndex(unsigned index) const override { return AddressOf(index); }
  void CloseConnection(const RakNet::AddressOrGUID& target, bool notify, std::uint8_t channel,
                       PacketPriority priority) override {
    EXPECT_EQ(target.rakNetGuid, RakNet::UNASSIGNED_RAKNET_GUID);
    closes.push_back({target.systemAddress, notify, channel, priority});
    events.push_back("close");
  }
  void AddToBanList(const char* ip, std::uint32_t milliseconds) override {
    bans.push_back({ip, milliseconds});
    events.push_back("ban");
  }
  int GetLastPing(const RakNet::AddressOrGUID& target) const override {
    return target.systemAddress.systemIndex * 10 + 5;
  }
  float GetPacketLossLastSecond(const RakNet::SystemAddress& address) const override {
    return 0.25f * address.systemIndex;
  }
  int GetMTUSize(const RakNet::SystemAddress&) const override { return 1400; }

  void Clear() {
    closes.clear();
    bans.clear();
    events.clear();
  }

  std::vector<Close> closes;
  std::vector<BanEntry> bans;
  std::vector<std::string> events;  // "close" and "ban" in call order
};

// The process-wide setup: a configuration with 20 player slots (and the
// streamed-players limit the players copy), the game state sized by it, the
// send path and the fake peer. Built once; the configuration stays loaded.
class Server {
 public:
  static Server& Get(const std::string& extraConfig = "") {
    static Server server(extraConfig);
    return server;
  }
  FakePlayerPeer& Peer() { return peer_; }

 private:
  explicit Server(const std::string& extraConfig) {
    dir_.Write("conf.json", R"({"maxplayers": 20, "max-streamed-players": 77)" + extraConfig + "}");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    config_ = std::make_unique<qor::ServerConfig>("conf.json");
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    qor::InitializeGameState(qor::WorldState::GetInstance());
    std::cout.rdbuf(old);
    std::filesystem::current_path(previous);
    worldtest::SendPath::Get();
    qor::SetPlayerPeer(&peer_);
  }

  zavo_test::ScratchDir dir_;
  std::unique_ptr<qor::ServerConfig> config_;
  FakePlayerPeer peer_;
};

// A player as the join handler creates one: slot `id`, address text of the
// fake peer's slot unless given.
inline qor::Player* Join(std::uint16_t id, const std::string& name = "Player", const char* addressText = nullptr,
                         std::uint16_t sharedPort = 0, bool shareAddress = false, std::uint8_t gameType = 0) {
  const std::string address = addressText != nullptr ? addressText : FakePlayerPeer::AddressOf(id).ToString(false);
  return qor::CreateEntity<qor::Player>(id, name, "club" + std::to_string(id), "serial" + std::to_string(id),
                                        std::uint64_t{1000} + id, address, sharedPort, shareAddress, gameType);
}

// The player's connection ended: the network releases him.
inline void Leave(qor::Player* player) { qor::EntityRegistry<qor::Player>::Get().Release(player->GetId()); }

inline void LeaveAll() { worldtest::DestroyAll(qor::entity_t::Player); }

// Little-endian fields, in order.
class ByteBuilder {
 public:
  template <class T>
  ByteBuilder& Put(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    return *this;
  }
  ByteBuilder& Text(const std::string& text) {
    Put(static_cast<std::uint16_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  ByteBuilder& Raw(std::initializer_list<std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  ByteBuilder& Repeat(std::uint8_t byte, std::size_t n) {
    bytes_.insert(bytes_.end(), n, byte);
    return *this;
  }
  ByteBuilder& Append(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  operator Bytes() const { return bytes_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A game message: the header, then fields.
inline ByteBuilder Message(qor::GameMessageId id) {
  ByteBuilder b;
  b.Put<std::uint8_t>(0xD2).Put(static_cast<std::uint16_t>(id));
  return b;
}

// The sends of one flush that went to exactly one player's address.
inline bool IsToAddressOnly(const nettest::Sent& s, const RakNet::SystemAddress& address) {
  return !s.broadcast && s.targets.empty() && s.address == address && s.guid == RakNet::UNASSIGNED_RAKNET_GUID.g;
}

// Each test starts with no players, nothing queued and a clean peer record,
// and leaves the same way.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server::Get();
    Peer().Clear();
    worldtest::RecordingHandler::Get().Reset();
    worldtest::SendPath::Get().Flush();
  }
  void TearDown() override {
    qor::SetPlayerPeer(&Peer());
    LeaveAll();
    worldtest::RecordingHandler::Get().Reset();
    worldtest::SendPath::Get().Flush();
  }
  static FakePlayerPeer& Peer() { return Server::Get().Peer(); }
  // What the flush at the end of this main-loop iteration sends.
  static std::vector<nettest::Sent> Sends() { return worldtest::SendPath::Get().FlushSends(); }
};

// The player's snapshot record, as a join snapshot would copy it.
inline Bytes SnapshotOf(qor::Player& player) {
  RakNet::BitStream out;
  player.WriteSnapshot(out);
  EXPECT_EQ(out.GetNumberOfBitsUsed() % 8, 0u);
  return Bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

}  // namespace playertest

#pragma once
// What the entity tests share: the process-wide send path connected to a
// recording transport, small stand-in kinds built the way every kind builds
// its base, a recording entity handler, and readers for sent messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "server/CaptureStdout.h"
#include "raknet/BitStreamView.h"
#include "server/PluginManager.h"
#include "server/network/RecordingSink.h"
#include "server/network/SendQueues.h"
#include "server/world/EntityCreation.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "zavo/IEventHandler.h"

namespace worldtest {

using Bytes = std::vector<std::uint8_t>;

// The send path, sized once per process, with every flushed command recorded.
class SendPath {
 public:
  static SendPath& Get() {
    static SendPath path;
    return path;
  }

  // Ends an open batch, flushes the outgoing queue and returns the commands
  // the transport received since the last call.
  std::vector<nettest::Sent> Flush() {
    const std::size_t before = sink_.Count();
    const std::size_t queued = Queued();
    server::FlushOutgoing();
    EXPECT_TRUE(sink_.WaitForCommands(before + queued));
    std::vector<nettest::Sent> all = sink_.SentCopy();
    sink_.Clear();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  // Flushed commands that send something.
  std::vector<nettest::Sent> FlushSends() {
    std::vector<nettest::Sent> sends;
    for (nettest::Sent& s : Flush())
      if (s.IsSend()) sends.push_back(std::move(s));
    return sends;
  }
  // The same for the broadcast queue, which the network sync thread fills.
  std::vector<nettest::Sent> FlushBroadcastSends() {
    const std::size_t before = sink_.Count();
    server::BroadcastQueue& queue = server::GetBroadcastQueue();
    const std::size_t held = queue.HeldCount();
    server::FlushBroadcast();
    EXPECT_TRUE(sink_.WaitForCommands(before + held));
    std::vector<nettest::Sent> all = sink_.SentCopy();
    sink_.Clear();
    std::vector<nettest::Sent> sends;
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end(); ++it)
      if (it->IsSend()) sends.push_back(std::move(*it));
    return sends;
  }

 private:
  SendPath() {
    server::SendPathSettings settings;
    settings.maxPlayers = 20;
    settings.queueSizeMultiplier = 1;
    // The broadcast queue and the sync ring exist too, for the sync thread's
    // relays.
    settings.threadedSync = true;
    settings.flushThreads = 1;
    EXPECT_TRUE(server::ReserveSendPath(settings, &sink_));
  }
  // Records written since the last flush: the ones the queue still holds
  // (an open batch is ended first, adding its packet).
  static std::size_t Queued() {
    server::EndBatch();
    server::OutgoingQueue& queue = server::GetOutgoingQueue();
    const std::size_t held = queue.HeldCount();
    return held;
  }

  nettest::RecordingSink sink_;
};

// A stand-in for any kind 1-10: the base steps, an id from the registry, no
// create message of its own.
template <qor::entity_t Kind>
class TestKind : public qor::Entity {
 public:
  static constexpr qor::entity_t kEntityKind = Kind;

  explicit TestKind(const zavo::_vector3<float>& position = {}, std::uint32_t model = 0,
                    const std::function<void()>& failAfterId = nullptr)
      : Entity(Kind) {
    position_ = position;
    model_ = model;
    if (failAfterId) failAfterId();
    qor::EntityRegistry<TestKind>::Get().Insert(this);
  }
  ~TestKind() { ++destructorRuns; }

  // The vehicle kind's hook: the listed players stream it.
  void SendToStreamedPlayers(server::OutgoingPacketInfo& record, bool fromWorker) {
    lastFromWorker = fromWorker;
    qor::DeliverToIds(record, streamers, MEDIUM_PRIORITY, RELIABLE, fromWorker);
  }
  // The ped kind's hook: a recognisable state block.
  void WriteStateBlock(RakNet::BitStream& out) const { out.Write(std::uint8_t{0xAB}); }

  std::vector<std::uint16_t> streamers;
  bool lastFromWorker = false;
  static inline int destructorRuns = 0;
};

// A stand-in player: its id is its connection slot.
class TestPlayer : public qor::Entity {
 public:
  static constexpr qor::entity_t kEntityKind = qor::entity_t::Player;
  explicit TestPlayer(std::uint16_t id) : Entity(qor::entity_t::Player, id) {
    qor::EntityRegistry<TestPlayer>::Get().Insert(this);
  }
};

template <class T, class... Args>
T* Create(Args&&... args) {
  return qor::CreateEntity<T>(std::forward<Args>(args)...);
}

// Destroys every live entity of a kind (test isolation).
inline void DestroyAll(qor::entity_t kind) {
  qor::KindRegistry& registry = qor::KindRegistry::Of(kind);
  while (registry.Count() > 0) {
    qor::Entity* e = registry.Live()[0];
    if (kind == qor::entity_t::Player) {
      registry.Release(e->GetId());
    } else {
      e->DestroyEntity();
    }
  }
}

// Entity events as a plug-in receives them, with a probe run at each.
class RecordingHandler final : public zavo::IEventHandler, public zavo::IEntityHandler {
 public:
  static RecordingHandler& Get() {
    static RecordingHandler* handler = [] {
      auto* h = new RecordingHandler();
      qor::PluginManager::GetInstance()->AddEventHandler(h);
      return h;
    }();
    return *handler;
  }

  zavo::IEntityHandler* GetEntityHandler() override { return this; }
  void OnEntityCreated(zavo::IEntity* entity) override {
    events.push_back("created " + Describe(entity));
    if (onCreated) onCreated(entity);
  }
  void OnEntityDestroyed(zavo::IEntity* entity) override {
    events.push_back("destroyed " + Describe(entity));
    if (onDestroyed) onDestroyed(entity);
  }

  void Reset() {
    events.clear();
    onCreated = nullptr;
    onDestroyed = nullptr;
  }

  std::vector<std::string> events;
  std::function<void(zavo::IEntity*)> onCreated;
  std::function<void(zavo::IEntity*)> onDestroyed;

 private:
  static std::string Describe(zavo::IEntity* e) {
    return std::string(qor::Entity::TypeName(e->GetType())) + " " + std::to_string(e->GetId());
  }
};

using zavo_test::CaptureStdout;

// Message bytes: the header, then the given little-endian fields.
class Expect {
 public:
  explicit Expect(std::uint16_t messageId) { Put<std::uint8_t>(0xD2).Put(messageId); }
  template <class T>
  Expect& Put(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (unsigned char b : raw) bytes_.push_back(b);
    return *this;
  }
  Expect& Raw(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) bytes_.push_back(b);
    return *this;
  }
  operator Bytes() const { return bytes_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline bool IsToAll(const nettest::Sent& s) {
  return s.broadcast && s.targets.empty() && s.address == RakNet::UNASSIGNED_SYSTEM_ADDRESS;
}

}  // namespace worldtest

#pragma once
// Test transport: takes the flush tasks' commands like the peer would and
// records what each one would send. A command's stream is released once it is
// recorded (the peer releases it after executing the command), unless the
// test holds the commands to play a slow transport.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "raknet/RakPeer.h"
#include "server/network/TransportSink.h"

namespace nettest {

struct Sent {
  int command = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int priority = 0;
  int reliability = 0;
  int channel = 0;
  bool broadcast = false;
  std::uint64_t guid = 0;
  RakNet::SystemAddress address;
  std::vector<std::uint16_t> targets;
  std::uint32_t receipt = 0;
  int connectionMode = 0;

  bool IsSend() const { return command == RakNet::BCS_SEND; }
};

class RecordingSink : public server::TransportSink {
 public:
  ~RecordingSink() override {
    for (auto* c : free_) delete c;
    for (auto* c : held_) delete c;
  }

  void AllocateBufferedCommands(RakNet::BufferedCommandStruct** out, unsigned count) override {
    {
      std::unique_lock lock(mutex_);
      ++blockedAtGate_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return gateOpen_; });
      --blockedAtGate_;
      for (unsigned i = 0; i < count; ++i) {
        if (free_.empty()) {
          out[i] = new RakNet::BufferedCommandStruct();
        } else {
          out[i] = free_.back();
          free_.pop_back();
        }
        // As the peer's pool does: no data, no target; the rest is stale.
        out[i]->data.reset();
        out[i]->systemIdentifier = RakNet::AddressOrGUID();
        out[i]->command = static_cast<RakNet::BufferedCommand>(77);
        out[i]->targets = reinterpret_cast<const std::uint16_t*>(std::uintptr_t{1});
      }
    }
  }

  void PushBufferedCommands(RakNet::BufferedCommandStruct** commands, unsigned count, bool wake) override {
    std::lock_guard lock(mutex_);
    pushes_.push_back(count);
    wakes_ += wake ? 1 : 0;
    for (unsigned i = 0; i < count; ++i) {
      RakNet::BufferedCommandStruct* c = commands[i];
      Sent s;
      s.command = c->command;
      if (c->data) {
        s.bits = c->data->GetNumberOfBitsUsed();
        s.bytes.assign(c->data->GetData(), c->data->GetData() + c->data->GetNumberOfBytesUsed());
      }
      s.priority = c->priority;
      s.reliability = c->reliability;
      s.channel = c->orderingChannel;
      s.broadcast = c->broadcast;
      s.guid = c->systemIdentifier.rakNetGuid.g;
      s.address = c->systemIdentifier.systemAddress;
      if (c->targetCount > 0) s.targets.assign(c->targets, c->targets + c->targetCount);
      s.receipt = c->receipt;
      s.connectionMode = c->connectionMode;
      sent_.push_back(std::move(s));
      if (holdCommands_) {
        held_.push_back(c);
      } else {
        c->ReleaseTargets();
        if (keepStreams_) kept_.push_back(std::move(c->data));
        c->data.reset();
        free_.push_back(c);
      }
    }
    changed_.notify_all();
  }

  // Waits (with a generous guard against hanging) until n commands arrived.
  bool WaitForCommands(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sent_.size() >= n; });
  }
  bool WaitForBlockedTasks(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return blockedAtGate_ >= n; });
  }

  void CloseGate() {
    std::lock_guard lock(mutex_);
    gateOpen_ = false;
  }
  void OpenGate() {
    std::lock_guard lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  // Keeps executed commands (and their streams) as a slow transport would.
  void HoldCommands(bool on) {
    std::lock_guard lock(mutex_);
    holdCommands_ = on;
  }
  // Runs commands at once but keeps their streams, as the transport does
  // with a reliable message until it is acknowledged.
  void KeepStreams(bool on) {
    std::lock_guard lock(mutex_);
    keepStreams_ = on;
    if (!on) kept_.clear();
  }
  void ReleaseHeld() {
    std::lock_guard lock(mutex_);
    for (auto* c : held_) {
      c->ReleaseTargets();
      c->data.reset();
      free_.push_back(c);
    }
    held_.clear();
  }

  std::vector<Sent> SentCopy() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<unsigned> Pushes() {
    std::lock_guard lock(mutex_);
    return pushes_;
  }
  std::vector<Sent> Sends() {
    std::lock_guard lock(mutex_);
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.IsSend()) out.push_back(s);
    return out;
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  int Wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    pushes_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RakNet::BufferedCommandStruct*> free_;
  std::vector<RakNet::BufferedCommandStruct*> held_;
  std::vector<Sent> sent_;
  std::vector<unsigned> pushes_;
  int wakes_ = 0;
  bool gateOpen_ = true;
  bool holdCommands_ = false;
  bool keepStreams_ = false;
  std::vector<std::shared_ptr<RakNet::BitStream>> kept_;
  int blockedAtGate_ = 0;
};

}  // namespace nettest

#pragma once
// A transport stand-in that only counts the sends it is handed, with all its
// command records made up front, so that it allocates nothing itself.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "raknet/RakPeer.h"
#include "server/network/TransportSink.h"

namespace nettest {

class CountingSink : public server::TransportSink {
 public:
  explicit CountingSink(std::size_t records) : records_(records) {
    for (auto& r : records_) free_.push_back(&r);
  }
  void AllocateBufferedCommands(RakNet::BufferedCommandStruct** out, unsigned count) override {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < count; ++i) {
      out[i] = free_.back();
      free_.pop_back();
    }
  }
  void PushBufferedCommands(RakNet::BufferedCommandStruct** commands, unsigned count, bool) override {
    if (meeting_.load(std::memory_order_acquire) > 0) {
      // Held here until the other pushes of the meeting arrive: they must
      // come from other threads.
      meeting_.fetch_sub(1, std::memory_order_acq_rel);
      while (meeting_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    }
    long sends = 0;
    long messages = 0;
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < count; ++i) {
      if (commands[i]->command == RakNet::BCS_SEND) {
        ++sends;
        messages += MessagesIn(*commands[i]);
      }
      commands[i]->ReleaseTargets();  // the transport is done with the message
      commands[i]->data.reset();
      free_.push_back(commands[i]);
    }
    sends_.fetch_add(sends, std::memory_order_release);
    messages_.fetch_add(messages, std::memory_order_release);
  }
  // The next `threads` pushes wait for each other inside the sink, so that
  // each comes from a thread of its own (a pool's workers all run a flush).
  void MeetInPush(int threads) { meeting_.store(threads, std::memory_order_release); }
  long Sends() const { return sends_.load(std::memory_order_acquire); }
  // Messages delivered: one per recipient of a send, and one per entry of a
  // batch packet (135).
  long Messages() const { return messages_.load(std::memory_order_acquire); }

 private:
  std::vector<RakNet::BufferedCommandStruct> records_;
  std::vector<RakNet::BufferedCommandStruct*> free_;
  std::mutex mutex_;
  std::atomic<long> sends_{0};
  std::atomic<long> messages_{0};
  std::atomic<int> meeting_{0};

  static long MessagesIn(const RakNet::BufferedCommandStruct& c) {
    const long recipients = c.targetCount > 0 ? c.targetCount : 1;
    if (!c.data || c.data->GetNumberOfBytesUsed() == 0 || c.data->GetData()[0] != 135) return recipients;
    const unsigned char* bytes = c.data->GetData();
    const std::size_t size = c.data->GetNumberOfBytesUsed();
    long entries = 0;
    for (std::size_t at = 1; at + 2 <= size; ++entries) at += 2 + (bytes[at] | bytes[at + 1] << 8) / 8;
    return recipients * entries;
  }
};

}  // namespace nettest

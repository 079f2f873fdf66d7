#pragma once
// One send queue with its flusher, flush pool, ring and recording transport,
// built for a test instead of the process-wide ones.

#include <cstring>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "RecordingSink.h"
#include "server/network/SendQueues.h"

namespace nettest {

struct QueueFixture {
  RecordingSink sink;
  server::SendBufferRing ring;
  server::NetFlusher<server::OutgoingPacketInfo> flusher;
  server::OutgoingQueue queue{flusher};
  thread::Pool pool;  // last: stops (running its tasks) before the rest goes

  // workers 0: flushes run on the flushing thread itself.
  QueueFixture(std::size_t records, int workers, std::size_t ringBytes = 1 << 16) {
    queue.Reserve((records - 1) * server::kBytesPerSendRecord);
    ring.Reserve(ringBytes);
    flusher.Bind(workers > 0 ? &pool : nullptr, &sink, &ring);
    if (workers > 0) pool.start(workers);
  }

  void Flush() { flusher.FlushCurrentNetRange(true); }
};

// Writes a game message with the given identifier and payload bytes.
inline void WriteMessage(server::OutgoingPacketInfo& record, std::uint16_t id, std::size_t payloadBytes = 0,
                         std::uint8_t fill = 0) {
  record.stream->WriteGameMessageHeader(id);
  for (std::size_t i = 0; i < payloadBytes; ++i) record.stream->Write(static_cast<std::uint8_t>(fill + i));
}

inline std::uint16_t MessageId(const Sent& s) {
  return s.bytes.size() >= 3 ? static_cast<std::uint16_t>(s.bytes[1] | s.bytes[2] << 8) : 0xFFFF;
}

// Console output written from another thread, read by the test.
class SharedLog : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard lock(mutex_);
      text_.push_back(static_cast<char>(c));
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace nettest

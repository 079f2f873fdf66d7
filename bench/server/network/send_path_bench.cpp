// Messages per second through the whole send path: a main thread writing
// records with recipient lists, the flush pool turning them into commands and
// a transport stand-in taking them, for 1, 4 and 8 flush workers and lists of
// 100 and 1000 recipients.

#include <benchmark/benchmark.h>

#include <thread>

#include "server/network/SendQueues.h"
#include "tests/server/network/CountingSink.h"

namespace {

constexpr int kMessagesPerIteration = 2000;

void WriteFlushSend(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int recipients = static_cast<int>(state.range(1));

  nettest::CountingSink sink(8 * kMessagesPerIteration);
  server::SendBufferRing ring;
  server::NetFlusher<server::OutgoingPacketInfo> flusher;
  server::OutgoingQueue queue(flusher);
  thread::Pool pool;
  queue.Reserve(server::OutgoingQueueBudget(5, 100));
  ring.Reserve(server::SendBufferRingSize(5, 100));
  flusher.Bind(&pool, &sink, &ring);
  pool.start(workers);

  long expected = 0;
  for (auto _ : state) {
    // One main-loop iteration: a few hundred-player broadcasts per range,
    // flushed in pieces as the server's senders and wraps produce them.
    for (int i = 0; i < kMessagesPerIteration; ++i) {
      server::OutgoingPacketInfo* r = queue.AllocateFresh();
      r->stream->WriteGameMessageHeader(static_cast<std::uint16_t>(i));
      r->stream->Write(static_cast<std::uint32_t>(i));
      r->stream->Write(1.5f);
      auto* ids = reinterpret_cast<std::uint16_t*>(ring.Allocate(recipients * sizeof(std::uint16_t)));
      for (int k = 0; k < recipients; ++k) ids[k] = static_cast<std::uint16_t>(k);
      r->recipients = ids;
      r->recipientCount = recipients;
      r->priority = MEDIUM_PRIORITY;
      r->reliability = RELIABLE;
      if (i % (kMessagesPerIteration / 8) == 0) flusher.FlushCurrentNetRange(true);
    }
    flusher.FlushCurrentNetRange(true);
    expected += kMessagesPerIteration;
    while (sink.Sends() < expected) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kMessagesPerIteration);
}

BENCHMARK(WriteFlushSend)
    ->ArgNames({"workers", "recipients"})
    ->ArgsProduct({{1, 4, 8}, {100, 1000}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

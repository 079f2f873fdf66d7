// Send queues and their flush: what reaches the transport, in which order and
// grouping, what becomes a do-nothing command, how a full queue waits (or
// takes a record back), and what the writer may never touch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>
#include <thread>

#include "SendPathFixture.h"
#include "raknet/RakMemoryOverride.h"
#include "server/network/Executor.h"

namespace {

using nettest::MessageId;
using nettest::QueueFixture;
using nettest::WriteMessage;
using server::OutgoingPacketInfo;

// Sets the port alone, which is enough to tell the addresses in these tests apart.
RakNet::SystemAddress Address(std::uint16_t port) {
  RakNet::SystemAddress a;
  a.SetPortHostOrder(port);
  return a;
}

// The four ways a record can be addressed. The test below picks one with i % 4, so the order here
// decides which message numbers go where.
enum class To { One, Everyone, AllButOne, List };

TEST(SendQueue, RecordsReachTheTransportInOrderWithTheirDelivery) {
  QueueFixture f(1000, 4);
  constexpr int kMessages = 200;
  // The different moduli vary body length, priority and channel independently of each other, so a
  // field mixed up between neighbouring records shows. Message 10, for example, has 3 extra bytes,
  // priority 2, reliability 2 and channel 10.
  for (int i = 0; i < kMessages; ++i) {
    OutgoingPacketInfo* r = f.queue.AllocateFresh();
    WriteMessage(*r, static_cast<std::uint16_t>(i), i % 7);
    r->priority = static_cast<std::uint8_t>(i % 3 + 1);
    r->reliability = static_cast<std::uint8_t>(i % 4);
    r->orderingChannel = static_cast<std::uint8_t>(i % 31);
    switch (static_cast<To>(i % 4)) {
      case To::One:
        // A fresh record carries the drop marker in recipients. Unless it is replaced by null or a
        // list, the flush turns the record into a do-nothing command.
        r->recipients = nullptr;
        r->target.rakNetGuid.g = 1000 + i;
        r->broadcast = 0;
        break;
      case To::Everyone:
        r->recipients = nullptr;
        // The target is left as the fresh record has it. The checks below expect both GUID and
        // address to be unassigned, since an address on a broadcast means the peer to leave out.
        r->broadcast = 1;
        break;
      case To::AllButOne:
        r->recipients = nullptr;
        r->target.systemAddress = Address(static_cast<std::uint16_t>(2000 + i));
        r->broadcast = 1;
        break;
      case To::List: {
        // The record stores only the pointer, so the list has to live in ring memory that stays
        // untouched until the transport has read it. A local array would be gone by then.
        auto* ids = reinterpret_cast<std::uint16_t*>(f.ring.Allocate(3 * sizeof(std::uint16_t)));
        ids[0] = static_cast<std::uint16_t>(i);
        ids[1] = 7;
        ids[2] = 9;
        r->recipients = ids;
        r->recipientCount = 3;
        break;
      }
    }
  }
  f.Flush();
  ASSERT_TRUE(f.sink.WaitForCommands(kMessages));
  // 200 records in a queue of 1000 do not wrap, so they form one contiguous range, and a range is
  // handed over in one push however many workers the pool has.
  EXPECT_EQ(f.sink.Pushes(), std::vector<unsigned>{kMessages});  // one range, one hand-over
  EXPECT_EQ(f.sink.Wakes(), 1);
  const auto sent = f.sink.SentCopy();
  for (int i = 0; i < kMessages; ++i) {
    const nettest::Sent& s = sent[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(s.IsSend());
    EXPECT_EQ(MessageId(s), i);
    // A message is three bytes, a leading byte and the 16-bit number, followed by the i % 7 extra
    // ones.
    EXPECT_EQ(s.bytes.size(), 3u + i % 7);
    EXPECT_EQ(s.priority, i % 3 + 1);
    EXPECT_EQ(s.reliability, i % 4);
    EXPECT_EQ(s.channel, i % 31);
    EXPECT_EQ(s.connectionMode, RakNet::RakPeer::RemoteSystemStruct::NO_ACTION);
    EXPECT_EQ(s.receipt, 1u);
    switch (static_cast<To>(i % 4)) {
      case To::One:
        EXPECT_EQ(s.guid, 1000u + i);
        EXPECT_FALSE(s.broadcast);
        EXPECT_TRUE(s.targets.empty());
        break;
      case To::Everyone:
        EXPECT_TRUE(s.broadcast);
        EXPECT_EQ(s.guid, RakNet::UNASSIGNED_RAKNET_GUID.g);
        EXPECT_TRUE(s.address == RakNet::UNASSIGNED_SYSTEM_ADDRESS);
        break;
      case To::AllButOne:
        EXPECT_TRUE(s.broadcast);
        EXPECT_EQ(s.address.GetPort(), 2000 + i);
        break;
      case To::List:
        EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(i), 7, 9}));
        EXPECT_EQ(s.guid, RakNet::UNASSIGNED_RAKNET_GUID.g);
        break;
    }
  }
}

// Messages 0..5 fill records 0..5 and are flushed. Messages 6..9 reach the end of the ten records
// and 10..12 go into records 0..2. A range cannot span the wrap, so the second flush pushes 4
// commands and then 3.
TEST(SendQueue, RingWrapBetweenFlushesHandsOverTwoRangesOldestFirst) {
  QueueFixture f(10, 1);
  auto write = [&f](int id) {
    OutgoingPacketInfo* r = f.queue.AllocateFresh();
    WriteMessage(*r, static_cast<std::uint16_t>(id));
    r->recipients = nullptr;
  };
  for (int i = 0; i < 6; ++i) write(i);
  f.Flush();
  // The first flush has to be through before the writer comes round to records 0..2 again, or it
  // might have to wait for them.
  ASSERT_TRUE(f.sink.WaitForCommands(6));
  for (int i = 6; i < 13; ++i) write(i);
  EXPECT_EQ(f.flusher.PendingRanges(), 1u);  // records 6..9, kept at the wrap
  f.Flush();
  ASSERT_TRUE(f.sink.WaitForCommands(13));
  EXPECT_EQ(f.sink.Pushes(), (std::vector<unsigned>{6, 4, 3}));
  const auto sent = f.sink.SentCopy();
  for (int i = 0; i < 13; ++i) EXPECT_EQ(MessageId(sent[i]), i);
}

// Of three flushes only the middle one finds a record. That record still has its drop marker, yet
// it counts in the push, because pushes count commands and not messages. With no workers the flush
// is over when Flush returns, so nothing has to be waited for.
TEST(SendQueue, FlushWithNothingWrittenSubmitsNothing) {
  QueueFixture f(10, 0);
  f.Flush();
  WriteMessage(*f.queue.AllocateFresh(), 1);
  f.Flush();
  f.Flush();
  EXPECT_EQ(f.sink.Pushes(), std::vector<unsigned>{1});
}

TEST(SendQueue, EveryRecordBecomesOneCommandAndEmptyOnesDoNothing) {
  std::vector<void*> freed;
  // The free hook is a plain function pointer, so its lambda can capture nothing and reaches the
  // local list through this static pointer.
  static std::vector<void*>* freedList = nullptr;
  freedList = &freed;
  auto* previousFree = GetFree_Ex();
  SetFree_Ex([](void* p, const char*, unsigned) {
    freedList->push_back(p);
    std::free(p);
  });

  QueueFixture f(100, 0);
  std::uint8_t copyBody[] = {0xAA, 0xBB, 0xCC};
  // A lent body passes to the send path, which releases it through RakNet's free hook, so it has
  // to come from the matching allocator. copyBody is an array on the stack and may only be copied.
  auto* lent = static_cast<std::uint8_t*>(rakMalloc_Ex(4, "", 0));
  std::memcpy(lent, "\x01\x02\x03\x04", 4);
  auto* lentDropped = static_cast<std::uint8_t*>(rakMalloc_Ex(4, "", 0));

  struct Case {
    const char* name;
    bool sends;
    std::vector<std::uint8_t> bytes;  // what is sent, when it sends
  };
  std::vector<Case> cases;
  // Notes the expectation and takes the record in the same step, so that cases[i] and the i-th
  // command belong together. Taking a record without going through here would shift the pairs
  // after it.
  auto add = [&](const char* name, bool sends, std::vector<std::uint8_t> bytes) {
    cases.push_back({name, sends, std::move(bytes)});
    return f.queue.AllocateFresh();
  };

  // Taken and never filled: keeps the drop marker.
  WriteMessage(*add("never filled", false, {}), 1);
  {
    OutgoingPacketInfo* r = add("list set, count 0", false, {});
    WriteMessage(*r, 2);
    // The pointer is valid and no drop marker, so it is the count of 0 alone that makes this
    // record do nothing.
    r->recipients = reinterpret_cast<std::uint16_t*>(f.ring.Allocate(2));
    r->recipientCount = 0;
  }
  {
    OutgoingPacketInfo* r = add("empty stream", false, {});
    r->recipients = nullptr;
  }
  {
    OutgoingPacketInfo* r = add("copied body of length 0", false, {});
    WriteMessage(*r, 4);
    r->recipients = nullptr;
    r->rawPayload = copyBody;
    // The stream does hold message 4, but a copied body of length 0 still cancels the whole record
    // rather than sending the stream alone.
    r->rawLength = 0;
    r->rawCopy = 1;
  }
  {
    // The first three bytes come from the stream, the last three from copyBody.
    OutgoingPacketInfo* r = add("copied body appended", true, {0xD2, 5, 0, 0xAA, 0xBB, 0xCC});
    WriteMessage(*r, 5);
    r->recipients = nullptr;
    r->rawPayload = copyBody;
    r->rawLength = 3;
    r->rawCopy = 1;
  }
  {
    OutgoingPacketInfo* r = add("lent body replaces the stream", true, {1, 2, 3, 4});
    // Message 6 must not show up in what is sent: with rawCopy at 0 the four lent bytes go out in
    // its place.
    WriteMessage(*r, 6);
    r->recipients = nullptr;
    r->rawPayload = lent;
    r->rawLength = 4;
    r->rawCopy = 0;
  }
  {
    OutgoingPacketInfo* r = add("lent body of a dropped record", false, {});
    WriteMessage(*r, 7);
    r->rawPayload = lentDropped;  // drop marker still set
    r->rawLength = 4;
    r->rawCopy = 0;
  }
  {
    OutgoingPacketInfo* r = add("plain message", true, {0xD2, 8, 0});
    WriteMessage(*r, 8);
    r->recipients = nullptr;
  }

  f.Flush();
  const auto sent = f.sink.SentCopy();
  // Eight records give eight commands. Dropped ones keep their place, so commands and records can
  // be matched by index.
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sent[i].IsSend(), cases[i].sends);
    if (cases[i].sends) {
      EXPECT_EQ(sent[i].bytes, cases[i].bytes);
    } else {
      EXPECT_EQ(sent[i].command, RakNet::BCS_DO_NOTHING);
      EXPECT_TRUE(sent[i].targets.empty());
    }
  }
  // The dropped loan is released by the flush, the sent one when the
  // transport let its stream go (the sink does after recording it).
  EXPECT_EQ(std::count(freed.begin(), freed.end(), lentDropped), 1);
  EXPECT_EQ(std::count(freed.begin(), freed.end(), lent), 1);
  // The hook is process-wide and points at a local vector, so it must be put back before the test
  // ends.
  SetFree_Ex(previousFree);
}

TEST(SendQueue, ReleasedRecordsAreTakenAgainWithTheDropMarker) {
  QueueFixture f(4, 0);
  for (int lap = 0; lap < 3; ++lap) {
    for (int i = 0; i < 4; ++i) {
      OutgoingPacketInfo* r = f.queue.AllocateFresh();
      // From the second lap on, this record was last used with recipients at null and a message in
      // its stream. Finding the marker and an empty stream shows that releasing a record resets
      // it, so a writer who fills nothing in cannot resend old data.
      EXPECT_EQ(r->recipients, OutgoingPacketInfo::DropMarker());
      EXPECT_EQ(r->recipientCount, 0);
      EXPECT_EQ(r->rawPayload, nullptr);
      EXPECT_EQ(r->stream->GetNumberOfBitsUsed(), 0u);
      WriteMessage(*r, static_cast<std::uint16_t>(i));
      r->recipients = nullptr;
    }
    f.Flush();
  }
  EXPECT_EQ(f.sink.Sends().size(), 12u);
}

// A queue of four records, all written (messages 0..3) and submitted to a
// flush task that is held before it touches any record.
struct FullQueue : QueueFixture {
  // Declared before the stream, which is built on its address.
  nettest::SharedLog log;
  std::ostream out{&log};
  FullQueue() : QueueFixture(4, 1) {
    queue.SetLog(out);
    // The gate must be closed before the flush, otherwise the worker could release records before
    // the test has found the queue full.
    sink.CloseGate();
    for (int i = 0; i < 4; ++i) {
      OutgoingPacketInfo* r = queue.AllocateFresh();
      WriteMessage(*r, static_cast<std::uint16_t>(i));
      r->recipients = nullptr;
    }
    Flush();
  }
};

TEST(SendQueue, FullQueueWaitsPrintsTheHintOnceAndGoesOnWhenTheFlushEnds) {
  FullQueue f;
  auto& log = f.log;
  ASSERT_TRUE(f.sink.WaitForBlockedTasks(1));

  // Taking the fifth record blocks until the gate opens, so it needs a thread of its own: on the
  // test's thread the call to OpenGate would never be reached.
  std::thread writer([&] {
    OutgoingPacketInfo* r = f.queue.AllocateFresh();  // comes round to record 0
    WriteMessage(*r, 4);
    r->recipients = nullptr;
  });
  // The hint shows that the writer is really waiting before the gate opens. The loop is bounded,
  // so a missing hint ends in a failed check instead of an endless spin.
  for (int i = 0; i < 1000000 && log.Text().empty(); ++i) std::this_thread::yield();
  ASSERT_FALSE(log.Text().empty());
  f.sink.OpenGate();
  writer.join();
  f.Flush();
  ASSERT_TRUE(f.sink.WaitForCommands(5));
  // Compares the whole log, so a hint repeated during the wait would fail.
  EXPECT_EQ(log.Text(), server::kQueueFullHint);
  const auto sends = f.sink.Sends();
  ASSERT_EQ(sends.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(MessageId(sends[i]), i);
}

// A big queue goes round a short first lap while its traffic fits (touching
// no more memory); when a record a lap back is still held by its flush, it
// moves on to records never used instead of waiting, and its lap grows.
TEST(SendQueue, LapGrowsInsteadOfWaitingAndStaysShortWhenTrafficFits) {
  const std::size_t lap = server::kFirstLapRecords;
  QueueFixture f(4 * lap, 1);
  nettest::SharedLog log;
  std::ostream out{&log};
  f.queue.SetLog(out);
  const auto write = [&](std::uint16_t id) {
    OutgoingPacketInfo* r = f.queue.AllocateFresh();
    WriteMessage(*r, id);
    r->recipients = nullptr;
    return r;
  };
  for (std::size_t i = 0; i < 3 * lap; ++i) {
    write(1);
    if (i % 64 == 63) {
      f.Flush();
      // The pool has a single worker, so this empty task runs only after the flush queued before
      // it, and waiting for it means those records are free again.
      f.pool.Enqueue([] {}).wait();  // that flush is done
    }
  }
  f.Flush();
  f.pool.Enqueue([] {}).wait();
  // Three laps of records went through, but only the first lap's records were ever built.
  EXPECT_EQ(f.queue.Built(), lap);

  // A whole lap written and its flush held: the next record goes past it.
  f.sink.CloseGate();
  // After exactly three laps the cursor is back at the base, so these records fill the whole lap
  // and the next one would meet record 0, still held.
  for (std::size_t i = 0; i < lap; ++i) write(2);
  f.Flush();
  ASSERT_TRUE(f.sink.WaitForBlockedTasks(1));
  OutgoingPacketInfo* next = write(3);
  EXPECT_EQ(next, f.queue.Base() + lap);
  EXPECT_EQ(log.Text(), "");  // no wait, no hint
  f.sink.OpenGate();
  f.Flush();
  // Three laps, the held lap and one more record: 4 * lap + 1 commands.
  ASSERT_TRUE(f.sink.WaitForCommands(4 * lap + 1));
  const auto sends = f.sink.Sends();
  EXPECT_EQ(MessageId(sends.back()), 3);
}

TEST(SendQueue, ForceFreeTakesBackOnlyARecordNoFlushHasStartedOn) {
  FullQueue f;
  auto& log = f.log;
  f.queue.SetForceFree(true);
  ASSERT_TRUE(f.sink.WaitForBlockedTasks(1));

  // The gate stays closed, so this call can return only by taking a record back. That is allowed
  // because the held task has not started on record 0.
  OutgoingPacketInfo* again = f.queue.AllocateFresh();  // waits, then takes record 0 back
  EXPECT_EQ(again, f.queue.Base());
  EXPECT_EQ(again->stream->GetNumberOfBitsUsed(), 0u);
  WriteMessage(*again, 99);
  again->recipients = nullptr;
  EXPECT_EQ(log.Text(), server::kQueueFullHint);
  f.Flush();
  f.sink.OpenGate();
  ASSERT_TRUE(f.sink.WaitForCommands(5));

  // The first range still yields four commands although one of its records was taken back; the
  // record's new message belongs to the second range.
  EXPECT_EQ(f.sink.Pushes(), (std::vector<unsigned>{4, 1}));
  const auto sent = f.sink.SentCopy();
  EXPECT_EQ(sent[0].command, RakNet::BCS_DO_NOTHING);  // the old lap's message is dropped
  for (int i = 1; i < 4; ++i) EXPECT_EQ(MessageId(sent[i]), i);
  EXPECT_EQ(MessageId(sent[4]), 99);
}

TEST(SendQueue, WorkerTasksWriteThroughTheLockedEntryWhileTheOwnerWaits) {
  QueueFixture f(64, 4);  // small ring: the workers wrap it and wait for flushes
  constexpr int kTasks = 8, kEach = 100;
  thread::Pool workers;
  workers.start(4);
  {
    thread::Executor executor(workers);
    for (int t = 0; t < kTasks; ++t)
      executor.Enqueue([&f, t] {
        for (int i = 0; i < kEach; ++i) {
          OutgoingPacketInfo* r = f.queue.AllocateFreshLocked();
          // Numbers run from 0 to 799 without overlap between tasks, so a record handed to two
          // writers would show as a missing number.
          WriteMessage(*r, static_cast<std::uint16_t>(t * kEach + i));
          r->recipients = nullptr;
        }
      });
    executor.Wait(1);
  }
  f.Flush();
  ASSERT_TRUE(f.sink.WaitForCommands(kTasks * kEach));
  std::set<int> ids;
  for (const auto& s : f.sink.Sends()) ids.insert(MessageId(s));
  EXPECT_EQ(ids.size(), std::size_t{kTasks * kEach});
  // The set proves that no message was lost; the total proves that no extra do-nothing command
  // came with them.
  EXPECT_EQ(f.sink.Count(), std::size_t{kTasks * kEach});
}

TEST(SendQueue, UndoLastGivesBackOnlyAnUnflushedRecordOfTheCurrentLap) {
  QueueFixture f(4, 0);
  f.queue.UndoLast();  // nothing taken: nothing happens
  OutgoingPacketInfo* first = f.queue.AllocateFresh();
  WriteMessage(*first, 1);
  f.queue.UndoLast();
  EXPECT_TRUE(first->IsFree());
  // This check also takes the record again, and the lines below fill it.
  EXPECT_EQ(f.queue.AllocateFresh(), first);  // handed out again
  first->recipients = nullptr;
  WriteMessage(*first, 2);
  f.Flush();
  f.queue.UndoLast();  // already flushed: stays sent
  EXPECT_EQ(f.sink.Sends().size(), 1u);
  // Message 1 was undone before any flush, so it leaves no trace, not even a do-nothing command.
  EXPECT_EQ(MessageId(f.sink.Sends()[0]), 2);
}

TEST(SendQueue, WithoutATransportRecordsAreDroppedAndReused) {
  QueueFixture f(4, 2);
  f.flusher.SetSink(nullptr);
  // Getting to the end is the main check: 40 records pass through a queue of 4, which works only
  // if flushes free them without a transport. Flushing at every third record leaves at most three
  // unflushed.
  for (int i = 0; i < 40; ++i) {
    OutgoingPacketInfo* r = f.queue.AllocateFresh();
    WriteMessage(*r, 1);
    if (i % 3 == 0) f.Flush();
  }
  f.Flush();
  EXPECT_EQ(f.sink.Count(), 0u);
}

TEST(SendQueue, UnsizedQueueRefusesToHandOutRecords) {
  server::NetFlusher<OutgoingPacketInfo> flusher;
  server::OutgoingQueue queue(flusher);
  EXPECT_THROW(queue.AllocateFresh(), std::logic_error);
}

TEST(SendQueue, RecipientListOutlivesTheFlushWhileTheTransportHoldsTheCommand) {
  QueueFixture f(16, 1, 256);
  // The flush task ends, but its command stays unread in the sink. From here on only that command
  // keeps the list's ring memory in use.
  f.sink.HoldCommands(true);
  OutgoingPacketInfo* r = f.queue.AllocateFresh();
  WriteMessage(*r, 1);
  auto* ids = reinterpret_cast<std::uint16_t*>(f.ring.Allocate(4 * sizeof(std::uint16_t)));
  for (std::uint16_t i = 0; i < 4; ++i) ids[i] = static_cast<std::uint16_t>(50 + i);
  r->recipients = ids;
  r->recipientCount = 4;
  f.Flush();
  ASSERT_TRUE(f.sink.WaitForCommands(1));
  // Later iterations go round the ring many times while the command waits.
  for (int i = 0; i < 100; ++i) {
    // A request for 40 bytes takes 48, since sizes are rounded up past the next multiple of eight.
    // A hundred of them make 4800 bytes, almost 19 times the 256-byte ring, so the list would be
    // overwritten if it were not protected.
    std::memset(f.ring.Allocate(40), 0xEE, 48);
    if (i % 5 == 0) f.Flush();
  }
  for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(ids[i], 50 + i);
  EXPECT_GT(f.ring.HeapFallbacks(), 0u);
  f.sink.ReleaseHeld();
  f.Flush();
  f.pool.Enqueue([] {}).wait();  // the single worker has finished that flush and let its ring range go
  const std::size_t fallbacks = f.ring.HeapFallbacks();
  f.ring.Allocate(40);
  EXPECT_EQ(f.ring.HeapFallbacks(), fallbacks);
}

// Once the transport has run a command it no longer reads the recipient
// list, even though it keeps the message until it is acknowledged: the ring
// memory is free for the next lap, so no flush is held up by a slow peer.
TEST(SendQueue, MessageAwaitingAcknowledgementDoesNotHoldTheRing) {
  QueueFixture f(16, 1, 256);
  f.sink.KeepStreams(true);
  // Each list takes 16 bytes, so 16 of them fill the ring and 100 go round it more than six times.
  // A single list still held would force some of them onto the heap.
  for (int i = 0; i < 100; ++i) {
    OutgoingPacketInfo* r = f.queue.AllocateFresh();
    WriteMessage(*r, 1);
    auto* ids = reinterpret_cast<std::uint16_t*>(f.ring.Allocate(4 * sizeof(std::uint16_t)));
    for (std::uint16_t k = 0; k < 4; ++k) ids[k] = static_cast<std::uint16_t>(k);
    r->recipients = ids;
    r->recipientCount = 4;
    f.Flush();
    f.pool.Enqueue([] {}).wait();  // the single worker has run that flush
  }
  EXPECT_EQ(f.ring.HeapFallbacks(), 0u);
  EXPECT_EQ(f.sink.Sends().size(), 100u);
}

TEST(StreamPool, CleanStreamsAreReusedAndUsedOnesRebuilt) {
  server::StreamPool pool;
  // Two streams are built in advance and at most three are kept idle.
  pool.Reserve(2, 3);
  EXPECT_EQ(pool.IdleCount(), 2u);
  RakNet::BitStream* clean;
  {
    auto s = pool.Acquire();
    clean = s.get();
  }
  {
    auto s = pool.Acquire();  // last in, first out
    EXPECT_EQ(s.get(), clean);
    // 400 bytes are 3200 bits, more than the 2048 the stream holds inline, so it has to move to a
    // heap buffer. The checks below expect the next stream to be back on its inline one.
    for (int i = 0; i < 400; ++i) s->Write(std::uint8_t{1});  // onto the heap
  }
  auto s = pool.Acquire();
  EXPECT_EQ(s->GetNumberOfBitsUsed(), 0u);
  EXPECT_EQ(s->GetNumberOfBitsAllocated(), 2048u);
  EXPECT_EQ(s->GetData(), s->InlineBufferPtr());
}

TEST(StreamPool, StreamsBeyondTheIdleLimitAreDestroyed) {
  server::StreamPool pool;
  pool.Reserve(0, 3);
  std::vector<std::shared_ptr<RakNet::BitStream>> held;
  // All six are held at once, so none can be a reused one. When they are let go, three return to
  // the pool and the rest exceed its limit.
  for (int i = 0; i < 6; ++i) held.push_back(pool.Acquire());
  held.clear();
  EXPECT_EQ(pool.IdleCount(), 3u);
}

TEST(SendPathSizing, BudgetsAndRecordCountsFollowPlayersAndMultiplier) {
  EXPECT_EQ(server::OutgoingQueueBudget(5, 100), 45'000'000u);
  // The counts fit 376 bytes per record, rounded up: 45,000,000 / 376 is about 119,680.9, giving
  // 119,681.
  EXPECT_EQ(server::OutgoingQueue::RecordCountFor(45'000'000), 119'681u);
  EXPECT_EQ(server::BroadcastQueueBudget(5, 100, false), 27'000'000u);
  EXPECT_EQ(server::BroadcastQueue::RecordCountFor(27'000'000), 71'809u);
  EXPECT_EQ(server::BroadcastQueue::RecordCountFor(server::BroadcastQueueBudget(5, 100, true)), 11'969u);
  EXPECT_EQ(server::SendBufferRingSize(5, 100), 22'500'000u);
  EXPECT_EQ(server::SendBufferRingSize(1, 19), 750'000u);
  // Values outside 1..50 fall back to 5 and are not clamped to the nearer bound: 51 gives 5, not
  // 50.
  for (int m : {0, 51, -1}) EXPECT_EQ(server::NormalizeQueueSizeMultiplier(m), 5) << m;
  for (int m : {1, 30, 50}) EXPECT_EQ(server::NormalizeQueueSizeMultiplier(m), m) << m;
}

}  // namespace

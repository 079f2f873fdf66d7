// The main thread's end of the receive path: arrival order, one give-back per
// batch after its last packet, and a throwing handler that loses nothing and
// repeats nothing.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "server/network/ReceivedBatches.h"

namespace {

using qor::PacketBatch;
using qor::ReceivedBatches;

struct Fixture {
  std::vector<RakNet::Packet> packets = std::vector<RakNet::Packet>(7);
  std::vector<int> handled;
  std::vector<std::vector<int>> givenBack;  // one entry per call

  int Index(const RakNet::Packet& p) const { return static_cast<int>(&p - packets.data()); }
  PacketBatch Batch(int from, int to) {
    PacketBatch batch;
    for (int i = from; i < to; ++i) batch.push_back(&packets[i]);
    return batch;
  }
  // Packets 0-2 in one batch, 3-6 in the next.
  void AddTwoBatches(ReceivedBatches& batches) {
    batches.List().push_back(Batch(0, 3));
    batches.List().push_back(Batch(3, 7));
  }
  auto GiveBack() {
    return [this](RakNet::Packet** list, unsigned count) {
      std::vector<int> call;
      for (unsigned i = 0; i < count; ++i) call.push_back(Index(*list[i]));
      givenBack.push_back(call);
    };
  }
  void Run(ReceivedBatches& batches, int throwAt = -1) {
    batches.Process(
        [&](RakNet::Packet& p) {
          handled.push_back(Index(p));
          if (Index(p) == throwAt) throw std::runtime_error("handler failed");
        },
        GiveBack());
  }
  // Every packet given back so far, in the order of the calls.
  std::vector<int> Returned() const {
    std::vector<int> returned;
    for (const auto& call : givenBack) returned.insert(returned.end(), call.begin(), call.end());
    return returned;
  }
};

TEST(ReceivedBatches, HandlesInOrderAndGivesEachBatchBackOnce) {
  Fixture f;
  ReceivedBatches batches;
  f.AddTwoBatches(batches);
  f.Run(batches);
  EXPECT_EQ(f.handled, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.givenBack, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5, 6}}));
  EXPECT_TRUE(batches.List().empty());
}

TEST(ReceivedBatches, ThrowingHandlerLosesAndRepeatsNothing) {
  for (int throwAt : {0, 1, 2, 3, 6}) {
    SCOPED_TRACE(throwAt);
    Fixture f;
    ReceivedBatches batches;
    f.AddTwoBatches(batches);
    EXPECT_THROW(f.Run(batches, throwAt), std::runtime_error);
    // A later batch arrives before the next call.
    std::vector<PacketBatch> later;
    later.push_back({});
    batches.Add(later);
    f.Run(batches);
    EXPECT_EQ(f.handled, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(f.Returned(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(batches.List().empty());
  }
}

// When the network stops after a handler threw, the leftovers go back to
// their peer unhandled, each packet once, and nothing is kept for the next
// network of the process.
TEST(ReceivedBatches, DropGivesBackWhatIsLeftOnceAndKeepsNothing) {
  for (int throwAt : {0, 2, 3, 6}) {
    SCOPED_TRACE(throwAt);
    Fixture f;
    ReceivedBatches batches;
    f.AddTwoBatches(batches);
    EXPECT_THROW(f.Run(batches, throwAt), std::runtime_error);
    batches.Drop(f.GiveBack());
    EXPECT_EQ(f.Returned(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(batches.List().empty());
    f.handled.clear();
    f.Run(batches);
    EXPECT_TRUE(f.handled.empty());
  }
}

// A handler may stop the network itself (the process then ends at once, as
// when the scripts run out of memory): what Process already gave back must
// not go back a second time, and Process ends with the handler.
TEST(ReceivedBatches, DropFromAHandlerGivesEachPacketBackOnce) {
  for (int dropAt : {1, 4}) {
    SCOPED_TRACE(dropAt);
    Fixture f;
    ReceivedBatches batches;
    f.AddTwoBatches(batches);
    batches.Process(
        [&](RakNet::Packet& p) {
          f.handled.push_back(f.Index(p));
          if (f.Index(p) == dropAt) batches.Drop(f.GiveBack());
        },
        f.GiveBack());
    std::vector<int> handled;
    for (int i = 0; i <= dropAt; ++i) handled.push_back(i);
    EXPECT_EQ(f.handled, handled);
    EXPECT_EQ(f.Returned(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(batches.List().empty());
  }
}

}  // namespace

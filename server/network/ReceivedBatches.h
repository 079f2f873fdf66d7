#pragma once
// The main thread's side of the receive path: the batches of received
// packets it has taken over and not finished. Each packet is handled once, in
// arrival order, and each batch goes back to the transport in one call after
// its last packet. A handler that throws ends the call: the packets handled so
// far (the thrower included) go back at once, the rest wait, in order, for
// the next call.

#include <cstddef>
#include <vector>

#include "raknet/RakPeer.h"

namespace qor {

using PacketBatch = std::vector<RakNet::Packet*>;

class ReceivedBatches {
 public:
  // Where new batches are exchanged in: empty unless a handler threw.
  std::vector<PacketBatch>& List() { return batches_; }
  // Appends batches taken over from elsewhere (after leftovers).
  void Add(std::vector<PacketBatch>& incoming) {
    for (PacketBatch& batch : incoming) batches_.push_back(std::move(batch));
    incoming.clear();
  }

  // handle(RakNet::Packet&) for every packet; giveBack(Packet**, unsigned)
  // once per batch (or part of one, after a throw).
  template <class Handle, class GiveBack>
  void Process(Handle&& handle, GiveBack&& giveBack) {
    std::size_t b = 0;
    std::size_t done = first_;  // packets of batch b already handled
    try {
      for (; b < batches_.size(); ++b) {
        PacketBatch& batch = batches_[b];
        const std::size_t begin = b == 0 ? first_ : 0;
        for (done = begin; done < batch.size();) {
          handle(*batch[done++]);
          // The handler stopped the network (Drop): everything went back.
          if (batches_.empty()) return;
        }
        if (batch.size() > begin) giveBack(batch.data() + begin, static_cast<unsigned>(batch.size() - begin));
        givenBack_ = b + 1;
      }
    } catch (...) {
      givenBack_ = 0;
      if (batches_.empty()) throw;
      PacketBatch& batch = batches_[b];
      const std::size_t begin = b == 0 ? first_ : 0;
      if (done > begin) giveBack(batch.data() + begin, static_cast<unsigned>(done - begin));
      batches_.erase(batches_.begin(), batches_.begin() + static_cast<std::ptrdiff_t>(b));
      first_ = done;
      if (first_ >= batches_.front().size()) {
        batches_.erase(batches_.begin());
        first_ = 0;
      }
      throw;
    }
    batches_.clear();  // frees the batches, keeps the list's room
    first_ = 0;
    givenBack_ = 0;
  }

  // Gives every packet not handled yet back unhandled (the network that
  // received them is stopping). Called from a handler (a process that ends
  // at once, such as one whose scripts ran out of memory), it gives back the
  // batches Process has not given back yet, the packet in hand's included,
  // and Process returns when that handler does.
  template <class GiveBack>
  void Drop(GiveBack&& giveBack) {
    for (std::size_t b = givenBack_; b < batches_.size(); ++b) {
      PacketBatch& batch = batches_[b];
      const std::size_t begin = b == 0 ? first_ : 0;
      if (batch.size() > begin) giveBack(batch.data() + begin, static_cast<unsigned>(batch.size() - begin));
    }
    batches_.clear();
    first_ = 0;
    givenBack_ = 0;
  }

 private:
  std::vector<PacketBatch> batches_;
  std::size_t first_ = 0;  // packets of batches_[0] handled by an earlier call
  // Leading batches the Process call under way has already given back.
  std::size_t givenBack_ = 0;
};

}  // namespace qor

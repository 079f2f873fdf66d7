#pragma once
// Watches the waits of the main thread on work it handed to the flush pool.
// A waiting task group registers a request (identifier, sequence number and a
// copy of its pending count) for the length of its wait; a watchdog thread that
// sees the same request at two checks reports it on the console.
//
// The pending count is a copy kept in the request record and refreshed by the
// task group under the record's lock while it is registered, so a report never
// reads a task group that has already finished its wait and left the stack.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>

namespace server {

class SchedulerRequests {
 public:
  struct Snapshot {
    std::uint64_t requestId = 0;
    std::uint64_t sequence = 0;
    int pending = 0;
  };

  // Registers a wait and returns its sequence number (the counter's value
  // before it is advanced; the very first request gets 0, which the watchdog
  // treats as "nothing registered").
  std::uint64_t Begin(std::uint64_t requestId, int pending);
  // Refreshes the pending copy while that request is still the registered one.
  void UpdatePending(std::uint64_t sequence, int pending);
  // Clears the record unless a newer request has replaced this one.
  void End(std::uint64_t requestId, std::uint64_t sequence);

  Snapshot Read() const;

 private:
  mutable std::mutex mutex_;
  Snapshot current_;
  std::uint64_t counter_ = 0;
};

// The process-wide record that thread::Executor::Wait registers with.
SchedulerRequests& GetSchedulerRequests();
std::uint64_t BeginSchedulerRequest(std::uint64_t requestId, int pending);
void EndSchedulerRequest(std::uint64_t requestId, std::uint64_t sequence);

// One watchdog check. lastSequence carries the sequence number seen at the
// previous check. Returns true when it wrote a report.
bool CheckScheduler(const SchedulerRequests& requests, std::uint64_t& lastSequence, std::ostream& out,
                    bool apiThreadingDebugging);

// Starts the detached watchdog thread: a check every 5 seconds on the
// process-wide record until `terminated` is set.
void StartSchedulerWatchdog(const std::atomic<bool>& terminated, bool apiThreadingDebugging);

}  // namespace server

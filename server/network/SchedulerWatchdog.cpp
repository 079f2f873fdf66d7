/*
 * Detects a wait that is still registered from one check to the next. Waits write one
 * mutex-guarded record through Begin, UpdatePending and End, while the watchdog thread copies it
 * and compares its sequence number with the one it saw last. A falling pending count does not
 * prevent a report; a changed or cleared sequence does.
 */
#include "server/network/SchedulerWatchdog.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "server/common/Console.h"

namespace server {

std::uint64_t SchedulerRequests::Begin(std::uint64_t requestId, int pending) {
  std::lock_guard lock(mutex_);
  current_.requestId = requestId;
  // Each wait gets a fresh number, so two waits with the same request id are still told apart.
  current_.sequence = counter_++;
  current_.pending = pending;
  return current_.sequence;
}

void SchedulerRequests::UpdatePending(std::uint64_t sequence, int pending) {
  std::lock_guard lock(mutex_);
  if (current_.sequence == sequence) current_.pending = pending;
}

void SchedulerRequests::End(std::uint64_t requestId, std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (current_.sequence != sequence) return;  // a newer wait took over
  current_.requestId = 0;
  current_.sequence = 0;
  current_.pending = 0;
}

SchedulerRequests::Snapshot SchedulerRequests::Read() const {
  std::lock_guard lock(mutex_);
  return current_;
}

SchedulerRequests& GetSchedulerRequests() {
  static SchedulerRequests requests;
  return requests;
}

std::uint64_t BeginSchedulerRequest(std::uint64_t requestId, int pending) {
  return GetSchedulerRequests().Begin(requestId, pending);
}

void EndSchedulerRequest(std::uint64_t requestId, std::uint64_t sequence) {
  GetSchedulerRequests().End(requestId, sequence);
}

bool CheckScheduler(const SchedulerRequests& requests, std::uint64_t& lastSequence, std::ostream& out,
                    bool apiThreadingDebugging) {
  const SchedulerRequests::Snapshot now = requests.Read();
  // Sequence 7 seen for the first time is just remembered; if it is still 7 at the next check it
  // is reported, and again at each check until the wait ends.
  if (now.sequence == 0 || now.sequence != lastSequence) {
    lastSequence = now.sequence;
    return false;
  }
  out << "Detected thread scheduler timeout: request ID: " << now.requestId << std::flush << "; pending count: "
      << now.pending << std::endl;
  if (!apiThreadingDebugging) {
    out << qor::console::kInfo
        << "api-threading-debugging is set to FALSE in conf.json which might hide the source of this issue. "
           "Enable it to have more info next time."
        << std::endl;
  }
  return true;
}

void StartSchedulerWatchdog(const std::atomic<bool>& terminated, bool apiThreadingDebugging) {
  // The flag is captured by reference and the thread is detached, so the flag must outlive the
  // thread, which may notice it a full sleep late.
  std::thread([&terminated, apiThreadingDebugging] {
    std::uint64_t lastSequence = 0;
    while (!terminated.load(std::memory_order_acquire)) {
      CheckScheduler(GetSchedulerRequests(), lastSequence, std::cout, apiThreadingDebugging);
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
  }).detach();
}

}  // namespace server

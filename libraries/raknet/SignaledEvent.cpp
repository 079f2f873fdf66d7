#include "raknet/SignaledEvent.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <algorithm>

namespace RakNet {

namespace {

void AddMilliseconds(timespec& t, int ms) {
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  t.tv_sec += ms / 1000;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
}

}  // namespace

void SignaledEvent::InitEvent() {
  pthread_condattr_init(&condAttr);
  // Deadlines on the monotonic clock, so a wall-clock step cannot stretch a wait.
  pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
  pthread_cond_init(&eventList, &condAttr);
  pthread_mutexattr_init(&mutexAttr);
  pthread_mutex_init(&hMutex, &mutexAttr);
}

void SignaledEvent::CloseEvent() {
  pthread_cond_destroy(&eventList);
  pthread_mutex_destroy(&hMutex);
  pthread_condattr_destroy(&condAttr);
  pthread_mutexattr_destroy(&mutexAttr);
}

void SignaledEvent::SetEvent() {
  isSignaledFlag.Lock();
  isSignaled.store(true, std::memory_order_relaxed);
  isSignaledFlag.Unlock();
  // Pairs with the fence in WaitOnEvent: either the waiter sees the signal
  // before it sleeps, or this thread sees the waiter and wakes it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_relaxed) == 0) return;
  // A waiter holds the mutex from its last look at the signal until it is
  // inside the condition wait; taking it here means the broadcast below
  // reaches it.
  pthread_mutex_lock(&hMutex);
  pthread_mutex_unlock(&hMutex);
  pthread_cond_broadcast(&eventList);
}

bool SignaledEvent::TakeSignal() {
  isSignaledFlag.Lock();
  const bool was = isSignaled.load(std::memory_order_relaxed);
  isSignaled.store(false, std::memory_order_relaxed);
  isSignaledFlag.Unlock();
  return was;
}

bool SignaledEvent::WaitOnEvent(int timeoutMs, unsigned spinUs) {
  if (TakeSignal()) return true;
  if (timeoutMs <= 0) return false;

  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (spinUs > 0) {
    const long long start = deadline.tv_sec * 1000000LL + deadline.tv_nsec / 1000;
    const long long spinEnd = start + std::min<long long>(spinUs, timeoutMs * 1000LL);
    for (;;) {
      if (isSignaled.load(std::memory_order_relaxed) && TakeSignal()) return true;
      sched_yield();
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec * 1000000LL + now.tv_nsec / 1000 >= spinEnd) break;
    }
  }
  AddMilliseconds(deadline, timeoutMs);

  pthread_mutex_lock(&hMutex);
  sleepers.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Spurious wake-ups, and broadcasts whose signal another waiter took, go
  // back to waiting until the deadline.
  bool signalled = TakeSignal();
  while (!signalled) {
    const bool timedOut = pthread_cond_timedwait(&eventList, &hMutex, &deadline) == ETIMEDOUT;
    signalled = TakeSignal();
    if (timedOut) break;
  }
  sleepers.fetch_sub(1, std::memory_order_relaxed);
  pthread_mutex_unlock(&hMutex);
  return signalled;
}

}  // namespace RakNet

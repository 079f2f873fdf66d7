#include "raknet/SignaledEvent.h"

#include <time.h>

namespace RakNet {

namespace {

constexpr int kSliceMs = 30;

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
  isSignaled = true;
  isSignaledFlag.Unlock();
  pthread_cond_broadcast(&eventList);
}

bool SignaledEvent::TakeSignal() {
  isSignaledFlag.Lock();
  const bool was = isSignaled;
  isSignaled = false;
  isSignaledFlag.Unlock();
  return was;
}

void SignaledEvent::WaitOnEvent(int timeoutMs) {
  if (TakeSignal()) return;

  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  while (timeoutMs > kSliceMs) {
    AddMilliseconds(deadline, kSliceMs);
    pthread_mutex_lock(&hMutex);
    pthread_cond_timedwait(&eventList, &hMutex, &deadline);
    pthread_mutex_unlock(&hMutex);
    timeoutMs -= kSliceMs;
    if (TakeSignal()) return;
  }
  if (timeoutMs > 0) AddMilliseconds(deadline, timeoutMs);
  pthread_mutex_lock(&hMutex);
  pthread_cond_timedwait(&eventList, &hMutex, &deadline);
  pthread_mutex_unlock(&hMutex);
  TakeSignal();
}

}  // namespace RakNet

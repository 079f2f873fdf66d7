#pragma once
// What the transport's threads sleep on: the peer's update thread and the
// send workers wait here until work is signalled or their time-out passes.
// The signal itself lives under a one-byte spin lock; the mutex is held only
// around the condition wait. A waiter looks at the signal at least every
// 30 ms, so a signal set between two waits is never missed for long.

#include <pthread.h>

#include "raknet/SpinLock.h"

namespace RakNet {

class SignaledEvent {
 public:
  SignaledEvent() = default;
  SignaledEvent(const SignaledEvent&) = delete;
  SignaledEvent& operator=(const SignaledEvent&) = delete;
  // The owner calls CloseEvent; the destructor does nothing.
  ~SignaledEvent() = default;

  void InitEvent();
  void CloseEvent();
  void SetEvent();
  // Returns at once when signalled (clearing the signal); else waits in
  // 30 ms slices until signalled or about timeoutMs have passed.
  void WaitOnEvent(int timeoutMs);

 private:
  // True (and cleared) when the signal was set.
  bool TakeSignal();

  SpinLock isSignaledFlag;
  bool isSignaled = false;
  pthread_condattr_t condAttr{};
  pthread_cond_t eventList{};
  pthread_mutex_t hMutex{};
  pthread_mutexattr_t mutexAttr{};
};

}  // namespace RakNet

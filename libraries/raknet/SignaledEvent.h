#pragma once
// What the transport's threads sleep on: the peer's update thread and the
// send workers wait here until work is signalled or their time-out passes.
// The signal itself lives under a one-byte spin lock, so setting it costs no
// system call while nobody sleeps. A signaller that sees a sleeper passes
// through the mutex before it wakes the waiters, which closes the gap between
// a waiter's last look at the signal and its condition wait: a signal is never
// lost, and a woken thread does not sit out its time-out.

#include <pthread.h>

#include <atomic>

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
  // Returns at once when signalled (clearing the signal); else waits until
  // signalled or about timeoutMs have passed, then clears the signal. With
  // spinUs the first microseconds of the wait poll the signal, yielding the
  // processor between looks, before the thread sleeps: a signal that follows
  // soon then costs no sleep and wake-up. True when a signal ended the wait.
  bool WaitOnEvent(int timeoutMs, unsigned spinUs = 0);

 private:
  // True (and cleared) when the signal was set.
  bool TakeSignal();

  SpinLock isSignaledFlag;
  // Atomic so a spinning waiter can look without taking the flag.
  std::atomic<bool> isSignaled{false};
  // Threads inside WaitOnEvent's condition wait (or about to enter it).
  std::atomic<int> sleepers{0};
  pthread_condattr_t condAttr{};
  pthread_cond_t eventList{};
  pthread_mutex_t hMutex{};
  pthread_mutexattr_t mutexAttr{};
};

}  // namespace RakNet

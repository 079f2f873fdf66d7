#pragma once
// The guard every main-thread native runs first: with api-threading-debugging
// on, a call from a thread other than the main thread is reported on standard
// output and to the managed side; the native then does its work all the same.

#include "server/ScriptingSharp/MainThread.h"

namespace qor {
// Copy of api-threading-debugging (ServerConfig.h).
extern bool g_apiThreadingDebugging;
}  // namespace qor

namespace bridge {

// "[Threading Debugging] ERROR: <name> was called out of main thread" and a
// newline on standard output, flushed.
void ReportThreadingViolation(const char* nativeName);
// The report and the managed callback, for a call from a wrong thread.
void ThreadingViolation(const char* nativeName);

// The guard; `nativeName` is the native's name in the native table. Inline:
// every main-thread native runs it.
inline void CheckMainThread(const char* nativeName) {
  if (qor::g_apiThreadingDebugging && !IsMainThread()) ThreadingViolation(nativeName);
}

}  // namespace bridge

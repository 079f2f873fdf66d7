#include "server/ScriptingSharp/ThreadGuard.h"

#include <string>

#include "server/ScriptingSharp/MainThread.h"
#include "server/ScriptingSharp/NativeSupport.h"
#include "server/ServerConfig.h"

namespace bridge {

void ReportThreadingViolation(const char* nativeName) {
  std::string line = "[Threading Debugging] ERROR: ";
  line += nativeName != nullptr ? nativeName : "";
  line += " was called out of main thread";
  PrintLine(std::move(line));
}

void RaiseThreadingException() {
  // Nothing to tell while no managed runtime has bound its callbacks.
}

void CheckMainThread(const char* nativeName) {
  if (!qor::g_apiThreadingDebugging || IsMainThread()) return;
  ReportThreadingViolation(nativeName);
  RaiseThreadingException();
}

}  // namespace bridge

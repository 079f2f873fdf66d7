/*
 * Builds and prints the report for a native called off the main thread. ThreadingViolation prints
 * first and then raises the managed exception; a null name is printed as empty.
 */
#include "server/ScriptingSharp/ThreadGuard.h"

#include <string>

#include "server/ScriptingSharp/Delegates.h"
#include "server/ScriptingSharp/NativeSupport.h"

namespace bridge {

void ReportThreadingViolation(const char* nativeName) {
  std::string line = "[Threading Debugging] ERROR: ";
  line += nativeName != nullptr ? nativeName : "";
  line += " was called out of main thread";
  PrintLine(std::move(line));
}

void ThreadingViolation(const char* nativeName) {
  ReportThreadingViolation(nativeName);
  RaiseThreadingException();
}

}  // namespace bridge

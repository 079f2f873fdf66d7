/*
 * Writes printf-style trace lines to the C++ streams and answers a few questions about the
 * platform. The trace functions share one flag, g_tracing, which trace_setup or trace_enable turns
 * on; verbose, info and warning lines are dropped while it is off. Lines that pass go through
 * WriteLine, which formats and flushes them one at a time.
 */
#include "server/ScriptingSharp/deps/trace.h"

#include <sys/utsname.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "server/ScriptingSharp/deps/pal.h"

namespace clrhost {

namespace {

bool g_tracing = false;

// The server's own console goes through the C++ streams (unsynchronised with
// stdio), so the host writes there too to keep the lines in order.
void WriteLine(std::ostream& out, const char* format, va_list args) {
  char small[512];
  va_list copy;
  // The first pass uses up the copy, so args is still fresh for a second one. The length n leaves
  // out the closing NUL: 511 characters fit in the buffer, 512 need the larger string.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.write(small, n);
  } else {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    out.write(big.data(), n);
  }
  out << '\n';
  out.flush();
}

}  // namespace

void trace_setup() {
  std::string value;
  if (!getenv_string("COREHOST_TRACE", value)) return;
  // Only the low 32 bits count, read as signed: a parsed 4294967297 becomes 1 and enables tracing,
  // 2147483648 becomes negative and does not.
  const auto level = static_cast<std::int32_t>(static_cast<std::uint32_t>(parse_decimal(value.c_str())));
  if (level > 0) {
    trace_enable();
    trace_info("Tracing enabled");
  }
}

void trace_enable() { g_tracing = true; }
bool trace_is_enabled() { return g_tracing; }

// A macro because va_start must run in the variadic function itself; it relies on the parameter
// being called format.
#define CLRHOST_TRACE_BODY(stream, condition) \
  if (!(condition)) return;                   \
  va_list args;                               \
  va_start(args, format);                     \
  WriteLine(stream, format, args);            \
  va_end(args)

void trace_verbose(const char* format, ...) { CLRHOST_TRACE_BODY(std::cerr, g_tracing); }
void trace_info(const char* format, ...) { CLRHOST_TRACE_BODY(std::cerr, g_tracing); }
void trace_warning(const char* format, ...) { CLRHOST_TRACE_BODY(std::cerr, g_tracing); }
void trace_error(const char* format, ...) { CLRHOST_TRACE_BODY(std::cerr, true); }
void trace_println(const char* format, ...) { CLRHOST_TRACE_BODY(std::cout, true); }

#undef CLRHOST_TRACE_BODY

bool string_to_char_vector(const std::string& text, std::vector<char>& out) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\0');
  return true;
}

std::string get_os_name() {
  utsname name{};
  if (uname(&name) != 0) return "unix";
  return name.sysname;
}

std::string get_arch_string() { return get_arch(); }

}  // namespace clrhost

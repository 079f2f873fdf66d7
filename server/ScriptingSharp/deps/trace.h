#pragma once
// The managed-runtime host's trace output: printf-style lines on standard
// error, silent unless tracing is on (COREHOST_TRACE or the bridge's switch);
// error lines always show. Tracing, once on, stays on for the process.

#include <string>
#include <vector>

namespace clrhost {

// Reads COREHOST_TRACE; a decimal value above 0 (low 32 bits) turns tracing on.
void trace_setup();
void trace_enable();
bool trace_is_enabled();

void trace_verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Always printed, on standard output.
void trace_println(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends the bytes and one NUL: the runtime takes its property texts this way.
bool string_to_char_vector(const std::string& text, std::vector<char>& out);

std::string get_os_name();
std::string get_arch_string();

}  // namespace clrhost

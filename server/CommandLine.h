#pragma once
// The process's command-line options. Every argument that starts with "--"
// opens an option; the words after it, joined by single spaces, are its value.
// Options are keyed by the name hash of the whole option text, dashes included.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "server/common/NameHash.h"

namespace qor {

// argv[0], unchanged; empty until main sets it.
extern std::string g_programPath;

inline constexpr std::uint64_t kConfigOption = NameHash("--config");
inline constexpr std::uint64_t kGenerateCodeCacheOption = NameHash("--generate-client-side-code-cache");

class CommandLine {
 public:
  CommandLine() = default;

  // Adds the options of argv[0..argc) to the store; a later occurrence of an
  // option replaces an earlier one.
  void Parse(int argc, const char* const* argv);

  bool Has(std::uint64_t key) const;
  // The value, or a shared empty text when the option is absent.
  const std::string& Get(std::uint64_t key) const;
  // The value, or `fallback` when the option is absent.
  std::string Get(std::uint64_t key, const std::string& fallback) const;

  // The store main created, or null before that.
  static CommandLine* GetInstance();

 private:
  std::unordered_map<std::uint64_t, std::string> options_;
};

// Creates the process-wide store (published before parsing), parses argv into
// it and unties the standard streams from C stdio.
void ParseCommandLine(int argc, const char* const* argv);

// Wall-clock milliseconds, truncated to 32 bits (wraps about every 49.7 days).
std::uint32_t GetMilliseconds();

// The 32-bit millisecond count of a wall-clock reading.
constexpr std::uint32_t MillisecondsOf(std::uint64_t seconds, std::uint64_t microseconds) {
  return static_cast<std::uint32_t>(seconds * 1000 + microseconds / 1000);
}

}  // namespace qor

/*
 * Collects the options of argv into one process-wide map keyed by name hash, which readers reach
 * through GetInstance. Parse holds one open option at a time and stores it when the next one
 * starts or the arguments end.
 */
#include "server/CommandLine.h"

#include <sys/time.h>

#include <iostream>
#include <string_view>

namespace qor {

std::string g_programPath;

namespace {
CommandLine* g_commandLine = nullptr;
}  // namespace

void CommandLine::Parse(int argc, const char* const* argv) {
  std::string_view name;
  std::string value;
  // With no option open this does nothing, so words before the first option, the program path
  // among them, are dropped.
  const auto store = [&] {
    if (!name.empty()) options_[NameHashRt(name)] = value;
  };
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    const std::string_view text(arg);
    // For "--config my conf.json --x", "my conf.json" is stored when "--x" is met, and "--x" gets
    // an empty value that Has still finds.
    if (text.starts_with("--")) {
      store();
      name = text;
      value.clear();
    } else if (!name.empty()) {
      if (!value.empty()) value += ' ';
      value += text;
    }
  }
  // The last option has no successor to store it.
  store();
}

bool CommandLine::Has(std::uint64_t key) const { return options_.contains(key); }

const std::string& CommandLine::Get(std::uint64_t key) const {
  static const std::string kEmpty;
  const auto it = options_.find(key);
  return it == options_.end() ? kEmpty : it->second;
}

std::string CommandLine::Get(std::uint64_t key, const std::string& fallback) const {
  const auto it = options_.find(key);
  return it == options_.end() ? fallback : it->second;
}

CommandLine* CommandLine::GetInstance() { return g_commandLine; }

void ParseCommandLine(int argc, const char* const* argv) {
  // Lives for the whole process; published first so that anything reached
  // while parsing already sees the store.
  g_commandLine = new CommandLine();
  g_commandLine->Parse(argc, argv);
  std::cin.tie(nullptr);
  std::ios::sync_with_stdio(false);
}

std::uint32_t GetMilliseconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return MillisecondsOf(static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint64_t>(now.tv_usec));
}

}  // namespace qor

#pragma once
// What the download benchmarks share: running a load tool and reading its
// output, and the CPU lists the server and the load generator are pinned to.

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace zavo_bench {

// The standard output of `command` (run by the shell), whole.
inline std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline bool Have(const char* tool) { return !Run(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

// The value of an environment variable, or `fallback` when unset or empty.
inline std::string Setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

// "0-3,6" as a CPU set.
inline cpu_set_t ParseCpus(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ',')) {
    const std::size_t dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  }
  return set;
}

}  // namespace zavo_bench

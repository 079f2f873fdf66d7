#pragma once
// The command line of the tools: -h or --help in place of an option prints
// the usage text on standard output and ends with status 0; a mistake prints
// what is wrong and the usage text on standard error and ends with status 2.
// An argument that starts with '-' is never taken for a file name.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zavo_tools {

inline bool IsHelpOption(std::string_view argument) { return argument == "--help" || argument == "-h"; }

[[noreturn]] inline void PrintUsage(const char* usage) {
  std::fputs(usage, stdout);
  std::exit(0);
}

[[noreturn]] inline void UsageError(const char* tool, std::string_view problem, const char* usage) {
  std::fprintf(stderr, "%s: %.*s\n\n%s", tool, static_cast<int>(problem.size()), problem.data(), usage);
  std::exit(2);
}

// For tools that take only file or folder arguments: answers --help, and
// refuses any other argument that starts with '-'.
inline void CheckPlainArguments(int argc, char** argv, const char* tool, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (IsHelpOption(argument)) PrintUsage(usage);
    if (argument.starts_with('-')) UsageError(tool, "unknown option: " + std::string(argument), usage);
  }
}

}  // namespace zavo_tools

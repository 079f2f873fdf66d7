#pragma once
// Console line prefixes the server prints. Values inside messages are wrapped in
// kValue ... kReset.

namespace qor::console {

inline constexpr char kInfo[] = "\033[33m[INFO] \033[0m";
inline constexpr char kError[] = "\033[31m[ERROR] \033[0m";
inline constexpr char kDone[] = "\033[32m[DONE] \033[0m";
inline constexpr char kValue[] = "\033[33m";
inline constexpr char kReset[] = "\033[0m";

}  // namespace qor::console

namespace qor {

// The same texts as calls, the form the rest of the server names them by.
constexpr const char* InfoPrefix() { return console::kInfo; }
constexpr const char* ErrorPrefix() { return console::kError; }
constexpr const char* DonePrefix() { return console::kDone; }
constexpr const char* HighlightColor() { return console::kValue; }
constexpr const char* ResetColor() { return console::kReset; }

}  // namespace qor

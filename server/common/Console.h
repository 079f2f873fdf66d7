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

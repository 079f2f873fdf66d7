/*
 * Supplies the shared fallback values as function-local statics, built on first use, and prints
 * whole lines under one lock so that text from several threads does not mix.
 */
#include "server/ScriptingSharp/NativeSupport.h"

#include <iostream>
#include <mutex>
#include <string>

namespace bridge {

const char* EmptyText() noexcept { return ""; }

const Vector* ZeroVector() noexcept {
  static const Vector zero{};
  return &zero;
}

const zavo::arg_t* NullCell() noexcept {
  static const zavo::arg_t null;
  return &null;
}

void PrintLine(std::string line) noexcept {
  try {
    line += '\n';
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
  } catch (...) {
    // Nothing more can be told.
  }
}

void PrintNativeException(const char* what) noexcept {
  try {
    // The try also covers building the string argument, which can throw before PrintLine is
    // entered.
    PrintLine(what != nullptr ? what : "");
  } catch (...) {
  }
}

}  // namespace bridge

/*
 * Holds the console after an error for a length that both public functions get from PauseLength,
 * where the environment can replace the caller's seconds. One then returns, the other exits the
 * process.
 */
#include "server/common/ErrorPause.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "server/common/Console.h"

namespace qor {

namespace {

std::chrono::milliseconds PauseLength(std::chrono::seconds pause) {
  if (const char* text = std::getenv("ZAVO_ERROR_PAUSE_MS")) {
    unsigned long ms = 0;
    const char* end = text + std::strlen(text);
    // The whole text must parse: "500" gives 500 ms, while "5s", "-1", an empty text or an
    // overflowing number leaves the caller's pause.
    if (auto [ptr, ec] = std::from_chars(text, end, ms); ec == std::errc() && ptr == end)
      return std::chrono::milliseconds(ms);
  }
  return pause;
}

}  // namespace

void PauseAfterError(std::chrono::seconds pause) { std::this_thread::sleep_for(PauseLength(pause)); }

void EndAfterError(std::chrono::seconds pause) {
  const std::chrono::milliseconds length = PauseLength(pause);
  if (length.count() > 0) {
    const auto ms = length.count();
    // 10000 prints as "10 s", 1500 as "1500 ms".
    std::cout << console::kInfo << "The server ends in "
              << (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms")
              << ", so that the error above can be read (ZAVO_ERROR_PAUSE_MS sets the pause)." << std::endl;
  }
  std::this_thread::sleep_for(length);
  std::exit(1);
}

}  // namespace qor

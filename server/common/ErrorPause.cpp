#include "server/common/ErrorPause.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qor {

void PauseAfterError(std::chrono::seconds pause) {
  std::chrono::milliseconds length = pause;
  if (const char* text = std::getenv("ZAVO_ERROR_PAUSE_MS")) {
    unsigned long ms = 0;
    const char* end = text + std::strlen(text);
    if (auto [ptr, ec] = std::from_chars(text, end, ms); ec == std::errc() && ptr == end)
      length = std::chrono::milliseconds(ms);
  }
  std::this_thread::sleep_for(length);
}

}  // namespace qor

#pragma once
// The pause after a start-up error, which leaves the owner time to read the
// console before the server goes on or ends. ZAVO_ERROR_PAUSE_MS, when set to
// a number, replaces every such pause with that many milliseconds (0 for none),
// so scripted starts and tests need not wait.

#include <chrono>

namespace qor {

void PauseAfterError(std::chrono::seconds pause);

}  // namespace qor

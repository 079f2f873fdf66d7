#pragma once
// The pause after a start-up error, which leaves the owner time to read the
// console before the server goes on or ends. ZAVO_ERROR_PAUSE_MS, when set to
// a number, replaces every such pause with that many milliseconds (0 for none),
// so scripted starts and tests need not wait.

#include <chrono>

namespace qor {

void PauseAfterError(std::chrono::seconds pause);

// Ends a start that cannot go on with status 1, after the pause. A pause that
// is not 0 is announced first, so the owner knows the server is not hanging.
[[noreturn]] void EndAfterError(std::chrono::seconds pause);

}  // namespace qor

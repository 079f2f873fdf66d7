#pragma once
// The main-thread mark: a thread-local flag that the thread owning the world
// sets once, when the game state is initialised, before any managed code can
// run. The C# natives' guard reads it to report calls from other threads.
//
// Header-only so that the world can set it without linking the bridge.

namespace bridge {

namespace detail {
// Initial-exec: the flag lives in the server executable, never in a library
// loaded later, so every native reads it without a call into the TLS resolver.
inline thread_local bool t_isMainThread __attribute__((tls_model("initial-exec"))) = false;
}  // namespace detail

inline void MarkMainThread() noexcept { detail::t_isMainThread = true; }
inline bool IsMainThread() noexcept { return detail::t_isMainThread; }
// The calling thread's mark itself, for code that keeps the address.
inline bool* MainThreadFlag() noexcept { return &detail::t_isMainThread; }

}  // namespace bridge

#pragma once
// Starting the embedded JavaScript runtime with the server's control flow: the
// runtime initialises itself from an argument list, creates its main
// environment on libuv's default loop and loads its entry module; then, instead
// of running its own event loop, it calls one callback, which owns the main
// thread from then on (and turns the loop itself). Server, tests and benchmarks
// all run inside such a callback.

#include <functional>
#include <string>
#include <vector>

namespace v8 {
class Isolate;
}
namespace node {
class Environment;
class MultiIsolatePlatform;
}  // namespace node

namespace js {

// Called once, on the main thread, with the isolate locked and entered and the
// main context entered.
using RuntimeCallback = std::function<void(v8::Isolate*, node::MultiIsolatePlatform*, node::Environment*)>;

// Runs the runtime around `callback`. `args` is the runtime's argument list
// (program path, runtime options, entry module, script arguments). When the
// runtime rejects its options (or only prints information) its messages go to
// standard error and its exit code is returned without calling `callback`.
// Otherwise, when the callback returns, the runtime's exit event is emitted,
// everything is freed and the exit code is returned. Once per process.
int StartRuntime(const std::vector<std::string>& args, const RuntimeCallback& callback);

}  // namespace js

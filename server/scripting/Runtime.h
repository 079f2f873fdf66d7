#pragma once
// The JavaScript runtime host of script mode. Creating the one js::Runtime
// makes sure the `packages` folder exists, builds the runtime's argument list
// from the program path and `node-commandline-flags` and starts the embedded
// runtime, whose callback runs the whole server (js::RunServer) and ends the
// process. The constructor returns only when the runtime did not start (its
// options were rejected) or the server run came back.

#include <iosfwd>
#include <string>
#include <vector>

#include "server/scripting/Embedding.h"

namespace qor {
class GameLayer;
class PluginManager;
}  // namespace qor

namespace js {

class Runtime {
 public:
  // Creates the instance once, which starts the runtime; the server run takes
  // place inside this call.
  static Runtime& Start(qor::PluginManager& manager, qor::GameLayer& game);
  // The instance, published as the constructor's first step; null before.
  static Runtime* GetInstance();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  node::MultiIsolatePlatform* platform = nullptr;  // set by the callback
  node::Environment* environment = nullptr;        // set by the callback
  // A package's process.exit(code): the status the server ends with after its
  // ordered shutdown, and whether the call came once that shutdown had begun
  // (then the scripts' delay of it ends).
  int exitStatus = 0;
  bool exitDuringShutdown = false;

  qor::PluginManager& Manager() const { return manager_; }
  qor::GameLayer& Game() const { return game_; }

 private:
  Runtime(qor::PluginManager& manager, qor::GameLayer& game);

  qor::PluginManager& manager_;
  qor::GameLayer& game_;
};

// The runtime's isolate, set once when the runtime hands control to the server
// (or to a test host). Every native script function takes its isolate here.
v8::Isolate* CurrentIsolate();
void SetCurrentIsolate(v8::Isolate* isolate);

// Words separated by spaces (0x20 only; a tab belongs to a word); no empty
// words, no quoting.
std::vector<std::string> SplitBySpace(const std::string& text);

// The runtime's argument list: `program`, the words of `flags`, the entry
// module "bin/loader.mjs" and an empty string. Non-empty flags are announced
// on `out` first.
std::vector<std::string> BuildRuntimeArguments(const std::string& program, const std::string& flags,
                                               std::ostream& out);

}  // namespace js

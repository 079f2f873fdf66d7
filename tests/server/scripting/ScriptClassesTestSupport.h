#pragma once
// What the script class tests share: the player test server (20 slots, the
// recording send path, the fake peer), the scripts' event handler first in
// the plug-in manager, and the shipped bootstrap script run once in the test
// runtime, so `qor` is the module object a server's scripts see, with the
// classes registered and the shared buffer installed. Entities come from the
// world's creation path and get their script objects from the handler.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/PluginManager.h"
#include "server/scripting/EntityClasses.h"
#include "server/scripting/EventHandler.h"
#include "server/scripting/EventStore.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"
#include "server/scripting/SharedBuffer.h"
#include "server/world/DummyEntity.h"
#include "server/world/Object.h"
#include "server/world/Pickup.h"
#include "server/world/PlayerTestSupport.h"
#include "server/world/Vehicle.h"

namespace classestest {

// What Eval shows for the two errors the members throw most.
inline constexpr char kExpired[] = "threw Error: Expired multiplayer object has been used";
inline constexpr char kCount[] = "threw Error: argument count does not match function definition";

using V = zavo::_vector3<float>;
using playertest::Bytes;

inline std::string ShippedBootstrap() {
  std::ifstream in(ZAVO_SOURCE_DIR "/server/scripting/bin/bt.js", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScriptClassesTest : public zavo_test::ScriptTest {
 protected:
  ScriptClassesTest() {
    static const bool started = [this] {
      playertest::Server::Get();
      worldtest::RecordingHandler::Get();
      qor::PluginManager::GetInstance()->AddEventHandler(&js::EventHandler::GetInstance());
      Global("__setupQOR", js::SetupModules);
      Global("__setupAB", qor::SetupArrayBuffer);
      // The registration's own class functions, before the bootstrap puts its
      // checked creation forms in their place: `nativeClasses.Vehicle`.
      Run("{ const setup = __setupQOR;"
          "  globalThis.__setupQOR = function () {"
          "    const made = setup();"
          "    globalThis.nativeClasses = {};"
          "    for (const name of ['Entity', 'Player', 'Vehicle', 'Object', 'Pickup', 'Blip', 'Checkpoint', 'Marker',"
          "                        'Colshape', 'TextLabel', 'DummyEntity', 'Ped']) nativeClasses[name] = made[name];"
          "    return made;"
          "  }; }");
      Run(ShippedBootstrap());
      return true;
    }();
    (void)started;
    worldtest::SendPath::Get().Flush();
  }
  ~ScriptClassesTest() override {
    js::EventStore::Get().Clear();
    for (int kind = 1; kind <= 10; ++kind) worldtest::DestroyAll(static_cast<qor::entity_t>(kind));
    playertest::LeaveAll();
    worldtest::SendPath::Get().Flush();
  }

  void Global(const char* name, v8::FunctionCallback callback) {
    context->Global()
        ->Set(context, js::NewString(isolate, name),
              v8::FunctionTemplate::New(isolate, callback)->GetFunction(context).ToLocalChecked())
        .Check();
  }
  // Makes `value` the script global `name`.
  void Expose(const char* name, v8::Local<v8::Value> value) {
    context->Global()->Set(context, js::NewString(isolate, name), value).Check();
  }
  // Makes the entity's script object the global `name`.
  void Expose(const char* name, const qor::Entity* entity) { Expose(name, js::ScriptObjectOf(isolate, entity)); }

  static qor::Object* NewObject(V position = {}) {
    return qor::CreateEntity<qor::Object>(0x1234u, position, V{}, std::uint8_t{255}, 0u);
  }
  static qor::Pickup* NewPickup() { return qor::CreateEntity<qor::Pickup>(0x2222u, V{1, 2, 3}, 50u, 0u); }
  static qor::DummyEntity* NewDummy() {
    return qor::CreateEntity<qor::DummyEntity>(7u, std::map<std::uint64_t, zavo::arg_t>{}, 0u);
  }
  static qor::Vehicle* NewVehicle(V position = {}) {
    return qor::CreateEntity<qor::Vehicle>(0xB779A091u, position, V{}, std::string(), std::uint8_t{255},
                                           std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, 0u, 0u, 0u);
  }

  // What the flush at the end of this main-loop iteration sends.
  static std::vector<nettest::Sent> Sends() { return worldtest::SendPath::Get().FlushSends(); }
  // The game message ids of the sends, in order.
  static std::vector<int> MessageIds(const std::vector<nettest::Sent>& sends) {
    std::vector<int> ids;
    for (const nettest::Sent& s : sends)
      if (s.bytes.size() >= 3 && s.bytes[0] == 0xD2) ids.push_back(s.bytes[1] | s.bytes[2] << 8);
    return ids;
  }
};

}  // namespace classestest

// Places where the script host's later parts plug in: the events object, the
// entity classes, the world object and the script-side clean-up at shutdown.
// Until they exist, the module object simply lacks their members and there
// is nothing to clean up.

#include <v8.h>

#include "server/scripting/Modules.h"
#include "server/scripting/ServerRun.h"
#include "server/world/Player.h"
#include "server/world/World.h"

namespace js {

void CreateEventsObject(v8::Local<v8::Object>) {}

void ClearEventStore() {}

void ReleaseScriptObjects(v8::Isolate*) {}

}  // namespace js

namespace qor {

void Player::Bind(v8::Local<v8::Object>) {}

void World::Bind(v8::Local<v8::Object>) {}

}  // namespace qor

// Where the script `world` object plugs in; until it exists, the module
// object simply lacks it.

#include <v8.h>

#include "server/world/World.h"

namespace qor {

void World::Bind(v8::Local<v8::Object>) {}

}  // namespace qor

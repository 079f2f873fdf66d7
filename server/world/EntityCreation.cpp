/*
 * Forwards created and destroyed entities to the plug-in manager, keeping its header out of the
 * CreateEntity template.
 */
#include "server/world/EntityCreation.h"

#include "server/PluginManager.h"

namespace qor {

void RaiseEntityCreated(Entity* entity) { PluginManager::GetInstance()->OnEntityCreated(entity); }

void RaiseEntityDestroyed(Entity* entity) noexcept { PluginManager::GetInstance()->OnEntityDestroyed(entity); }

}  // namespace qor

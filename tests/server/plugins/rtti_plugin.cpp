// A plug-in that relies on the run-time type information of the entity
// interfaces (dynamic_cast and typeid). Its type information refers to the
// server's entity base, so it loads only into a program that exports the type
// information the plug-in headers need. At initialisation it prints
//   "rtti.so: <type name of IObject> <type name of IVehicle>"
// and RttiDescribe(entity) tells what an entity is:
//   "object=1 vehicle=0 entity=1 type=<dynamic type name>"

#include <cstdint>
#include <iostream>
#include <string>
#include <typeinfo>

#include "zavo/IMultiplayer.h"
#include "zavo/IObject.h"
#include "zavo/IVehicle.h"
#include "zavo/Plugin.h"

ZAVO_PLUGIN_EXPORT std::int32_t GetPluginVersion() { return zavo::kPluginVersion; }

ZAVO_PLUGIN_EXPORT std::uintptr_t InitializePlugin(zavo::IMultiplayer*) {
  std::cout << "rtti.so: " << typeid(zavo::IObject).name() << ' ' << typeid(zavo::IVehicle).name() << '\n'
            << std::flush;
  return 1;
}

ZAVO_PLUGIN_EXPORT const char* RttiDescribe(zavo::IEntity* entity) {
  static std::string text;
  text = "object=" + std::to_string(dynamic_cast<zavo::IObject*>(entity) != nullptr) +
         " vehicle=" + std::to_string(dynamic_cast<zavo::IVehicle*>(entity) != nullptr) +
         " entity=" + std::to_string(dynamic_cast<qor::Entity*>(entity) != nullptr) +
         " type=" + typeid(*entity).name();
  return text.c_str();
}

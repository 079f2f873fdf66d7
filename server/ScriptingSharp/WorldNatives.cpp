// Time of day, weather and map sections. The texts must not be null by
// contract; a null one reads as empty rather than being dereferenced.

#include <string>

#include "server/PluginManager.h"
#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/Natives.h"
#include "zavo/IWorld.h"

namespace bridge::natives {

namespace {

zavo::IWorld& World() { return qor::PluginManager::GetInstance()->GetWorld(); }

}  // namespace

void SetTime(std::uint32_t time) {
  Shielded([&] {
    CheckMainThread("SetTime");
    World().SetTime(zavo::worldTime_t{static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(time >> 8),
                                      static_cast<std::uint8_t>(time >> 16)});
  });
}

std::uint32_t GetTime() {
  return Shielded(std::uint32_t{0}, [] {
    CheckMainThread("GetTime");
    const zavo::worldTime_t t = World().GetTime();
    return std::uint32_t{t.hour} | std::uint32_t{t.minute} << 8 | std::uint32_t{t.second} << 16;
  });
}

void SetWeather(const char* weather) {
  Shielded([&] {
    CheckMainThread("SetWeather");
    World().SetWeather(TextOrEmpty(weather));
  });
}

const char* GetWeather() {
  return Shielded(EmptyText(), [] {
    CheckMainThread("GetWeather");
    return World().GetWeather().c_str();
  });
}

void RequestIpl(const char* name) {
  Shielded([&] {
    CheckMainThread("RequestIpl");
    World().RequestIpl(TextOrEmpty(name));
  });
}

void RemoveIpl(const char* name) {
  Shielded([&] {
    CheckMainThread("RemoveIpl");
    World().RemoveIpl(TextOrEmpty(name));
  });
}

}  // namespace bridge::natives

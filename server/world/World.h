#pragma once
// The world state that belongs to no entity (time, weather, map sections,
// traffic lights). Setters store first and then broadcast one game message to
// every connected client; the join snapshot carries the whole state, cached
// between changes.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "raknet/BitStream.h"
#include "zavo/IWorld.h"

// The script host binds scripts to this class; the world itself never sees
// the script engine's types beyond this declaration.
namespace v8 {
class Object;
template <class T>
class Local;
}  // namespace v8

namespace qor {

class World final : public zavo::IWorld {
 public:
  // Builds the script `world` object on `target` (defined in server/scripting/).
  static void Bind(v8::Local<v8::Object> target);

  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World() = default;

  zavo::worldTime_t GetTime() override;
  void SetTime(zavo::worldTime_t time) override;
  const std::string& GetWeather() override;
  void SetWeather(const std::string& weather) override;
  void SetWeatherTransition(const std::string& weather, float time) override;
  void RequestIpl(const std::string& name) override;
  void RemoveIpl(const std::string& name) override;
  bool GetTrafficLightsLocked() override;
  void SetTrafficLightsLocked(bool locked) override;
  int GetTrafficLightsState() override;
  void SetTrafficLightsState(int state) override;

  // Tells every client the current time (message 31).
  void BroadcastTime();

  // Appends the world section of the join snapshot: time, weather and every
  // map section ever requested or removed with its last state. Runs on a
  // join-snapshot worker while the main thread waits for it.
  void WriteSnapshot(RakNet::BitStream& target);

  // One step of the automatic traffic-light cycle, at most every 2 s of
  // wall-clock time while the lights are not locked. `nowMs`: milliseconds
  // since the epoch. Nothing in the server drives it.
  void CycleTrafficLights(std::uint64_t nowMs);

 private:
  void Changed() { dirty_ = 1; }

  std::uint8_t dirty_ = 1;
  std::unique_ptr<RakNet::BitStream> snapshotCache_;
  std::uint8_t trafficLightsLocked_ = 0;
  std::int32_t trafficLightsState_ = 0;
  std::unordered_map<std::string, bool> ipls_;
  std::uint8_t hour_ = 10;
  std::uint8_t minute_ = 0;
  std::uint8_t second_ = 0;
  std::string weather_ = "EXTRASUNNY";
  std::uint64_t lastLightStepMs_ = 0;
  std::uint8_t lightIndex_ = 0;
};

}  // namespace qor

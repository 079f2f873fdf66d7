#pragma once
// The part of the game world that belongs to no entity: time of day, weather,
// the map sections (IPLs) clients are asked to load or unload, and the traffic
// lights. Every change reaches all connected clients at once; a joining client
// gets the whole state with its first snapshot. Main thread only.
//
// The declaration order of the operations is the slot order of the plug-in
// ABI: never reorder, insert or remove one.

#include <cstdint>
#include <string>

namespace zavo {

// Time of day. Passed by value, it travels as hour | minute << 8 | second << 16.
struct worldTime_t {
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};

class IWorld {
 public:
  virtual worldTime_t GetTime() = 0;
  // Values are stored as given (25 hours stays 25).
  virtual void SetTime(worldTime_t time) = 0;
  virtual const std::string& GetWeather() = 0;
  virtual void SetWeather(const std::string& weather) = 0;
  // Clients blend into the new weather over `time`.
  virtual void SetWeatherTransition(const std::string& weather, float time) = 0;
  virtual void RequestIpl(const std::string& name) = 0;
  virtual void RemoveIpl(const std::string& name) = 0;
  virtual bool GetTrafficLightsLocked() = 0;
  // Kept on the server only; clients are not told.
  virtual void SetTrafficLightsLocked(bool locked) = 0;
  virtual int GetTrafficLightsState() = 0;
  // Accepted for compatibility; the state is neither kept nor sent.
  virtual void SetTrafficLightsState(int state) = 0;

 protected:
  ~IWorld() = default;
};

}  // namespace zavo

/*
 * Turns the JSON files of the maps folder into vehicles, objects and pickups. LoadMaps walks the
 * folder, LoadMapFile parses one file whole, and CreateEntry reads an entry's fields and passes
 * them to the matching creator; the built-in creators go through CreateEntity. The readers report
 * bad data by throwing, and LoadMaps catches that per file, so the next file is still tried.
 */
#include "server/world/MapLoader.h"

#include <json/json.h>

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "server/world/EntityCreation.h"
#include "server/world/Object.h"
#include "server/world/Pickup.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

// Numbers of a map file are JSON strings; anything else breaks the file.
const char* NumberText(const Json::Value& value) {
  if (!value.isString()) throw std::runtime_error("map value is not a text");
  return value.asCString();
}

// Base 10, leading white space allowed, stops at the first character that
// cannot belong to the number; no number or out of the 32-bit range throws.
std::int32_t ReadInt(const Json::Value& value) { return std::stoi(NumberText(value), nullptr, 10); }
// Takes fractions and exponents too: "1.5e2" gives 150. The C locale in force decides the decimal
// mark.
float ReadFloat(const Json::Value& value) { return std::stof(NumberText(value)); }

// A missing coordinate reads as JSON null, which NumberText rejects, so a vector is never silently
// filled up with zeros.
MapVector ReadVector(const Json::Value& value) {
  MapVector v;
  v.x = ReadFloat(value["X"]);
  v.y = ReadFloat(value["Y"]);
  v.z = ReadFloat(value["Z"]);
  return v;
}

template <class Creator>
const Creator& Require(const Creator& creator) {
  if (!creator) throw std::runtime_error("this server build cannot create that kind of entity");
  return creator;
}

// The fields are read before the creator is called, so an entry with a bad value creates nothing.
// A type that matches no branch is skipped without an error.
void CreateEntry(const Json::Value& entry, const MapCreators& creators) {
  const std::string type = entry["Type"].asString();
  if (type == "Vehicle") {
    const std::int32_t model = ReadInt(entry["Hash"]);
    const MapVector position = ReadVector(entry["Position"]);
    const float heading = ReadFloat(entry["Rotation"]["Z"]);
    Require(creators.vehicle)(model, position, heading);
  } else if (type == "Prop") {
    const std::int32_t model = ReadInt(entry["Hash"]);
    const MapVector position = ReadVector(entry["Position"]);
    const MapVector rotation = ReadVector(entry["Rotation"]);
    Require(creators.object)(model, position, rotation);
  } else if (type == "Pickup") {
    const std::int32_t model = ReadInt(entry["Hash"]);
    const MapVector position = ReadVector(entry["Position"]);
    const MapVector rotation = ReadVector(entry["Rotation"]);
    const std::int32_t amount = ReadInt(entry["Amount"]);
    Require(creators.pickup)(model, position, rotation, amount);
  }
}

void LoadMapFile(std::istream& in, const MapCreators& creators) {
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) throw std::runtime_error(errors);
  const Json::Value& entries = root["Map"]["Objects"]["MapObject"];
  // A missing key on this path yields null, which has no entries to walk. When an entry throws,
  // the entities made from earlier entries stay in the world.
  for (const Json::Value& entry : entries) CreateEntry(entry, creators);
}

}  // namespace

MapCreators BuiltInMapCreators() {
  MapCreators creators;
  creators.vehicle = [](std::int32_t model, const MapVector& p, float heading) {
    // The signed hash wraps to unsigned: -1 becomes 4294967295. A hash written as a number above
    // 2147483647 doesn't get this far, because ReadInt throws.
    CreateEntity<Vehicle>(static_cast<std::uint32_t>(model), _vector3<float>(p.x, p.y, p.z),
                          _vector3<float>(0.0f, 0.0f, heading), std::string(), std::uint8_t{255}, std::uint8_t{0},
                          std::uint8_t{0}, std::uint8_t{Vehicle::kPaletteColors}, 0u, 0u, 0u);
  };
  creators.object = [](std::int32_t model, const MapVector& p, const MapVector& r) {
    CreateEntity<Object>(static_cast<std::uint32_t>(model), _vector3<float>(p.x, p.y, p.z),
                         _vector3<float>(r.x, r.y, r.z), std::uint8_t{255}, 0u);
  };
  creators.pickup = [](std::int32_t model, const MapVector& p, const MapVector& r, std::int32_t amount) {
    CreateEntity<Pickup>(static_cast<std::uint32_t>(model), _vector3<float>(p.x, p.y, p.z),
                         _vector3<float>(r.x, r.y, r.z), static_cast<std::uint32_t>(amount), 0u);
  };
  return creators;
}

void LoadMaps(const std::filesystem::path& folder, const MapCreators& creators, std::ostream& out) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::exists(folder, error)) fs::create_directory(folder, error);

  fs::directory_iterator it(folder, error);
  // A folder that was just created is empty, so such a start ends here without printing anything.
  if (error || it == fs::directory_iterator()) return;
  out << "Loading maps:" << std::endl;
  // Directory order is unspecified, so the ids that map entities receive can differ between
  // machines.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    try {
      LoadMapFile(in, creators);
    } catch (const std::exception&) {
      out << "Error: can't parse the map." << std::endl;
    }
    out << "\t\"" << it->path().filename().string() << "\" loaded" << std::endl;
  }
}

void LoadMaps() { LoadMaps("maps", BuiltInMapCreators(), std::cout); }

}  // namespace qor

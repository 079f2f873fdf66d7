#pragma once
// Static world content from the JSON map files in the folder "maps":
// vehicles, props (objects) and pickups, created once at start-up as ordinary
// entities.
//
// A map file:
//   {"Map": {"Objects": {"MapObject": [ entry, ... ]}}}   (or an object of entries)
// An entry has "Type" ("Vehicle", "Prop" or "Pickup"), "Hash", "Position" and
// "Rotation" (each with "X", "Y", "Z") and, for pickups, "Amount"; every
// number is written as a JSON string.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>

namespace qor {

struct MapVector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const MapVector&, const MapVector&) = default;
};

// How the loader creates each kind. Each creator constructs the entity in
// dimension 0 with alpha 255 (taking recycled memory of its registry first)
// and raises the entity-created event. A kind without a creator is not
// available: an entry of that kind stops its file like a bad entry.
struct MapCreators {
  // Model, position, heading in degrees: no number plate, unlocked, engine
  // off, rotation (0, 0, heading), colour mode 0 with colours 0 and 0.
  std::function<void(std::int32_t model, const MapVector& position, float heading)> vehicle;
  // Model, position, rotation in degrees.
  std::function<void(std::int32_t model, const MapVector& position, const MapVector& rotation)> object;
  // Model, position, rotation in degrees, amount.
  std::function<void(std::int32_t model, const MapVector& position, const MapVector& rotation, std::int32_t amount)>
      pickup;
};

// The creators of the server's entity kinds.
MapCreators BuiltInMapCreators();

// Reads every entry of `folder` (created when missing) in directory order and
// creates its entities, printing "Loading maps:" and one line per file to
// `out`. A file that breaks the format stops at the first bad value with an
// error line; what it created until then stays, and the other files still load.
void LoadMaps(const std::filesystem::path& folder, const MapCreators& creators, std::ostream& out);

// The server's start-up form: folder "maps", built-in creators, standard output.
void LoadMaps();

}  // namespace qor

// Blips, checkpoints, markers, colshapes, text labels and dummy entities:
// creation through the plug-in pools, then their own properties by id.

#include <map>
#include <string>

#include "server/PluginManager.h"
#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/world/Blip.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/DummyEntity.h"
#include "server/world/Marker.h"
#include "server/world/TextLabel.h"
#include "zavo/IPool.h"

namespace bridge::natives {

namespace {

// The pointer is dereferenced as it is, so the plug-in manager must exist before a creation native
// runs.
qor::PluginManager& Manager() { return *qor::PluginManager::GetInstance(); }

// The identifier of what a pool created (0 when it created nothing).
std::uint16_t IdOf(const zavo::IEntity* entity) { return entity != nullptr ? entity->GetId() : 0; }

// A creation native: guard, then the pool call.
template <class Create>
std::uint16_t Creating(const char* name, Create&& create) {
  // The shield is outermost, so an exception from the guard or the pool is printed and answered
  // with 0. A pool that creates nothing gives 0 too, and the caller cannot tell the two apart.
  return Shielded(std::uint16_t{0}, [&] {
    // The guard comes before `create`, because the pools belong to the main thread and a stray
    // call has to be reported before they are touched.
    CheckMainThread(name);
    return IdOf(create());
  });
}

// Sets a colour of (red, green, blue, alpha) from its packed form.
template <class T>
void SetPackedColor(T& entity, std::uint32_t color) {
  // Splits by the layout in Natives.h, red lowest: 0x80FF0010 gives red 0x10, green 0x00, blue
  // 0xFF and alpha 0x80. T needs a SetColor with four channels, which is why text labels do not
  // come through here.
  const zavo::rgba_t c = zavo::rgba_t::FromPacked(color);
  entity.SetColor(c.r, c.g, c.b, c.a);
}

}  // namespace

// --- blips ---

std::uint16_t CreateBlip(std::uint32_t sprite, Byte color, const char* name, Byte alpha, Bool shortRange,
                         std::uint32_t rotation, std::uint32_t dimension, float x, float y, float z, float scale,
                         float drawDistance) {
  // The pool takes its arguments in another order than the native: position second, scale and draw
  // distance ahead of the short-range flag, dimension last. The rotation keeps its low 16 bits as
  // a signed number, so 65446 arrives as -90.
  return Creating("CreateBlip", [&] {
    return Manager().GetBlipPool().New(sprite, Vector{x, y, z}, ToByte(color), TextOrEmpty(name), ToByte(alpha), scale,
                                       drawDistance, ToBool(shortRange), static_cast<std::int16_t>(rotation),
                                       dimension);
  });
}

void SetBlipColor(Id id, Byte color) {
  // The body runs before WithKind returns, so capturing the parameters by reference is enough.
  // Only the low 8 bits of the colour count: 300 is stored as 44.
  WithKind<qor::Blip>("SetBlipColor", id, [&](qor::Blip& b) { b.SetColor(ToByte(color)); });
}

// A missing blip answers 0, the same as a blip whose colour is 0; DoesEntityExist tells them
// apart.
std::uint8_t GetBlipColor(Id id) {
  return WithKind<qor::Blip>("GetBlipColor", id, std::uint8_t{0}, [](qor::Blip& b) { return b.GetColor(); });
}

void SetBlipName(Id id, const char* name) {
  WithKind<qor::Blip>("SetBlipName", id, [&](qor::Blip& b) { b.SetName(TextOrEmpty(name)); });
}

const char* GetBlipName(Id id) {
  // The pointer leads into the blip's own string and holds only while the blip lives and its name
  // is unchanged, so the caller copies the text before the next SetBlipName. GetName has to return
  // a reference: with a copy the pointer would dangle once the lambda returns.
  return WithKind<qor::Blip>("GetBlipName", id, EmptyText(), [](qor::Blip& b) { return b.GetName().c_str(); });
}

void SetBlipShortRange(Id id, Bool shortRange) {
  WithKind<qor::Blip>("SetBlipShortRange", id, [&](qor::Blip& b) { b.SetShortRange(ToBool(shortRange)); });
}

bool GetBlipShortRange(Id id) {
  return WithKind<qor::Blip>("GetBlipShortRange", id, false, [](qor::Blip& b) { return b.GetShortRange(); });
}

void SetBlipScale(Id id, float scale) {
  WithKind<qor::Blip>("SetBlipScale", id, [&](qor::Blip& b) { b.SetScale(scale); });
}

float GetBlipScale(Id id) {
  return WithKind<qor::Blip>("GetBlipScale", id, 0.0f, [](qor::Blip& b) { return b.GetScale(); });
}

// --- checkpoints and markers ---

std::uint16_t CreateCheckpoint(Byte type, std::uint32_t color, std::uint32_t dimension, float x, float y, float z,
                               float directionX, float directionY, float directionZ, float radius) {
  return Creating("CreateCheckpoint", [&] {
    // The type is cut to 8 bits here, so 256 becomes 0, while CreateMarker hands its type on
    // uncut. The colour goes to the pool in packed form, without SetPackedColor.
    return Manager().GetCheckpointPool().New(ToByte(type), Vector{x, y, z},
                                             Vector{directionX, directionY, directionZ}, color, true, radius,
                                             dimension);
  });
}

std::uint16_t CreateMarker(std::uint32_t type, std::uint32_t color, std::uint32_t dimension, float x, float y,
                           float z, float rotationX, float rotationY, float rotationZ, float directionX,
                           float directionY, float directionZ, float scale) {
  return Creating("CreateMarker", [&] {
    // Position, rotation and direction share one type, so the compiler would not notice if two of
    // them were swapped.
    return Manager().GetMarkerPool().New(type, Vector{x, y, z}, Vector{rotationX, rotationY, rotationZ},
                                         Vector{directionX, directionY, directionZ}, color, scale, true, dimension);
  });
}

std::uint32_t GetCheckpointColor(Id id) {
  // The return type is deduced from the fallback, hence std::uint32_t{0}: a plain 0 would make it
  // int and send the packed colour through a signed value. Packed() must use the same layout as
  // FromPacked, so that a colour read here can be given to SetCheckpointColor.
  return WithKind<qor::Checkpoint>("GetCheckpointColor", id, std::uint32_t{0},
                                   [](qor::Checkpoint& c) { return c.GetColor().Packed(); });
}

void SetCheckpointColor(Id id, std::uint32_t color) {
  WithKind<qor::Checkpoint>("SetCheckpointColor", id, [&](qor::Checkpoint& c) { SetPackedColor(c, color); });
}

std::uint32_t GetMarkerColor(Id id) {
  return WithKind<qor::Marker>("GetMarkerColor", id, std::uint32_t{0},
                               [](qor::Marker& m) { return m.GetColor().Packed(); });
}

void SetMarkerColor(Id id, std::uint32_t color) {
  WithKind<qor::Marker>("SetMarkerColor", id, [&](qor::Marker& m) { SetPackedColor(m, color); });
}

const Vector* GetCheckpointDirection(Id id) {
  // Hands out the address of the checkpoint's own vector, not a copy, so it dangles once the
  // checkpoint is deleted. A missing checkpoint gives the shared zero vector, which looks the same
  // as a direction of zero.
  return WithKind<qor::Checkpoint>("GetCheckpointDirection", id, ZeroVector(),
                                   [](qor::Checkpoint& c) { return &c.GetDirection(); });
}

void SetCheckpointDirection(Id id, float x, float y, float z) {
  WithKind<qor::Checkpoint>("SetCheckpointDirection", id,
                            [&](qor::Checkpoint& c) { c.SetDirection(Vector{x, y, z}); });
}

const Vector* GetMarkerDirection(Id id) {
  // Callers may only read through this pointer: for a missing marker it is the one zero vector
  // that other natives hand out as well.
  return WithKind<qor::Marker>("GetMarkerDirection", id, ZeroVector(),
                               [](qor::Marker& m) { return &m.GetDirection(); });
}

void SetMarkerDirection(Id id, float x, float y, float z) {
  WithKind<qor::Marker>("SetMarkerDirection", id, [&](qor::Marker& m) { m.SetDirection(Vector{x, y, z}); });
}

bool GetCheckpointVisible(Id id) {
  // False means hidden or no such checkpoint.
  return WithKind<qor::Checkpoint>("GetCheckpointVisible", id, false,
                                   [](qor::Checkpoint& c) { return c.IsVisible(); });
}

void SetCheckpointVisible(Id id, Bool visible) {
  // Any non-zero value shows the checkpoint, so 2 and -1 count as true.
  WithKind<qor::Checkpoint>("SetCheckpointVisible", id, [&](qor::Checkpoint& c) { c.SetVisible(ToBool(visible)); });
}

bool GetMarkerVisible(Id id) {
  return WithKind<qor::Marker>("GetMarkerVisible", id, false, [](qor::Marker& m) { return m.IsVisible(); });
}

void SetMarkerVisible(Id id, Bool visible) {
  WithKind<qor::Marker>("SetMarkerVisible", id, [&](qor::Marker& m) { m.SetVisible(ToBool(visible)); });
}

float GetMarkerScale(Id id) {
  return WithKind<qor::Marker>("GetMarkerScale", id, 0.0f, [](qor::Marker& m) { return m.GetScale(); });
}

void SetMarkerScale(Id id, float scale) {
  WithKind<qor::Marker>("SetMarkerScale", id, [&](qor::Marker& m) { m.SetScale(scale); });
}

// A checkpoint's scale is its radius: this reads the property that SetCheckpointScale writes, in
// the same unit as the radius given to CreateCheckpoint.
float GetCheckpointScale(Id id) {
  return WithKind<qor::Checkpoint>("GetCheckpointScale", id, 0.0f, [](qor::Checkpoint& c) { return c.GetRadius(); });
}

void SetCheckpointScale(Id id, float radius) {
  WithKind<qor::Checkpoint>("SetCheckpointScale", id, [&](qor::Checkpoint& c) { c.SetRadius(radius); });
}

// --- colshapes ---

std::uint16_t CreateCircleColShape(std::uint32_t dimension, float x, float y, float radius) {
  // The pool wants the dimension before the radius, while the native takes it first. Integers and
  // floats convert to each other implicitly, so a wrong order could compile unnoticed.
  return Creating("CreateCircleColShape", [&] { return Manager().GetColshapePool().NewCircle(x, y, dimension, radius); });
}

std::uint16_t CreateSphereColShape(std::uint32_t dimension, float x, float y, float z, float radius) {
  return Creating("CreateSphereColShape",
                  [&] { return Manager().GetColshapePool().NewSphere(Vector{x, y, z}, dimension, radius); });
}

std::uint16_t CreateCylinderColShape(std::uint32_t dimension, float x, float y, float z, float radius, float height) {
  // The pool calls this shape a tube. As with the sphere, the dimension stands between the
  // position and the sizes.
  return Creating("CreateCylinderColShape",
                  [&] { return Manager().GetColshapePool().NewTube(Vector{x, y, z}, dimension, radius, height); });
}

std::uint16_t Create2DColShape(std::uint32_t dimension, float x, float y, float width, float height) {
  // Here the dimension comes last, unlike in the circle, sphere and tube calls.
  return Creating("Create2DColShape",
                  [&] { return Manager().GetColshapePool().NewRectangle(x, y, width, height, dimension); });
}

std::uint16_t Create3DColShape(std::uint32_t dimension, float x, float y, float z, float sizeX, float sizeY,
                               float sizeZ) {
  return Creating("Create3DColShape", [&] {
    // The second vector carries the extent along each axis, not an opposite corner.
    return Manager().GetColshapePool().NewCuboid(Vector{x, y, z}, Vector{sizeX, sizeY, sizeZ}, dimension);
  });
}

bool IsPointWithinColshape(Id id, float x, float y, float z) {
  // False covers both a point outside and an identifier without a colshape. The test takes a full
  // three-part point for flat shapes too.
  return WithKind<qor::Colshape>("IsPointWithinColshape", id, false,
                                 [&](qor::Colshape& c) { return c.IsPointWithin(Vector{x, y, z}); });
}

// --- text labels ---

std::uint16_t CreateTextLabel(const char* text, Byte font, std::uint32_t color, Bool lineOfSight,
                              std::uint32_t dimension, float x, float y, float z, float drawDistance) {
  return Creating("CreateTextLabel", [&] {
    // The position leads in the pool call although the native takes it near the end. The font is
    // cut to its low 8 bits, and the colour stays packed.
    return Manager().GetTextLabelPool().New(Vector{x, y, z}, TextOrEmpty(text), ToByte(font), color,
                                            ToBool(lineOfSight), drawDistance, dimension);
  });
}

void SetTextLabelColor(Id id, std::uint32_t color) {
  // Text labels take the colour as one packed number, so it passes through without being split
  // into channels; GetTextLabelColor likewise returns it without repacking.
  WithKind<qor::TextLabel>("SetTextLabelColor", id, [&](qor::TextLabel& l) { l.SetColor(color); });
}

std::uint32_t GetTextLabelColor(Id id) {
  return WithKind<qor::TextLabel>("GetTextLabelColor", id, std::uint32_t{0},
                                  [](qor::TextLabel& l) { return l.GetColor(); });
}

void SetTextLabelText(Id id, const char* text) {
  WithKind<qor::TextLabel>("SetTextLabelText", id, [&](qor::TextLabel& l) { l.SetText(TextOrEmpty(text)); });
}

const char* GetTextLabelText(Id id) {
  // As with GetBlipName, the text belongs to the label: deleting the label or setting a new text
  // can invalidate the pointer.
  return WithKind<qor::TextLabel>("GetTextLabelText", id, EmptyText(),
                                  [](qor::TextLabel& l) { return l.GetText().c_str(); });
}

void SetTextLabelSeethrough(Id id, Bool lineOfSight) {
  // The flag is handed on without inversion, with the same meaning as the `lineOfSight` argument
  // of CreateTextLabel.
  WithKind<qor::TextLabel>("SetTextLabelSeethrough", id, [&](qor::TextLabel& l) { l.SetLos(ToBool(lineOfSight)); });
}

bool GetTextLabelSeethrough(Id id) {
  return WithKind<qor::TextLabel>("GetTextLabelSeethrough", id, false, [](qor::TextLabel& l) { return l.GetLos(); });
}

void SetTextLabelRange(Id id, float drawDistance) {
  // The range is the label's draw distance, the value CreateTextLabel takes under that name.
  WithKind<qor::TextLabel>("SetTextLabelRange", id, [&](qor::TextLabel& l) { l.SetDrawDistance(drawDistance); });
}

float GetTextLabelRange(Id id) {
  return WithKind<qor::TextLabel>("GetTextLabelRange", id, 0.0f,
                                  [](qor::TextLabel& l) { return l.GetDrawDistance(); });
}

// --- dummy entities ---

std::uint16_t CreateDummyEntity(std::int32_t dummyType, std::int32_t count, const Hash* keys,
                                std::uint32_t dimension) {
  return Shielded(std::uint16_t{0}, [&] {
    CheckMainThread("CreateDummyEntity");
    // Declared outside the inner block because the values must outlive the main list: they are
    // moved here first and given to the pool after the list has been emptied.
    std::map<Hash, Cell> variables;
    {
      // The list is consumed when this block ends, also with null keys or when something throws,
      // so no cells leak into the next native's arguments. Closing the block before the pool call
      // means that code running during the creation finds the list already empty.
      ConsumeMainList list;
      if (keys != nullptr) {
        // The loop below follows the number of cells returned, not `count`, and reads one key for
        // each, so `keys` must hold at least that many. Keys 7, 9, 7 with cells A, B, C give 7 = C
        // and 9 = B.
        const auto cells = list.First(count);
        // Moved: the cells are left null; a key met again keeps the later value.
        for (std::size_t i = 0; i < cells.size(); ++i) variables[keys[i]] = std::move(cells[i]);
      }
    }
    // With null keys the entity is still created, only without variables. The type travels as
    // unsigned: -1 goes in as 4294967295, and GetDummyEntityType turns it back into -1.
    return IdOf(
        Manager().GetDummyEntityPool().New(static_cast<std::uint32_t>(dummyType), variables, dimension));
  });
}

std::int32_t GetDummyEntityType(Id id) {
  // A missing entity answers 0, which a caller cannot tell from a dummy entity of type 0.
  return WithKind<qor::DummyEntity>("GetDummyEntityType", id, std::int32_t{0}, [](qor::DummyEntity& d) {
    return static_cast<std::int32_t>(d.GetDummyType());
  });
}

void SetDummyEntityType(Id id, std::int32_t dummyType) {
  // Uses the same unsigned conversion as CreateDummyEntity, so negative types survive the round
  // trip here too.
  WithKind<qor::DummyEntity>("SetDummyEntityType", id,
                             [&](qor::DummyEntity& d) { d.SetDummyType(static_cast<std::uint32_t>(dummyType)); });
}

}  // namespace bridge::natives

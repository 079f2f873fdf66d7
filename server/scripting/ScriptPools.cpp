/*
 * Turns script calls on an entity pool into reads and changes of that kind's registry.
 * BindScriptPools runs Bind once per kind, which hangs the callbacks on a fresh object, and a
 * callback later finds its registry through the template argument alone. The enumerations take
 * their query from the shared buffer and leave their ids there, with one work function behind both
 * the ordinary and the fast entry. The closest searches take ordinary arguments and go through
 * ClosestSearch, which walks the streaming grid where it can answer and the live list otherwise.
 * Their candidate lists are static and reused, which relies on a single thread.
 */
#include "server/scripting/ScriptPools.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "server/Pool.h"
#include "server/ServerConfig.h"
#include "server/network/SyncDivider.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/Runtime.h"
#include "server/scripting/ScriptMembers.h"
#include "server/scripting/ScriptPoolSupport.h"
#include "server/scripting/ValueConversions.h"
#include "server/world/Blip.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/DummyEntity.h"
#include "server/world/Marker.h"
#include "server/world/NearbyCells.h"
#include "server/world/Object.h"
#include "server/world/Ped.h"
#include "server/world/Pickup.h"
#include "server/world/Player.h"
#include "server/world/TextLabel.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::Value;
using Vector = zavo::_vector3<float>;

// The default range of the closest search: no range test at all.
constexpr float kNoRange = FLT_MAX;
// The square of 500 units, used while there is no server configuration.
constexpr float kDefaultStreamDistanceSquared = 250000.0f;

float StreamDistanceSquared() {
  const ServerConfig* config = GetServerConfig();
  return config != nullptr ? config->GetStreamDistanceSquared() : kDefaultStreamDistanceSquared;
}

// Players and vehicles are kept in the streaming grid; the other kinds are
// only ever scanned.
template <class T>
constexpr bool kHasGrid = kEntityKindOf<T> == entity_t::Player || kEntityKindOf<T> == entity_t::Vehicle;

// Walks the grid cells around (x, y) for the kind; each entity as its base.
template <class T, class Visit>
void VisitNearbyCells(const Vector& point, Visit&& visit) {
  // The else branch stands for vehicles without checking it, so a caller must test kHasGrid first;
  // another kind would silently be given vehicles.
  if constexpr (kEntityKindOf<T> == entity_t::Player) {
    ForEachPlayerInNearbyCells(point.x, point.y, visit);
  } else {
    ForEachVehicleInNearbyCells(point.x, point.y, visit);
  }
}

v8::Local<v8::Function> NewFunction(Isolate* isolate, v8::FunctionCallback callback,
                                    v8::ConstructorBehavior behavior) {
  Local<v8::Context> context = isolate->GetCurrentContext();
  return js::Checked(v8::FunctionTemplate::New(isolate, callback, {}, {}, 0, behavior,
                                               v8::SideEffectType::kHasSideEffect)
                         ->GetFunction(context));
}

// ReadOnly is the one attribute set, so scripts cannot assign over the property but still see it
// when they enumerate the object. Nothing from the engine means an exception is already pending
// there, so ScriptThrown carries no text of its own.
void DefineReadOnly(Local<v8::Object> target, Local<v8::String> name, Local<Value> value) {
  Local<v8::Context> context = target->GetIsolate()->GetCurrentContext();
  const v8::Maybe<bool> defined = target->DefineOwnProperty(context, name, value, v8::ReadOnly);
  if (defined.IsNothing()) throw js::ScriptThrown{};
}

// A shared-buffer member: a function that is no constructor, with its
// ordinary entry and its fast one.
void DefineBufferFunction(Local<v8::Object> target, const char* name, v8::FunctionCallback callback,
                          const v8::CFunction& fast) {
  Isolate* isolate = target->GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  // kThrow makes `new` on the function fail. It is also required here: the engine accepts a fast
  // entry only on a function that cannot be constructed.
  Local<v8::Function> function =
      js::Checked(v8::FunctionTemplate::New(isolate, callback, {}, {}, 0, v8::ConstructorBehavior::kThrow,
                                            v8::SideEffectType::kHasSideEffect, &fast)
                      ->GetFunction(context));
  DefineReadOnly(target, js::NewString(isolate, name), function);
}

// A fast entry may neither throw nor call into script: a failure asks the
// engine to make the ordinary call instead, which does the same work again
// (it only writes the shared buffer) and throws.
template <class Work>
void RunFast(v8::FastApiCallbackOptions& options, Work work) noexcept {
  try {
    work();
  } catch (...) {
    options.fallback = true;
  }
}

// One candidate of the closest search.
struct Candidate {
  Entity* entity;
  // Squared, like the ranges it is compared with, so no root is ever taken.
  float distance;
};

// The closest search of one kind: one candidate list per operation, reused.
template <class T>
class ClosestSearch {
 public:
  // The grid covers a range when the divider mode is on and the stream
  // distance squared is at least the range (a squared distance).
  static bool GridCovers(float range) {
    // With the default stream distance a range up to 250000 (500 units) is covered. kNoRange is
    // far above that, so an unlimited search goes to the live list. For kinds without a grid the
    // first test already makes this false.
    return kHasGrid<T> && IsStreamingGridEnabled() && StreamDistanceSquared() >= range;
  }

  // The nearest entity whose squared distance is below `range`, in
  // `dimension` (or any with `anyDimension`); null for none.
  static Entity* Nearest(const Vector& point, float range, std::uint32_t dimension, bool anyDimension) {
    Entity* best = nullptr;
    // Starting at the range makes one comparison do both jobs: a candidate must lie below the
    // range and be nearer than the best so far. Of two entities at the same distance the first
    // visited stays.
    float bestD = range;
    const auto consider = [&](Entity* e) {
      if (!anyDimension && e->GetDimension() != dimension) return;
      const float d = Distance(point, e);
      if (d < bestD) {
        best = e;
        bestD = d;
      }
    };
    if constexpr (kHasGrid<T>) {
      if (IsStreamingGridEnabled()) {
        VisitNearbyCells<T>(point, consider);
        // Only an entity nearer than one stream distance is sure to be the
        // nearest of all: anything nearer still lies in the 3 x 3 block.
        if (best != nullptr && bestD < StreamDistanceSquared()) return best;
        // An empty result from the cells is final only when they cover the whole range; otherwise
        // a match may still lie outside them. Example with the default: a best at 600 units
        // (360000) is not below 250000, so the scan below runs, as an entity at 550 units (302500)
        // could have been missed.
        if (best == nullptr && GridCovers(range)) return nullptr;
      }
    }
    // Starts from the best of the grid walk, if there was one. Meeting the same entities again
    // does no harm, because an equal distance does not replace the best.
    for (Entity* e : EntityRegistry<T>::Get().Live()) consider(e);
    return best;
  }

  // The candidates of a search for several, nearest first.
  static std::vector<Candidate>& Several(std::vector<Candidate>& list, const Vector& point, float range,
                                         std::uint32_t dimension, bool anyDimension) {
    const auto live = EntityRegistry<T>::Get().Live();
    list.clear();
    // An entity adds at most one candidate, so this room is enough for the whole search. clear()
    // keeps the storage, and later calls allocate only when the registry has outgrown it.
    if (list.capacity() < live.size()) list.reserve(live.size());
    const auto keep = [&](Entity* e, bool test) {
      if (!anyDimension && e->GetDimension() != dimension) return;
      const float d = Distance(point, e);
      // Inclusive, unlike Nearest: an entity exactly at the range is kept here but not found by a
      // search for one.
      if (!test || d <= range) list.push_back({e, d});
    };
    if (range == kNoRange) {
      for (Entity* e : live) keep(e, false);
    } else if (GridCovers(range)) {
      // GridCovers is a run-time test, so this branch is compiled for every kind. The `if
      // constexpr` keeps the grid walk out of the kinds that have no grid, for which the branch is
      // never taken.
      if constexpr (kHasGrid<T>) VisitNearbyCells<T>(point, [&](Entity* e) { keep(e, true); });
    } else {
      for (Entity* e : live) keep(e, true);
    }
    // The whole list is sorted, since the caller cuts it to its limit only afterwards. The order
    // among equal distances is unspecified.
    std::sort(list.begin(), list.end(),
              [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    return list;
  }

  // One list per kind and operation, living as long as the process. The reference handed out is
  // good until the next search of the same kind and operation, which clears it; the entity
  // pointers left inside must not be used after the call.
  static std::vector<Candidate>& ListOfGetClosest() {
    static std::vector<Candidate> list;
    return list;
  }
  static std::vector<Candidate>& ListOfGetClosestInDimension() {
    static std::vector<Candidate> list;
    return list;
  }

 private:
  // (ex - px)² + (ey - py)² + (ez - pz)² in single precision.
  static float Distance(const Vector& p, const Entity* e) {
    // An entity at (3, 4, 0) seen from the origin gives 25, so a script that wants 5 units has to
    // pass a range of 25 to the closest searches.
    const Vector& q = e->GetEffectivePosition();
    const float dx = q.x - p.x;
    const float dy = q.y - p.y;
    const float dz = q.z - p.z;
    return dx * dx + dy * dy + dz * dz;
  }
};

// An Array of the first `limit` candidates' script objects.
Local<v8::Array> CandidatesToScript(Isolate* isolate, const std::vector<Candidate>& list, std::int64_t limit) {
  // The limit may exceed what the search found: a limit of 5 with 3 candidates gives an Array of
  // 3. The clamp also turns a negative limit into 0 before the cast to an unsigned size.
  const std::size_t m = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, static_cast<std::int64_t>(list.size())));
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<v8::Array> result = v8::Array::New(isolate, static_cast<int>(m));
  for (std::size_t i = 0; i < m; ++i)
    result->Set(context, static_cast<std::uint32_t>(i), pool::ObjectOf(isolate, list[i].entity)).Check();
  return result;
}

// The range argument of the closest search: a number rounded to a float.
float RangeOf(Local<v8::Context> context, Local<Value> value) { return pool::FloatOf(context, value); }

// Shared by getClosest and by getClosestInDimension when that is asked for any dimension. The
// limit decides the shape of the answer: 1 gives a single value, more gives an Array. The 0 passed
// as the dimension below is ignored, because anyDimension is true.
template <class T>
void GetClosestImpl(const FunctionCallbackInfo<Value>& info, Isolate* isolate, const Vector& point,
                    std::int32_t limit, float range) {
  using Search = ClosestSearch<T>;
  if (limit == 1) {
    Entity* nearest = Search::Nearest(point, range, 0, true);
    // Null says that nothing was found; an entity found without a script object comes back as
    // undefined.
    info.GetReturnValue().Set(nearest != nullptr ? pool::ObjectOf(isolate, nearest) : v8::Null(isolate).As<Value>());
    return;
  }
  const std::int32_t n = std::min<std::int32_t>(limit, EntityRegistry<T>::Get().Count());
  // The return value stays unset, so the script sees undefined. As n is capped by the live count,
  // a limit of 5 with one live entity also ends here.
  if (n < 2) return;
  const auto& list = Search::Several(Search::ListOfGetClosest(), point, range, 0, true);
  info.GetReturnValue().Set(CandidatesToScript(isolate, list, n));
}

}  // namespace

void DefinePoolFunction(Local<v8::Object> target, const char* name, v8::FunctionCallback callback) {
  Isolate* isolate = target->GetIsolate();
  DefineReadOnly(target, js::NewString(isolate, name),
                 NewFunction(isolate, callback, v8::ConstructorBehavior::kAllow));
}

template <class T>
void ScriptPool<T>::Bind(Local<v8::Object> target, const std::string& name, const PoolExtras& extras) {
  Isolate* isolate = target->GetIsolate();
  v8::HandleScope scope(isolate);
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<v8::Object> pool = v8::Object::New(isolate);
  // The pool is attached while still empty; target holds the same object, so the members added
  // below show up on it.
  DefineReadOnly(target, js::NewString(isolate, name), pool);

  // Statics of a template member: every kind has its own three, made at its first Bind and kept
  // for the rest of the process.
  static const v8::CFunction fastInRange = v8::CFunction::Make(&ScriptPool<T>::FastForEachInRange);
  static const v8::CFunction fastInDimension = v8::CFunction::Make(&ScriptPool<T>::FastForEachInDimension);
  static const v8::CFunction fastToArray = v8::CFunction::Make(&ScriptPool<T>::FastToArray);
  DefinePoolFunction(pool, "_new", &ScriptPool<T>::New);
  DefineBufferFunction(pool, "_forEachInRange", &ScriptPool<T>::ForEachInRange, fastInRange);
  DefineBufferFunction(pool, "_forEachInDimension", &ScriptPool<T>::ForEachInDimension, fastInDimension);
  DefinePoolFunction(pool, "getClosest", &ScriptPool<T>::GetClosest);
  DefinePoolFunction(pool, "getClosestInDimension", &ScriptPool<T>::GetClosestInDimension);
  DefineBufferFunction(pool, "_toArray", &ScriptPool<T>::ToArray, fastToArray);
  DefinePoolFunction(pool, "destroy", &ScriptPool<T>::Destroy);
  // An accessor and not a stored value, so a read asks the registry and follows creations and
  // destructions without any update here.
  pool->SetAccessor(context, js::NewString(isolate, "length"), &ScriptPool<T>::GetLength, nullptr, {},
                    v8::DEFAULT, v8::None, v8::SideEffectType::kHasSideEffect, v8::SideEffectType::kHasSideEffect)
      .Check();
  pool->SetAccessor(context, js::NewString(isolate, "size"), &ScriptPool<T>::GetSize, nullptr, {}, v8::DEFAULT,
                    v8::None, v8::SideEffectType::kHasSideEffect, v8::SideEffectType::kHasSideEffect)
      .Check();
  // The bootstrap script fills its collections with the entities that exist
  // before it listens for creations (map files load inside __setupQOR).
  DefinePoolFunction(pool, "_at", &ScriptPool<T>::At);

  // An empty function, which is what `{}` becomes in BindScriptPools, tests false and adds
  // nothing. Without a runtime the extras still run, with a null environment.
  if (extras) {
    js::Runtime* runtime = js::Runtime::GetInstance();
    extras(pool, runtime != nullptr ? runtime->environment : nullptr, isolate);
  }
}

namespace {

// The three enumerations' work, shared by both entries.
template <class T>
void InRangeIds() {
  // Five words of 4 bytes: x, y, z, range and dimension.
  ScriptSharedBuffer& buffer = pool::SharedBufferFor(20);
  // The whole query has to be copied out before the first id is put: ids start at byte 4, on top
  // of y, and the count finally replaces x.
  const Vector point{pool::ReadWord<float>(buffer, 0), pool::ReadWord<float>(buffer, 4),
                     pool::ReadWord<float>(buffer, 8)};
  const float range = pool::ReadWord<float>(buffer, 12);
  const auto dimension = pool::ReadWord<std::uint32_t>(buffer, 16);
  // Here the script passes a plain distance, unlike in the closest searches. A range of 100
  // becomes 10000; an entity 60 and 80 units away on two axes gives 3600 + 6400 = 10000 and is
  // left out, since the test is strict.
  const float rangeSquared = range * range;
  pool::IdListWriter out(buffer);
  const auto test = [&](Entity* e) {
    if (dimension != kAnyDimension && e->GetDimension() != dimension) return;
    if (pool::SquaredDistance(point, e->GetEffectivePosition()) < rangeSquared) out.Put(e->GetId());
  };
  bool grid = false;
  // With the default stream distance a range of 500 gives 250000 and still uses the grid, while
  // 501 gives 251001 and scans the live list.
  if constexpr (kHasGrid<T>) grid = IsStreamingGridEnabled() && StreamDistanceSquared() >= rangeSquared;
  if (grid) {
    if constexpr (kHasGrid<T>) VisitNearbyCells<T>(point, test);
  } else {
    for (Entity* e : EntityRegistry<T>::Get().Live()) test(e);
  }
  out.Finish();
}

template <class T>
void InDimensionIds() {
  ScriptSharedBuffer& buffer = pool::SharedBufferFor(4);
  // Word 0 is the query on the way in and the count on the way out, so it is read into a local
  // first. There is no value for any dimension here; kAnyDimension is compared like every other
  // number.
  const auto dimension = pool::ReadWord<std::uint32_t>(buffer, 0);
  pool::IdListWriter out(buffer);
  for (Entity* e : EntityRegistry<T>::Get().Live())
    if (e->GetDimension() == dimension) out.Put(e->GetId());
  out.Finish();
}

template <class T>
void AllIds() {
  // Only room for the count is asked for up front; Put checks the space for each id. A hundred
  // live entities need 4 + 400 = 404 bytes.
  ScriptSharedBuffer& buffer = pool::SharedBufferFor(4);
  pool::IdListWriter out(buffer);
  for (Entity* e : EntityRegistry<T>::Get().Live()) out.Put(e->GetId());
  out.Finish();
}

}  // namespace

template <class T>
void ScriptPool<T>::ForEachInRange(const FunctionCallbackInfo<Value>& info) {
  // Nothing is set as the return value: the script gets undefined and reads the count and ids from
  // the shared buffer.
  js::RunMember(info.GetIsolate(), InRangeIds<T>);
}

template <class T>
void ScriptPool<T>::ForEachInDimension(const FunctionCallbackInfo<Value>& info) {
  js::RunMember(info.GetIsolate(), InDimensionIds<T>);
}

template <class T>
void ScriptPool<T>::ToArray(const FunctionCallbackInfo<Value>& info) {
  js::RunMember(info.GetIsolate(), AllIds<T>);
}

template <class T>
void ScriptPool<T>::FastForEachInRange(Local<v8::Object>, v8::FastApiCallbackOptions& options) {
  // Needs no script arguments, as the query lies in the shared buffer, so the same work function
  // serves here unchanged.
  RunFast(options, InRangeIds<T>);
}

template <class T>
void ScriptPool<T>::FastForEachInDimension(Local<v8::Object>, v8::FastApiCallbackOptions& options) {
  RunFast(options, InDimensionIds<T>);
}

template <class T>
void ScriptPool<T>::FastToArray(Local<v8::Object>, v8::FastApiCallbackOptions& options) {
  RunFast(options, AllIds<T>);
}

template <class T>
void ScriptPool<T>::GetClosest(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    if (info.Length() < 1) return;
    Local<v8::Context> context = isolate->GetCurrentContext();
    // The arguments are converted before the registry is touched, because converting an object to
    // a number can run script code (its valueOf), and that could create or destroy entities in the
    // middle of a search.
    const Vector point = js::ToVector(isolate, context, info[0]);
    const std::int32_t limit = info.Length() >= 2 ? pool::Int32Of(context, info[1]) : 1;
    // The range counts only with exactly three arguments; with any other number the search is
    // unlimited.
    const float range = info.Length() == 3 ? RangeOf(context, info[2]) : kNoRange;
    GetClosestImpl<T>(info, isolate, point, limit, range);
  });
}

template <class T>
void ScriptPool<T>::GetClosestInDimension(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    if (info.Length() < 2) return;
    Local<v8::Context> context = isolate->GetCurrentContext();
    const Vector point = js::ToVector(isolate, context, info[0]);
    // Converted as signed and then cast, so that a script's -1 arrives as 4294967295.
    const auto dimension = static_cast<std::uint32_t>(pool::Int32Of(context, info[1]));
    const std::int32_t limit = info.Length() >= 3 ? pool::Int32Of(context, info[2]) : 1;
    const float range = info.Length() == 4 ? RangeOf(context, info[3]) : kNoRange;
    if (dimension == kAnyDimension) {
      GetClosestImpl<T>(info, isolate, point, limit, range);
      return;
    }
    using Search = ClosestSearch<T>;
    if (limit == 1) {
      Entity* nearest = Search::Nearest(point, range, dimension, false);
      info.GetReturnValue().Set(nearest != nullptr ? pool::ObjectOf(isolate, nearest)
                                                   : v8::Null(isolate).As<Value>());
      return;
    }
    const std::int32_t n = std::min<std::int32_t>(limit, EntityRegistry<T>::Get().Count());
    // A limit of zero or less, or an empty registry, answers an empty Array. A larger limit always
    // gives an Array here, even when a single entity is live, which differs from GetClosestImpl.
    if (n <= 0) {
      info.GetReturnValue().Set(v8::Array::New(isolate, 0));
      return;
    }
    const auto& list = Search::Several(Search::ListOfGetClosestInDimension(), point, range, dimension, false);
    info.GetReturnValue().Set(CandidatesToScript(isolate, list, n));
  });
}

template <class T>
void ScriptPool<T>::Destroy(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    if (info.Length() != 1) return;
    const auto id = static_cast<std::uint16_t>(pool::Int32Of(isolate->GetCurrentContext(), info[0]));
    // An id without an entity is ignored, and the script gets undefined in either case.
    if (Entity* entity = EntityRegistry<T>::Get().Storage().At(id)) entity->DestroyEntity();
  });
}

template <class T>
void ScriptPool<T>::At(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    // Checks the type instead of converting: "5", 5.5 and -1 all answer undefined.
    if (info.Length() != 1 || !info[0]->IsUint32()) return;
    const std::uint32_t id = info[0].As<v8::Uint32>()->Value();
    // Must come before the narrowing cast, which would otherwise turn 65541 into 5 and answer with
    // a different entity.
    if (id > 0xFFFF) return;
    Entity* entity = EntityRegistry<T>::Get().Storage().At(static_cast<std::uint16_t>(id));
    if (entity != nullptr) info.GetReturnValue().Set(pool::ObjectOf(isolate, entity));
  });
}

template <class T>
void ScriptPool<T>::GetLength(Local<v8::Name>, const v8::PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(static_cast<std::uint32_t>(EntityRegistry<T>::Get().Count()));
}

template <class T>
void ScriptPool<T>::GetSize(Local<v8::Name>, const v8::PropertyCallbackInfo<Value>& info) {
  // The registry's slot limit, not the number of live entities that `length` gives.
  info.GetReturnValue().Set(static_cast<std::uint32_t>(EntityRegistry<T>::Get().SlotLimit()));
}

// The member bodies are in a source file, so a kind used elsewhere links only if it is
// instantiated here. New is left out of this, being specialised per kind in the header. A further
// kind needs that specialisation, a line here and a Bind call below.
template class ScriptPool<Player>;
template class ScriptPool<Vehicle>;
template class ScriptPool<Object>;
template class ScriptPool<Pickup>;
template class ScriptPool<Blip>;
template class ScriptPool<Checkpoint>;
template class ScriptPool<Marker>;
template class ScriptPool<Colshape>;
template class ScriptPool<TextLabel>;
template class ScriptPool<DummyEntity>;
template class ScriptPool<Ped>;

// The order of these calls is the order in which a script enumerating the target meets the pools.
void BindScriptPools(Local<v8::Object> target) {
  ScriptPool<Player>::Bind(target, "_players", BindPlayerGroupCalls);
  ScriptPool<Vehicle>::Bind(target, "_vehicles", {});
  ScriptPool<Object>::Bind(target, "_objects", {});
  ScriptPool<Pickup>::Bind(target, "_pickups", {});
  ScriptPool<Blip>::Bind(target, "_blips", {});
  ScriptPool<Marker>::Bind(target, "_markers", {});
  ScriptPool<Checkpoint>::Bind(target, "_checkpoints", {});
  ScriptPool<TextLabel>::Bind(target, "_labels", {});
  ScriptPool<Ped>::Bind(target, "_peds", {});
  ScriptPool<DummyEntity>::Bind(target, "_dummies", BindDummyWalk);
  ScriptPool<Colshape>::Bind(target, "_colshapes", BindColshapeFactories);
}

}  // namespace qor

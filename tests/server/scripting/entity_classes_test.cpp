// The seam between the event dispatch and the entity script classes, on the
// classes that the module object's registration installs: one object per
// entity in the class of its kind, a second wrap refused with the entity
// named, and untied objects that throw on every use.

#include "server/scripting/EntityClasses.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"
#include "server/scripting/ServerRun.h"
#include "server/world/Player.h"
#include "server/world/WorldTestSupport.h"

namespace {

using qor::entity_t;
using worldtest::TestKind;

class EntityClassesTest : public zavo_test::ScriptTest {
 protected:
  EntityClassesTest() {
    worldtest::SendPath::Get();
    static const bool bound = [this] {
      qor::Player::Bind(v8::Object::New(isolate));
      return true;
    }();
    (void)bound;
    classes = js::GetEntityClasses();
  }
  ~EntityClassesTest() override {
    // No event handler unties the objects here: the test does, before the
    // memory goes to the next entity of the kind.
    for (int kind = 0; kind <= 10; ++kind) {
      if (js::EntityClasses* installed = js::GetEntityClasses())
        for (qor::Entity* entity : qor::KindRegistry::Of(static_cast<entity_t>(kind)).Live())
          installed->Remove(isolate, *entity);
      worldtest::DestroyAll(static_cast<entity_t>(kind));
    }
    worldtest::SendPath::Get().Flush();
  }

  // Makes `object` the script global `name`.
  void Expose(const char* name, v8::Local<v8::Value> object) {
    context->Global()->Set(context, js::NewString(isolate, name), object).Check();
  }

  js::EntityClasses* classes;
};

template <entity_t Kind>
qor::Entity* Make() {
  return worldtest::Create<TestKind<Kind>>();
}

TEST_F(EntityClassesTest, EachKindWrapsIntoItsOwnClassWithIdAndKind) {
  ASSERT_NE(classes, nullptr);
  qor::Entity* entities[] = {
      worldtest::Create<worldtest::TestPlayer>(std::uint16_t{7}),
      Make<entity_t::Vehicle>(), Make<entity_t::Vehicle>(), Make<entity_t::Object>(), Make<entity_t::Pickup>(),
      Make<entity_t::Blip>(),    Make<entity_t::Checkpoint>(), Make<entity_t::Marker>(), Make<entity_t::Colshape>(),
      Make<entity_t::TextLabel>(), Make<entity_t::DummyEntity>(), Make<entity_t::Ped>()};
  for (qor::Entity* entity : entities) {
    SCOPED_TRACE(std::string(entity->GetTypeName()) + " " + std::to_string(entity->GetId()));
    Expose("e", classes->Wrap(isolate, *entity));
    EXPECT_EQ(Eval("e.__id"), std::to_string(entity->GetId()));
    EXPECT_EQ(Eval("e.__typeInt"), std::to_string(static_cast<int>(entity->GetType())));
    EXPECT_EQ(Eval("e.__id = 99; delete e.__id; e.__id"), std::to_string(entity->GetId()));
    EXPECT_EQ(Eval("Object.keys(e).length"), "0");  // members live on the class, not the object
  }
  // One class per kind: two vehicles share their prototype, a vehicle and an object do not.
  Expose("a", classes->Wrap(isolate, *Make<entity_t::Vehicle>()));
  Expose("b", classes->Wrap(isolate, *Make<entity_t::Vehicle>()));
  Expose("c", classes->Wrap(isolate, *Make<entity_t::Object>()));
  EXPECT_EQ(Eval("Object.getPrototypeOf(a) === Object.getPrototypeOf(b)"), "true");
  EXPECT_EQ(Eval("Object.getPrototypeOf(a) === Object.getPrototypeOf(c)"), "false");
}

TEST_F(EntityClassesTest, ASecondWrapIsRefusedNamingTheClassAndTheEntity) {
  qor::Entity* vehicle = Make<entity_t::Vehicle>();
  Expose("first", classes->Wrap(isolate, *vehicle));
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(vehicle));
  try {
    classes->Wrap(isolate, *vehicle);
    ADD_FAILURE() << "the second wrap was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("class_<qor::Vehicle> duplicate object ") + address);
  }
  EXPECT_EQ(Eval("first.__id"), std::to_string(vehicle->GetId()));  // the first stays tied
}

TEST_F(EntityClassesTest, RemovedObjectsExpireAndTheEntityCanBeWrappedAnew) {
  qor::Entity* vehicle = Make<entity_t::Vehicle>();
  Expose("old", classes->Wrap(isolate, *vehicle));
  classes->Remove(isolate, *vehicle);
  classes->Remove(isolate, *vehicle);  // nothing left to remove: no effect
  EXPECT_EQ(Eval("old.__id"), "threw Error: Expired multiplayer object has been used");
  EXPECT_EQ(Eval("old.__typeInt"), "threw Error: Expired multiplayer object has been used");
  Expose("fresh", classes->Wrap(isolate, *vehicle));
  EXPECT_EQ(Eval("fresh !== old && fresh.__id === " + std::to_string(vehicle->GetId())), "true");
  // Objects that are no entity objects expire the same way.
  EXPECT_EQ(Eval("Object.getOwnPropertyDescriptor(Object.getPrototypeOf(fresh), '__id').get.call({})"),
            "threw Error: Expired multiplayer object has been used");
}

TEST_F(EntityClassesTest, TheLinkGivesTheObjectOrNull) {
  qor::Entity* vehicle = Make<entity_t::Vehicle>();
  EXPECT_TRUE(js::ScriptObjectOf(isolate, vehicle)->IsNull());  // never wrapped
  v8::Local<v8::Object> object = classes->Wrap(isolate, *vehicle);
  vehicle->scriptObject = std::make_unique<js::ScriptObjectCell>(isolate, object);
  EXPECT_TRUE(js::ScriptObjectOf(isolate, vehicle)->StrictEquals(object));
  EXPECT_TRUE(js::ScriptObjectOf(isolate, nullptr)->IsNull());
  classes->Remove(isolate, *vehicle);
  vehicle->scriptObject.reset();
}

}  // namespace

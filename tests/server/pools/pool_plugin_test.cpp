// A native plug-in compiled against the public headers only uses every pool
// it is handed: creation, lookups, range and dimension queries, enumeration
// and group calls reach the server's own entities and players.

#include <dlfcn.h>

#include "server/common/NameHash.h"
#include "server/world/PlayerTestSupport.h"
#include "zavo/IObject.h"
#include "zavo/IPool.h"
#include "zavo/Plugin.h"

namespace {

using playertest::Message;
using qor::GameMessageId;

// Loads two shared libraries built as plug-ins and checks what they can do with the server's own
// objects. The first test hands the PluginManager to one library, lets it make its calls, then
// compares the text it returns and the messages the server sent. The second passes a single object
// from the object pool straight to the other library and compares the type description that comes
// back.
class PoolPluginTest : public playertest::PlayerTest {};

TEST_F(PoolPluginTest, APlugInUsesThePoolsThroughItsOwnHeaders) {
  qor::Player* player = playertest::Join(3);
  // The result is dropped: this takes the join's own messages out of the way of those checked
  // below.
  Sends();
  // RTLD_NOW resolves undefined functions at load, so a missing one fails here with a dlerror()
  // text and not in the middle of the run.
  void* library = dlopen(POOL_PLUGIN_FIXTURE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto init = reinterpret_cast<zavo::InitializePluginFn>(dlsym(library, "InitializePlugin"));
  auto run = reinterpret_cast<const char* (*)()>(dlsym(library, "PoolFixtureRun"));
  ASSERT_TRUE(init != nullptr && run != nullptr);
  // Has to come before run(), which takes no arguments: this call is where the library is given
  // the manager.
  ASSERT_NE(init(qor::PluginManager::GetInstance()), 0u);

  EXPECT_EQ(std::string(run()),
            "objects count=3 length=1000 at=1 data=1\n"
            "range dim0=2 any=3 short=1\n"
            "dimension1=1 models=36\n"
            "tube in=1 out=0\n"
            "vehicle plate=PLUG heading=45\n"
            "players count=1\n");

  std::vector<nettest::Sent> messages;
  for (nettest::Sent& s : Sends()) {
    // The id sits low byte first after the leading byte: 0x23 0x00 gives 35. Messages with other
    // ids are skipped and the rest keep their order, so the indexes below check the order too.
    const std::uint16_t id = static_cast<std::uint16_t>(s.bytes[1] | s.bytes[2] << 8);
    if (id == 16 || id == 35 || id == 47) messages.push_back(std::move(s));
  }
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].bytes, playertest::Bytes(Message(GameMessageId::OutputChatBox).Text("from plug-in")));
  EXPECT_TRUE(worldtest::IsToAll(messages[0]));
  EXPECT_EQ(messages[1].bytes, playertest::Bytes(Message(GameMessageId::TriggerClientEvent)
                                                     .Put(qor::NameHash("pluginEvent"))
                                                     .Put<std::uint16_t>(1)
                                                     .Put<std::uint8_t>(15)
                                                     .Put<std::int32_t>(3)));
  EXPECT_EQ(messages[1].targets, std::vector<std::uint16_t>{player->GetId()});
  EXPECT_EQ(messages[1].reliability, UNRELIABLE);
  EXPECT_EQ(messages[2].bytes,
            playertest::Bytes(Message(GameMessageId::InvokeNative).Put<std::uint64_t>(0xABCD).Put<std::uint16_t>(0)));
  EXPECT_EQ(messages[2].targets, std::vector<std::uint16_t>{player->GetId()});
  dlclose(library);
}

// A plug-in that uses dynamic_cast and typeid on what the pools hand it sees
// the entity's real kind.
TEST_F(PoolPluginTest, APlugInAsksAnEntityForItsRuntimeType) {
  void* library = dlopen(RTTI_PLUGIN_FIXTURE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto describe = reinterpret_cast<const char* (*)(zavo::IEntity*)>(dlsym(library, "RttiDescribe"));
  ASSERT_NE(describe, nullptr);
  zavo::IObject* object = qor::PluginManager::GetInstance()->GetObjectPool().New(7, {1, 2, 3}, {0, 0, 0}, 255, 0);
  EXPECT_STREQ(describe(object), "object=1 vehicle=0 entity=1 type=N3qor6ObjectE");
  object->Destroy();
  dlclose(library);
}

}  // namespace

// The script modules on a module object, as scripts use them: read-only
// members, the name hash, the network controls with their argument rules, and
// the configuration file as JSON.

#include "server/scripting/Modules.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "raknet/RakPeer.h"
#include "server/ConfigKeyRegistry.h"
#include "server/ScratchDir.h"
#include "server/ServerConfig.h"
#include "server/network/Network.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"

namespace {

// A configuration loaded from `text`, and a fresh module object as the global `m`.
class ModulesTest : public zavo_test::ScriptTest {
 protected:
  // Writes the text to conf.json, constructs the configuration from that file and then rebuilds
  // `m`. The earlier configuration is reset first, because make_unique alone would construct the
  // new one while the old one was still alive.
  void Load(const std::string& text) {
    setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
    dir_.Write("conf.json", text);
    config_.reset();
    config_ = std::make_unique<qor::ServerConfig>(dir_.File("conf.json"), registry_);
    Build();
  }
  // The modules as scripts would get them now.
  void Build() {
    // The order of these four Create calls is the key order that MembersAreReadOnly expects from
    // Object.keys. Each Build makes a new object and puts it in the global `m`, so a test can call
    // it again after changing conf.json.
    v8::Local<v8::Object> modules = v8::Object::New(isolate);
    js::CreateVersionsModule(modules);
    js::CreateUtilModule(modules);
    js::CreateNetworkModule(modules);
    js::CreateConfigModule(modules);
    context->Global()->Set(context, js::NewString(isolate, "m"), modules).Check();
  }

  // Members are destroyed in reverse order, so config_ goes before the registry_ it was
  // constructed with and before the directory holding its file. Keep config_ last.
  zavo_test::ScratchDir dir_;
  qor::ConfigKeyRegistry registry_;
  std::unique_ptr<qor::ServerConfig> config_;
};

// Sloppy-mode code ignores a write to a read-only property, while strict mode throws. Both are
// tried: the first shows that the value survives, the second that the property really is
// read-only.
TEST_F(ModulesTest, MembersAreReadOnly) {
  Load("{}");
  EXPECT_EQ(Eval("m.versions.core"), "1.1");
  EXPECT_EQ(Eval("m.versions.core = '2'; m.versions.core"), "1.1");
  EXPECT_EQ(Eval("'use strict'; m.versions.core = '2'"),
            "threw TypeError: Cannot assign to read only property 'core' of object '#<Object>'");
  EXPECT_EQ(Eval("'use strict'; m.network.startBatch = null"),
            "threw TypeError: Cannot assign to read only property 'startBatch' of object '#<Object>'");
  EXPECT_EQ(Eval("'use strict'; m.versions = {}"),
            "threw TypeError: Cannot assign to read only property 'versions' of object '#<Object>'");
  EXPECT_EQ(Eval("Object.keys(m).join()"), "versions,util,network,config");
  EXPECT_EQ(Eval("Object.keys(m.network).join()"),
            "setSyncCompressionEnabled,setMaxConnections,startBatch,endBatch,tickCount");
}

TEST_F(ModulesTest, XxHash64IsTheServersNameHash) {
  Load("{}");
  struct Case {
    const char* call;
    const char* result;
  };
  // The BigInt literals matter because === between a BigInt and a Number is false. Arguments go
  // through the usual string conversion: 12 hashes like '12', a missing argument like 'undefined',
  // and whatever toString throws reaches the caller.
  const Case cases[] = {
      {"m.util.xxhash64('playerCommand') === 0x455000850cb70a8cn", "true"},
      {"m.util.xxhash64() === m.util.xxhash64('undefined')", "true"},
      {"m.util.xxhash64(12) === m.util.xxhash64('12')", "true"},
      {"m.util.xxhash64({}) === m.util.xxhash64('[object Object]')", "true"},
      {"m.util.xxhash64('') === 0xef46db3751d8e999n", "true"},  // unsigned, not negative
      {"m.util.xxhash64('\\u00e9') === m.util.xxhash64(String.fromCharCode(0xe9))", "true"},
      {"typeof m.util.xxhash64('a')", "bigint"},
      {"m.util.xxhash64(Symbol('s'))", "threw TypeError: Cannot convert a Symbol value to a string"},
      {"m.util.xxhash64({ toString() { throw new RangeError('mine'); } })", "threw RangeError: mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Eval(c.call), c.result);
  }
}

TEST_F(ModulesTest, SetMaxConnectionsIsCappedByMaxPlayers) {
  Load("{\"maxplayers\": 100}");
  struct Case {
    const char* call;
    std::uint32_t limit;  // after the call, starting from 77
  };
  // Accepted values are capped at the configured 100, and -1 lands on the cap too. A fraction, -0,
  // 2147483648, a string, a boxed number or a wrong argument count leaves the limit at 77, though
  // the call still returns undefined.
  const Case cases[] = {
      {"m.network.setMaxConnections(50)", 50},
      {"m.network.setMaxConnections(500)", 100},
      {"m.network.setMaxConnections(-1)", 100},
      {"m.network.setMaxConnections(0)", 0},
      {"m.network.setMaxConnections(100)", 100},
      {"m.network.setMaxConnections(2.5)", 77},
      {"m.network.setMaxConnections('10')", 77},
      {"m.network.setMaxConnections()", 77},
      {"m.network.setMaxConnections(-0)", 77},
      {"m.network.setMaxConnections(2147483648)", 77},
      {"m.network.setMaxConnections(10, 20)", 77},
      {"m.network.setMaxConnections(new Number(10))", 77},
  };
  // The network object owns the peer; a small one, never started.
  static server::Network* network = new server::Network([] {
    // The settings' maxPlayers of 1 is not the cap under test, which comes from the loaded
    // maxplayers of 100. The static pointer is never deleted, so the network and its peer last
    // until the process ends.
    server::NetworkSettings settings;
    settings.maxPlayers = 1;
    settings.queueSizeMultiplier = 1;
    settings.threadedSync = false;
    settings.flushThreads = 1;
    return settings;
  }());
  // The loop sets and reads the limit through qor::GetPeer(), so it proves something only if that
  // is this network's peer.
  ASSERT_EQ(qor::GetPeer(), &network->GetPeer());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // 77 matches no accepted result in the table, so finding it after a call means that the call
    // changed nothing.
    qor::GetPeer()->SetMaximumIncomingConnections(77);
    EXPECT_EQ(Eval(std::string("String(") + c.call + ")"), "undefined");
    EXPECT_EQ(qor::GetPeer()->GetMaximumIncomingConnections(), c.limit);
  }
}

// Wrong types and argument counts are tolerated here. tickCount also differs from the read-only
// members tested above: assigning to it in strict mode does not throw.
TEST_F(ModulesTest, NetworkCallsReturnUndefinedAndNeverThrow) {
  Load("{}");
  for (const char* call : {"m.network.setSyncCompressionEnabled(true)", "m.network.setSyncCompressionEnabled(1)",
                           "m.network.setSyncCompressionEnabled(true, 1)", "m.network.setSyncCompressionEnabled()",
                           "m.network.startBatch(1, 2)", "m.network.endBatch()"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Eval(std::string("String(") + call + ")"), "undefined");
  }
  EXPECT_EQ(Eval("typeof m.network.tickCount"), "number");
  // No setter: an assignment changes nothing (the count itself moves on with
  // the clock, so only the assigned value is looked for).
  EXPECT_EQ(Eval("'use strict'; m.network.tickCount = 1e12; m.network.tickCount < 1e12"), "true");
}

// `config` is the file's text as JSON when the scripts ask for it, not the
// effective configuration.
TEST_F(ModulesTest, ConfigMirrorsTheFile) {
  Load("{\"maxplayers\": 50}");
  struct Case {
    const char* file;
    const char* config;
  };
  // The text has to be strict JSON: a trailing comma, a trailing comment or an empty file gives
  // {}. The top level need not be an object, so 42 and [1, 2] come through unchanged.
  const Case cases[] = {
      {"{\"maxplayers\": 50, \"extra\": [1, \"two\", null]}", "{\"maxplayers\":50,\"extra\":[1,\"two\",null]}"},
      {"{\"maxplayers\": 50,}", "{}"},
      {"{\"maxplayers\": 50} // note", "{}"},
      {"42", "42"},
      {"[1, 2]", "[1,2]"},
      {"", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir_.Write("conf.json", c.file);
    // Only the file and the module object are renewed here. config_ still holds the configuration
    // from Load, so the changing results must come from the file.
    Build();
    EXPECT_EQ(Eval("JSON.stringify(m.config)"), c.config);
  }
  std::filesystem::remove(dir_.Path() / "conf.json");
  Build();
  EXPECT_EQ(Eval("JSON.stringify(m.config)"), "{}");
}

// Native functions turn C++ failures into script errors the caller can catch.
TEST_F(ModulesTest, NativeFailuresBecomeScriptErrors) {
  // V8 takes a plain function pointer as callback, so this lambda must not capture. The exception
  // has to stop inside GuardNative, since C++ exceptions must not unwind through V8's frames.
  v8::Local<v8::Function> failing =
      v8::Function::New(context, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
        js::GuardNative(info.GetIsolate(), [] { throw std::runtime_error("disk on fire"); });
      }).ToLocalChecked();
  context->Global()->Set(context, js::NewString(isolate, "failing"), failing).Check();
  EXPECT_EQ(Eval("try { failing(); 'no' } catch (e) { (e instanceof Error) + ' ' + e.message }"),
            "true disk on fire");
}

}  // namespace

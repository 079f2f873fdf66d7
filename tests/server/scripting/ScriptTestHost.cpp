/*
 * Runs the test suite inside one live JavaScript runtime. The main function starts the runtime,
 * and its callback stores the isolate, platform and environment before the tests begin. Fixtures
 * then work in that isolate's current context, so globals set by one test stay there for later
 * ones. Run and Eval share Execute and differ in how they report a throw.
 */
#include "server/scripting/ScriptTestHost.h"

#include <node.h>
#include <uv.h>

#include <vector>

#include "server/scripting/Embedding.h"
#include "server/scripting/Runtime.h"
#include "server/scripting/SharedBuffer.h"

namespace zavo_test {

namespace {
node::MultiIsolatePlatform* g_platform = nullptr;
node::Environment* g_environment = nullptr;
}  // namespace

node::MultiIsolatePlatform* ScriptPlatform() { return g_platform; }
node::Environment* ScriptEnvironment() { return g_environment; }

// Members initialise in declaration order, which opens the handle scope before GetCurrentContext
// creates a handle in it.
ScriptTest::ScriptTest()
    : isolate(js::CurrentIsolate()), scope(isolate), context(isolate->GetCurrentContext()) {}

namespace {

// Compiles and runs `source` in `context`; empty with `caught` holding the exception when it throws.
v8::MaybeLocal<v8::Value> Execute(v8::Isolate* isolate, v8::Local<v8::Context> context, std::string_view source) {
  v8::Local<v8::String> code =
      v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
          .ToLocalChecked();
  v8::Local<v8::Script> script;
  // A syntax error gives an empty handle and leaves its exception to the caller's TryCatch, just
  // like a throw while running.
  if (!v8::Script::Compile(context, code).ToLocal(&script)) return {};
  return script->Run(context);
}

}  // namespace

v8::Local<v8::Value> ScriptTest::Run(std::string_view source) {
  v8::EscapableHandleScope inner(isolate);
  v8::TryCatch caught(isolate);
  v8::Local<v8::Value> value;
  if (!Execute(isolate, context, source).ToLocal(&value)) {
    ADD_FAILURE() << "script threw " << Text(caught.Exception()) << "\n" << source;
    return {};
  }
  return inner.Escape(value);
}

std::string ScriptTest::Eval(std::string_view source) {
  v8::HandleScope inner(isolate);
  v8::TryCatch caught(isolate);
  v8::Local<v8::Value> value;
  if (!Execute(isolate, context, source).ToLocal(&value)) return "threw " + Text(caught.Exception());
  return Text(value);
}

std::string ScriptTest::Text(v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return "<empty>";
  v8::TryCatch caught(isolate);
  v8::String::Utf8Value text(isolate, value);
  // A conversion that throws leaves a null pointer here, and the TryCatch above keeps its
  // exception from staying pending.
  return *text == nullptr ? "<unprintable>" : std::string(*text, static_cast<std::size_t>(text.length()));
}

void ScriptTest::TurnLoop() { uv_run(uv_default_loop(), UV_RUN_NOWAIT); }

bool ScriptTest::TurnLoopUntil(const std::function<bool()>& done) {
  while (!done()) {
    // Zero means no active work is left; the second check covers a last callback that made the
    // condition true.
    if (uv_run(uv_default_loop(), UV_RUN_ONCE) == 0 && !done()) return false;
  }
  return true;
}

}  // namespace zavo_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // An empty script as the runtime's main: nothing but the tests runs.
  const std::vector<std::string> args{argc > 0 ? argv[0] : "script-test", "--eval", ""};
  // Stays 1 if the callback never runs, so a runtime that does not start fails the test program.
  int result = 1;
  js::StartRuntime(args, [&](v8::Isolate* isolate, node::MultiIsolatePlatform* platform,
                             node::Environment* environment) {
    js::SetCurrentIsolate(isolate);
    zavo_test::g_platform = platform;
    zavo_test::g_environment = environment;
    result = RUN_ALL_TESTS();
    // Let go of script memory the tests handed to the server while the runtime is alive.
    qor::ScriptSharedBuffer::Get() = {};
  });
  return result;
}

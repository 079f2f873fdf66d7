#pragma once
// In-process script tests: the test binary's main starts one embedded
// JavaScript runtime and runs every test inside its callback, on the main
// thread with the isolate locked and the runtime's main context entered, as
// the server's own code runs. Link `zavo_script_test_host` as the test main
// (zavo_tests(... MAIN zavo_script_test_host)) and derive fixtures from
// ScriptTest.

#include <gtest/gtest.h>
#include <v8.h>

#include <functional>
#include <string>
#include <string_view>

namespace node {
class Environment;
class MultiIsolatePlatform;
}  // namespace node

namespace zavo_test {

// The runtime's task platform and main environment while the tests run.
node::MultiIsolatePlatform* ScriptPlatform();
node::Environment* ScriptEnvironment();

class ScriptTest : public ::testing::Test {
 protected:
  ScriptTest();

  // Compiles and runs `source` as a classic script in the main context and
  // returns its completion value; a thrown exception fails the test and gives
  // an empty handle.
  v8::Local<v8::Value> Run(std::string_view source);
  // The completion value as text, or "threw " followed by the exception's text.
  std::string Eval(std::string_view source);
  // The text of a value, as the engine converts it.
  std::string Text(v8::Local<v8::Value> value);
  // One pass of the event loop without waiting (what the server's tick does).
  void TurnLoop();
  // Turns the loop, waiting for its timers and I/O, until `done` holds; false
  // when the loop ran out of work first.
  bool TurnLoopUntil(const std::function<bool()>& done);

  v8::Isolate* isolate;
  v8::HandleScope scope;
  v8::Local<v8::Context> context;
};

}  // namespace zavo_test

// `__setupAB`: one ArrayBuffer becomes the memory the server shares with the
// bootstrap script; anything else leaves the installed buffer in place.

#include "server/scripting/SharedBuffer.h"

#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"

namespace {

// Calls `__setupAB` from JavaScript, then compares the pointer, length and bytes of the one
// ScriptSharedBuffer that `Get()` returns with what the script sees. The constructor publishes the
// function as a global, and both tests go through it. The buffer is shared state that would
// outlast a test, so it is emptied before and after each one.
class SharedBufferTest : public zavo_test::ScriptTest {
 protected:
  SharedBufferTest() {
    qor::ScriptSharedBuffer::Get() = {};
    v8::Local<v8::Function> setup = v8::Function::New(context, qor::SetupArrayBuffer).ToLocalChecked();
    context->Global()->Set(context, js::NewString(isolate, "__setupAB"), setup).Check();
  }
  ~SharedBufferTest() override { qor::ScriptSharedBuffer::Get() = {}; }
};

TEST_F(SharedBufferTest, AnArrayBufferIsSharedWithTheServer) {
  EXPECT_EQ(Eval("globalThis.ab = new ArrayBuffer(64); new Uint8Array(ab)[5] = 42; String(__setupAB(ab))"),
            "undefined");
  qor::ScriptSharedBuffer& shared = qor::ScriptSharedBuffer::Get();
  ASSERT_NE(shared.data, nullptr);
  EXPECT_EQ(shared.length, 64u);
  EXPECT_EQ(shared.data[5], 42);
  shared.data[6] = 7;
  EXPECT_EQ(Eval("new Uint8Array(ab)[6]"), "7");

  // The server's share keeps the memory alive after the script lets go.
  Run("ab = null;");
  // Asks V8 for a full garbage collection. With `ab` nulled, no script variable holds the buffer
  // any more, so byte 5 has to survive through the server's share.
  isolate->LowMemoryNotification();
  EXPECT_EQ(shared.data[5], 42);
}

TEST_F(SharedBufferTest, OnlyExactlyOneArrayBufferReplacesIt) {
  Run("globalThis.first = new ArrayBuffer(16); __setupAB(first);");
  // The buffers in the rejected calls are 8 bytes long, so a wrong install would change the length
  // of 16 as well as this pointer.
  std::uint8_t* const installed = qor::ScriptSharedBuffer::Get().data;
  for (const char* call : {"__setupAB()", "__setupAB(new SharedArrayBuffer(8))", "__setupAB(new Uint8Array(8))",
                           "__setupAB(new DataView(new ArrayBuffer(8)))", "__setupAB(new ArrayBuffer(8), 1)",
                           "__setupAB(new ArrayBuffer(8), new ArrayBuffer(8))", "__setupAB({ byteLength: 8 })"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Eval(std::string("String(") + call + ")"), "undefined");
    EXPECT_EQ(qor::ScriptSharedBuffer::Get().data, installed);
    EXPECT_EQ(qor::ScriptSharedBuffer::Get().length, 16u);
  }
  // The 9 is written after the install, so the server sees it only if the memory is shared and not
  // copied.
  Run("globalThis.second = new ArrayBuffer(32); __setupAB(second); new Uint8Array(second)[0] = 9;");
  EXPECT_EQ(qor::ScriptSharedBuffer::Get().length, 32u);
  EXPECT_EQ(qor::ScriptSharedBuffer::Get().data[0], 9);
  EXPECT_EQ(Eval("new Uint8Array(first)[0]"), "0");
}

}  // namespace

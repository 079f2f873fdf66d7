#pragma once
// The engine's types that the script host's headers name, declared without
// the engine's own large headers.

namespace v8 {
class Isolate;
class Message;
class Object;
class PromiseRejectMessage;
class TryCatch;
class Value;
template <class T>
class Local;
template <class T>
class FunctionCallbackInfo;
}  // namespace v8

#pragma once
// The one console report of a script error: "<where>:<line>: <text>" followed
// by the source line it was thrown in, or the text alone when nothing says
// where. No prefix or colour. When package code is on the error's stack,
// <where> is the first package frame's "packages/<name>/<file>" (not a line of
// the server's own scripts that the package called) and the stack follows,
// "    at <function> (<file>:<line>:<column>)" per frame, the server's own
// frames left out.

#include <string_view>

namespace v8 {
class Isolate;
class TryCatch;
class Value;
template <class T>
class Local;
template <class T>
class FunctionCallbackInfo;
}  // namespace v8

namespace js {

// Writes the report of the exception `caught` holds to standard output. Every
// part that cannot be turned into text is replaced by a placeholder, and no
// exception is left pending by the report itself.
void ReportException(v8::TryCatch& caught);

// The report of an error that no call of the server caught (a timer's
// exception, a promise rejection nobody handled), its text led by `label`.
void ReportUncaught(v8::Isolate* isolate, v8::Local<v8::Value> error, std::string_view label);

// The script global `__reportError(error, label)`: ReportUncaught for the
// entry module's process-wide error listeners.
void ReportScriptError(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace js

#pragma once
// The one console report of a script error: "<where>:<line>: <text>" followed
// by the source line it was thrown in, or the text alone when nothing says
// where. No prefix or colour. When package code is on the error's stack,
// <where> is the first package frame's "packages/<name>/<file>" (not a line of
// the server's own scripts that the package called) and the stack follows,
// "    at <function> (<file>:<line>:<column>)" per frame, the server's own
// frames left out.

#include <string_view>

#include "server/scripting/V8Declarations.h"

namespace js {

// Writes the report of the exception `caught` holds to standard output. Every
// part that cannot be turned into text is replaced by a placeholder, and no
// exception is left pending by the report itself.
void ReportException(v8::TryCatch& caught);

// The report of an error that no call of the server caught (a timer's
// exception, a promise rejection nobody handled), its text led by `label`.
// Where the error came from: its own stack (an Error's), else the engine's
// message of the throw kept by KeepUncaughtMessage, else the stack of `site`
// (an Error made where a promise was rejected, see KeepRejectionSite).
void ReportUncaught(v8::Isolate* isolate, v8::Local<v8::Value> error, std::string_view label,
                    v8::Local<v8::Value> site);

// The script global `__reportError(error, label[, site])`: ReportUncaught
// for the entry module's error listeners; `site` is an Error made where the
// failing work was queued, or the rejected promise that keeps one.
void ReportScriptError(const v8::FunctionCallbackInfo<v8::Value>& info);

// The engine's message listener for uncaught exceptions, added ahead of the
// runtime's: keeps the last one's message, which says where even a thrown
// value that is not an Error was thrown, for the report that follows.
void KeepUncaughtMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> error);

// The promise rejection callback: a promise rejected with no handler yet and
// with a value that carries no stack (not an Error) keeps an Error made at
// that moment, whose stack names the rejecting line; then the runtime's own
// callback runs.
void KeepRejectionSite(v8::PromiseRejectMessage message);

}  // namespace js

#pragma once
// Argument cells (client events, procedure calls and answers, local events)
// as script values. Nothing fails: a value without a script counterpart, or
// an entity that is gone or has no script object, becomes null.

#include <v8.h>

#include "zavo/Arguments.h"

namespace js {

// Writes the script value of cell i to values[start + i] and returns start
// plus the number of cells. `values` holds at least that many entries. The
// values belong to the caller's handle scope; main thread only.
int ConvertArguments(const zavo::args_t& args, v8::Local<v8::Value>* values, int start, v8::Isolate* isolate);

// The script value of one cell, by the same rules.
v8::Local<v8::Value> CellToScriptValue(v8::Isolate* isolate, const zavo::arg_t& cell);

// A new plain object {x, y, z}.
v8::Local<v8::Object> VectorToScript(v8::Isolate* isolate, float x, float y, float z);

}  // namespace js

#pragma once
// The bootstrap script: server-side JavaScript kept in bin/. bin/bt.js, when
// present, is the source: each load strips it (tabs and pairs of spaces go),
// stores it scrambled as bin/bt.dat and runs it; without it the stored
// bin/bt.dat runs. The script global `x` compiles and runs it.

#include <string>
#include <vector>

#include "server/scripting/V8Declarations.h"

namespace js {

// Walking the bytes: a space followed by a space drops both, a tab is dropped,
// everything else stays; the result ends before the first NUL byte.
std::string StripBootstrap(const std::string& source);

// Byte i combined by exclusive or with key byte i mod 3; the two directions
// are the same operation.
std::vector<char> ScrambleBootstrap(const std::string& text);
std::string UnscrambleBootstrap(const std::vector<char>& stored);

// The bootstrap text. With bin/bt.js readable it is stripped, stored in
// bin/bt.dat (through a temporary file; when that fails one error line is
// printed and the text is used from memory) and returned. Otherwise
// bin/bt.dat is read and unscrambled. When neither can be read, prints
// "ERROR: Can't load ..." and ends the process with status 1 after a pause.
std::string LoadBootstrap();

// Native of the script global `x`: loads the bootstrap text and compiles and
// runs it as a classic script (one byte per character, empty resource name).
// A syntax error or an exception of the script is reported and `x` returns.
void RunBootstrap(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace js

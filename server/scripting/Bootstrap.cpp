/*
 * Finds the bootstrap script's text, keeps a scrambled copy of it on disk and runs it in the
 * current context. RunBootstrap drives it all: LoadBootstrap prefers the source file, passing it
 * through StripBootstrap and ScrambleBootstrap into StoreScrambled, and falls back to the stored
 * copy, which UnscrambleBootstrap turns back. CompileAndRun gets the resulting text either way.
 * The paths are relative, so the working directory must hold bin.
 */
#include "server/scripting/Bootstrap.h"

#include <v8.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

#include "server/common/Console.h"
#include "server/common/ErrorPause.h"
#include "server/scripting/BootstrapKey.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ReportException.h"

namespace js {

namespace {

namespace fs = std::filesystem;

constexpr char kSourcePath[] = "bin/bt.js";
constexpr char kStoredPath[] = "bin/bt.dat";
constexpr char kTemporaryPath[] = "bin/bt.dat.tmp";

template <class Out, class In>
Out Xor(const In& input) {
  Out output(input.size(), '\0');
  // The key index starts over with each call, so input must be passed whole: byte 4 meets key byte
  // 1, but as the first byte of a separate call it would meet key byte 0.
  for (std::size_t i = 0; i < input.size(); ++i)
    output[i] = static_cast<char>(static_cast<unsigned char>(input[i]) ^ kBootstrapKey[i % kBootstrapKey.size()]);
  return output;
}

// The whole file, or nothing when it cannot be opened or read. At most the
// size the file system reported is read; a file that turns out shorter gives
// the bytes actually read.
std::optional<std::string> ReadWhole(const char* path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read sets the end and fail bits but not the bad bit, so it passes here and gcount
  // gives the true length.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Written whole under a temporary name and then renamed, so a failed write
// never leaves a cut bt.dat behind.
bool StoreScrambled(const std::vector<char>& bytes, std::string& reason) {
  {
    std::ofstream out(kTemporaryPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the check because a full disk may show only when buffered bytes go out; the
    // enclosing block then closes the file before the rename.
    out.flush();
    if (!out) {
      reason = "cannot write " + std::string(kTemporaryPath);
      std::remove(kTemporaryPath);
      return false;
    }
  }
  std::error_code error;
  fs::rename(kTemporaryPath, kStoredPath, error);
  if (error) {
    reason = error.message();
    std::remove(kTemporaryPath);
    return false;
  }
  return true;
}

[[noreturn]] void TerminateWithoutBootstrap() {
  std::cout << "ERROR: Can't load \"bin\\bt.dat\". Terminating in 10 seconds..." << std::endl;
  qor::PauseAfterError(std::chrono::seconds(10));
  std::exit(1);
}

void CompileAndRun(v8::Isolate* isolate, const std::string& text) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const std::size_t length = std::min(text.find('\0'), text.size());
  v8::Local<v8::String> code;
  if (!v8::String::NewFromOneByte(isolate, reinterpret_cast<const std::uint8_t*>(text.data()),
                                  v8::NewStringType::kNormal, static_cast<int>(length))
           .ToLocal(&code)) {
    ThrowError(isolate, "the bootstrap script is too large");
    return;
  }
  v8::ScriptOrigin origin(isolate, v8::String::Empty(isolate));
  v8::ScriptCompiler::Source source(code, origin);

  // Set up after the string is made, so the too-large error above is not caught here, while
  // compile and run errors are.
  v8::TryCatch caught(isolate);
  auto reportIfCaught = [&] {
    if (!caught.HasCaught()) return false;
    // A terminating isolate runs no script until this is cancelled, so it comes before the report.
    if (isolate->IsExecutionTerminating()) isolate->CancelTerminateExecution();
    ReportException(caught);
    return true;
  };
  v8::Local<v8::Script> script;
  if (!v8::ScriptCompiler::Compile(context, &source).ToLocal(&script)) {
    reportIfCaught();
    return;
  }
  v8::Local<v8::Value> ignored;
  if (!script->Run(context).ToLocal(&ignored)) reportIfCaught();
}

}  // namespace

std::string StripBootstrap(const std::string& source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    // Pairs are taken left to right: three spaces leave one, four leave none. Space, tab, space
    // leaves two, because each space is tested against its neighbour in the source, not in the
    // output.
    if (c == ' ' && i + 1 < source.size() && source[i + 1] == ' ') {
      ++i;
      continue;
    }
    if (c == '\t') continue;
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

std::vector<char> ScrambleBootstrap(const std::string& text) { return Xor<std::vector<char>>(text); }

std::string UnscrambleBootstrap(const std::vector<char>& stored) { return Xor<std::string>(stored); }

std::string LoadBootstrap() {
  if (std::optional<std::string> source = ReadWhole(kSourcePath)) {
    std::string text = StripBootstrap(*source);
    std::string reason;
    if (!StoreScrambled(ScrambleBootstrap(text), reason)) {
      std::cout << qor::ErrorPrefix() << "Can't store \"bin/bt.dat\" (" << reason
                << "); the bootstrap script runs from bin/bt.js." << std::endl;
    }
    return text;
  }
  std::optional<std::string> stored = ReadWhole(kStoredPath);
  // Does not return, so stored holds a value below.
  if (!stored) TerminateWithoutBootstrap();
  return UnscrambleBootstrap(std::vector<char>(stored->begin(), stored->end()));
}

void RunBootstrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  GuardNative(isolate, [&] { CompileAndRun(isolate, LoadBootstrap()); });
}

}  // namespace js

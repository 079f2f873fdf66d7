// Chat commands: the text before the first space names the command (exact,
// case-sensitive); its handlers get the player, the rest of the text and up
// to 20 words of it (only U+0020 separates words; two spaces in a row make an
// empty word, one space at the end none). Unknown commands become the
// "playerCommand" event with the whole text.

#include "server/common/NameHash.h"
#include "server/scripting/EventStore.h"
#include "server/scripting/Runtime.h"

namespace js {

namespace {

constexpr std::size_t kMaxWords = 20;

v8::Local<v8::Value> Utf16(v8::Isolate* isolate, std::u16string_view text) {
  v8::Local<v8::String> string;
  if (!v8::String::NewFromTwoByte(isolate, reinterpret_cast<const std::uint16_t*>(text.data()),
                                  v8::NewStringType::kNormal, static_cast<int>(text.size()))
           .ToLocal(&string))
    return v8::Null(isolate);
  return string;
}

}  // namespace

void EventStore::DispatchCommand(v8::Local<v8::Value> player, std::u16string_view text) {
  const std::size_t space = text.find(u' ');
  const std::size_t pos = space == std::u16string_view::npos ? text.size() : space;
  auto found = commands_.find(text.substr(0, pos));
  if (found == commands_.end() || found->second->empty()) {
    EmitPlayerCommand(player, text);
    return;
  }
  const FunctionList& handlers = *found->second;

  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  DispatchScope dispatch(isolate);
  v8::TryCatch caught(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();

  const std::u16string_view rest = pos < text.size() ? text.substr(pos + 1) : std::u16string_view();
  v8::Local<v8::Value> argv[2 + kMaxWords];
  argv[0] = player;
  int argc = 1;
  if (!rest.empty()) {
    argv[argc++] = Utf16(isolate, rest);
    std::size_t at = 0;
    for (std::size_t words = 0; at < rest.size() && words < kMaxWords; ++words) {
      std::size_t end = rest.find(u' ', at);
      if (end == std::u16string_view::npos) end = rest.size();
      argv[argc++] = Utf16(isolate, rest.substr(at, end - at));
      at = end + 1;  // the space that ended the word
    }
  }
  CallListeners(isolate, context, handlers, v8::Null(isolate), argc, argv, caught);
}

void EventStore::EmitPlayerCommand(v8::Local<v8::Value> player, std::u16string_view text) {
  RunPass(Kept<qor::NameHash("playerCommand")>(), CurrentIsolate(), player, text);
}

}  // namespace js

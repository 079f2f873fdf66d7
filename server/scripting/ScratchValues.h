#pragma once
// The argument array of one pass over script listeners, owned by that pass:
// no listener can overwrite it, however much it sends or however deep the
// dispatches nest. Small arrays live on the stack; larger ones use a buffer
// kept per nesting depth (grown once, up to 65,536 entries, then reused);
// beyond that the pass allocates its own. Main thread only.

#include <v8.h>

#include <cstddef>
#include <vector>

namespace js {

class ScratchValues {
 public:
  static constexpr std::size_t kOnStack = 16;
  static constexpr std::size_t kKeptEntries = 65536;

  // `count` empty entries.
  explicit ScratchValues(std::size_t count);
  ~ScratchValues();
  ScratchValues(const ScratchValues&) = delete;
  ScratchValues& operator=(const ScratchValues&) = delete;

  v8::Local<v8::Value>* data() { return data_; }
  v8::Local<v8::Value>& operator[](std::size_t i) { return data_[i]; }

 private:
  v8::Local<v8::Value> stack_[kOnStack];
  std::vector<v8::Local<v8::Value>> own_;  // above kKeptEntries only
  v8::Local<v8::Value>* data_;
  bool holdsDepth_ = false;
};

}  // namespace js

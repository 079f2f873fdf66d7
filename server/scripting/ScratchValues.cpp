#include "server/scripting/ScratchValues.h"

#include <memory>

namespace js {

namespace {

// One buffer per nesting depth of the passes that use one.
struct DepthBuffers {
  std::vector<std::unique_ptr<std::vector<v8::Local<v8::Value>>>> buffers;
  std::size_t depth = 0;
};

DepthBuffers& Buffers() {
  static DepthBuffers* buffers = new DepthBuffers();  // main thread; kept for the process
  return *buffers;
}

}  // namespace

ScratchValues::ScratchValues(std::size_t count) {
  if (count <= kOnStack) {
    data_ = stack_;
    return;
  }
  if (count > kKeptEntries) {
    own_.resize(count);
    data_ = own_.data();
    return;
  }
  DepthBuffers& kept = Buffers();
  if (kept.depth == kept.buffers.size()) kept.buffers.push_back(std::make_unique<std::vector<v8::Local<v8::Value>>>());
  std::vector<v8::Local<v8::Value>>& buffer = *kept.buffers[kept.depth];
  buffer.assign(count, v8::Local<v8::Value>());
  ++kept.depth;
  holdsDepth_ = true;
  data_ = buffer.data();
}

ScratchValues::~ScratchValues() {
  if (holdsDepth_) --Buffers().depth;
}

}  // namespace js

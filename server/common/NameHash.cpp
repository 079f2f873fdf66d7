/*
 * Computes XXH64 through libxxhash, in one call or piece by piece with a BytesHasher that owns its
 * library state.
 */
#include "server/common/NameHash.h"

#include <xxhash.h>

#include <new>

namespace qor {

std::uint64_t NameHashRt(std::string_view name) noexcept { return XXH64(name.data(), name.size(), 0); }

std::uint64_t HashBytes(const void* data, std::size_t size, std::uint64_t seed) noexcept {
  return XXH64(data, size, seed);
}

struct BytesHasher::State {
  XXH64_state_t* xxh;
};

BytesHasher::BytesHasher() : state_(new State{XXH64_createState()}) {
  // A constructor that throws gets no destructor call, so the State is deleted here.
  if (!state_->xxh) {
    delete state_;
    throw std::bad_alloc();
  }
  XXH64_reset(state_->xxh, 0);
}

BytesHasher::~BytesHasher() {
  XXH64_freeState(state_->xxh);
  delete state_;
}

void BytesHasher::Update(const void* data, std::size_t size) noexcept { XXH64_update(state_->xxh, data, size); }

// Leaves the state as it was, so Update may follow.
std::uint64_t BytesHasher::Digest() const noexcept { return XXH64_digest(state_->xxh); }

}  // namespace qor

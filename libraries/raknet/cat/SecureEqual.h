#pragma once

namespace cat {

// Compares the first `bytes` bytes of a and b in time that depends only on
// `bytes`, never on where (or whether) the inputs differ. Proofs, tags and keys
// quoted by a peer go through here so a timing probe learns nothing about them.
// A length of 0 compares equal; a negative length never does.
bool SecureEqual(const void* a, const void* b, int bytes);

}  // namespace cat

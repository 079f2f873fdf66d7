#pragma once
// Large client-event and procedure messages go out compressed with the
// shared zstd dictionary when that makes them shorter: the message id becomes
// the next one (35 -> 36, 114 -> 115, 116 -> 117) and the payload one zstd
// frame. With training switched on, the same messages feed the dictionary
// trainer. Main thread.

#include <cstddef>

#include "raknet/BitStream.h"

namespace qor {

// Messages shorter than this are never compressed nor sampled.
inline constexpr std::size_t kMinCompressedMessageBytes = 96;
// Every this many samples a new dictionary is trained and saved.
inline constexpr unsigned kSamplesPerTraining = 20;
inline constexpr std::size_t kTrainedDictionaryCapacity = 1 << 20;

// `stream` holds a finished message (header and payload, whole bytes) from
// bit `messageStart` to its end; a batch may hold other messages before it.
// When the compressed form is shorter, it replaces the message in place.
void CompressTriggerMessage(RakNet::BitStream& stream, RakNet::BitSize_t messageStart = 0);

// zstd's compression bound for `bytes`.
constexpr std::size_t CompressBound(std::size_t bytes) {
  return bytes + (bytes >> 8) + (bytes < 131072 ? (131072 - bytes) >> 11 : 0);
}

}  // namespace qor

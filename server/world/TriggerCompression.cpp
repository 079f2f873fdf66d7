#include "server/world/TriggerCompression.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "raknet/GameMessage.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/network/SendQueues.h"
#include "server/resources/TriggerDictionary.h"

namespace qor {

namespace {

const std::string& DictionaryPath() {
  static const std::string path = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr ? config->GetString(config->GetDocument(), config_key::kTriggerCompressionDictionary, "")
                             : std::string();
  }();
  return path;
}

void Sample(ZDM& dictionary, const std::uint8_t* payload, std::size_t size) {
  static unsigned samples = 0;
  dictionary.AddSample(payload, size);
  if (++samples % kSamplesPerTraining != 0) return;
  char line[64];
  std::snprintf(line, sizeof line, "%.2f", static_cast<double>(dictionary.SampleTotal()) / 1048576.0);
  std::cout << InfoPrefix() << "TCD: Saving compression dictionary (" << DictionaryPath()
            << "). Training samples size: " << line << " MB..." << std::endl;
  // Training takes seconds on a full sample set: it runs beside the main
  // loop on a snapshot. A save that finds the previous one still running is
  // skipped; the next one trains on everything collected by then.
  dictionary.TrainInBackground(DictionaryPath(), kTrainedDictionaryCapacity);
}

}  // namespace

void CompressTriggerMessage(RakNet::BitStream& stream, RakNet::BitSize_t messageStart) {
  const std::size_t bytes = (stream.GetNumberOfBitsUsed() - messageStart + 7) / 8;
  if (bytes < kMinCompressedMessageBytes) return;
  std::uint8_t* message = stream.GetData() + messageStart / 8;
  const std::uint8_t* payload = message + kGameMessageHeaderBytes;
  const std::size_t payloadBytes = bytes - kGameMessageHeaderBytes;

  ZDM& dictionary = GetTriggerCompressionDictionary();
  if (IsTriggerCompressionTrainingEnabled()) Sample(dictionary, payload, payloadBytes);
  if (!IsTriggerCompressionEnabled()) return;

  const std::size_t capacity = CompressBound(bytes);
  // The flush workers allocate from the same ring.
  std::uint8_t* compressed = AllocateSendBufferLocked(capacity);
  const std::uint16_t id = static_cast<std::uint16_t>(message[1] | message[2] << 8) + 1;
  compressed[0] = message[0];
  compressed[1] = static_cast<std::uint8_t>(id & 0xFF);
  compressed[2] = static_cast<std::uint8_t>(id >> 8);
  const std::uint64_t frame = dictionary.Compress(payload, payloadBytes, compressed + kGameMessageHeaderBytes,
                                                  capacity - kGameMessageHeaderBytes);
  if (frame == 0) return;
  const std::size_t total = frame + kGameMessageHeaderBytes;
  if (IsTriggerCompressionLogEnabled()) {
    char line[96];
    std::snprintf(line, sizeof line, "Trigger Compression: src: %u; cmp: %u; (%.3f%%)", static_cast<unsigned>(bytes),
                  static_cast<unsigned>(total), static_cast<double>(total) / static_cast<double>(bytes) * 100.0);
    std::cout << InfoPrefix() << line << std::endl;
  }
  if (total >= bytes) return;
  // Rewritten in place rather than attached beside the stream, so that a
  // message inside an open batch stays exactly where it was.
  stream.SetWriteOffset(messageStart);
  stream.WriteAlignedBytes(compressed, static_cast<unsigned>(total));
}

}  // namespace qor

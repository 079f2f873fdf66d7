#pragma once
// The zstd dictionary that shrinks large client-event and procedure messages.
// Every client downloads the same dictionary file with the client packages;
// the server compresses against it and, when the owner asks for it, collects
// samples of live traffic to train a better one for the next start.
//
// Main thread only, with one exception: TrainInBackground hands a snapshot of
// the samples to a thread of the object's own, which trains and writes the
// file while the main loop goes on. That thread touches nothing else of the
// object.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;
struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

class ZDM {
 public:
  // Training keeps at most this many samples and bytes; older samples make
  // room for newer ones, so a long-running server neither grows without end
  // nor trains on stale traffic.
  static constexpr std::size_t kMaxSamples = 16384;
  static constexpr std::uint64_t kMaxSampleBytes = 16ull << 20;

  // The samples a training run reads: shared, so a snapshot costs pointer
  // copies only.
  using Sample = std::shared_ptr<const std::vector<std::uint8_t>>;
  using SampleSet = std::vector<Sample>;

  ZDM();
  // With a non-empty path the dictionary is loaded; a path that does not load
  // is fatal (error line, exit status 0).
  explicit ZDM(const std::string& path);
  ~ZDM();
  ZDM(const ZDM&) = delete;
  ZDM& operator=(const ZDM&) = delete;

  // Prepares both dictionaries from the file, replacing earlier ones.
  bool Load(const std::string& path);
  bool HasDictionary() const { return compressionDictionary_ != nullptr; }

  // The compressed size, or 0 on any error (no dictionary, destination too
  // small).
  std::uint64_t Compress(const void* source, std::size_t size, void* destination, std::size_t capacity);
  // The library's result unchanged (an error code on failure).
  std::uint64_t Decompress(const void* source, std::size_t size, void* destination, std::size_t capacity);

  // Keeps a copy of the bytes as one more training sample (within the caps
  // above; a single sample larger than the byte cap is not kept).
  void AddSample(const void* bytes, std::size_t size);
  std::uint64_t SampleTotal() const { return sampleTotal_; }
  std::size_t SampleCount() const { return samples_.size(); }
  void ClearSamples();

  // Trains from every kept sample and writes the dictionary to `path`;
  // capacity 0 means sample total x 2 + 500. With `clear` the samples are
  // dropped afterwards, whatever the outcome. Blocks for the whole training.
  bool Train(const std::string& path, std::uint64_t capacity, bool clear);

  // The same training on a snapshot of the samples, on the object's own
  // thread. False (nothing started) when no sample is kept or a training is
  // still running.
  bool TrainInBackground(const std::string& path, std::uint64_t capacity);
  bool IsTraining() const { return training_.load(std::memory_order_acquire); }
  // Waits for a background training; returns its result (false when none
  // ran since the last wait).
  bool WaitForTraining();

  // Dictionary buffer size for a training: `capacity`, or twice the sample
  // bytes + 500 when it is 0.
  static std::uint64_t DictionaryCapacity(std::uint64_t capacity, std::uint64_t sampleTotal);
  // Trains over the samples and writes the result; prints the trainer's
  // error. Safe on any thread.
  static bool TrainAndWrite(const SampleSet& samples, const std::string& path, std::uint64_t capacity);

 private:
  void ReleaseDictionaries();

  ZSTD_CCtx_s* compressionContext_ = nullptr;
  ZSTD_DCtx_s* decompressionContext_ = nullptr;
  ZSTD_CDict_s* compressionDictionary_ = nullptr;
  ZSTD_DDict_s* decompressionDictionary_ = nullptr;
  std::uint64_t sampleTotal_ = 0;
  std::deque<Sample> samples_;

  std::thread trainer_;
  std::atomic<bool> training_{false};
  std::atomic<bool> trainingResult_{false};
};

// The process-wide dictionary, created on first use without a dictionary.
ZDM& GetTriggerCompressionDictionary();

// Reads the logging and training switches from the configuration, then loads
// the dictionary into `dictionary`; the enabled switch becomes the result.
bool LoadTriggerCompressionDictionary(ZDM& dictionary, const std::string& path);

bool IsTriggerCompressionEnabled();
bool IsTriggerCompressionLogEnabled();
bool IsTriggerCompressionTrainingEnabled();

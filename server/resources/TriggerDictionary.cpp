#include "server/resources/TriggerDictionary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zdict.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"

namespace {

void PrintError(const char* text) { std::cout << qor::ErrorPrefix() << "ZDM: " << text << std::endl; }

// Writes the whole buffer to a fresh owner-only file beside `path`, then
// renames it over `path`: the dictionary is never readable by other users,
// and a rescan never loads a half-written file.
bool WriteOwnerOnly(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());  // created with mode 0600
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t written = 0; ok && written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

std::atomic<bool> g_enabled{false};
std::atomic<bool> g_logging{false};
std::atomic<bool> g_training{false};

}  // namespace

ZDM::ZDM() : compressionContext_(ZSTD_createCCtx()), decompressionContext_(ZSTD_createDCtx()) {}

ZDM::ZDM(const std::string& path) : ZDM() {
  if (!path.empty() && !Load(path)) {
    PrintError("Unable to load dictionary!");
    std::exit(0);
  }
}

ZDM::~ZDM() {
  if (trainer_.joinable()) trainer_.join();
  ReleaseDictionaries();
  ZSTD_freeCCtx(compressionContext_);
  ZSTD_freeDCtx(decompressionContext_);
}

void ZDM::ReleaseDictionaries() {
  ZSTD_freeCDict(compressionDictionary_);
  ZSTD_freeDDict(decompressionDictionary_);
  compressionDictionary_ = nullptr;
  decompressionDictionary_ = nullptr;
}

bool ZDM::Load(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    PrintError("Dictionary file doesn't exist");
    return false;
  }
  if (std::filesystem::file_size(path, error) == 0 || error) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) return false;

  ReleaseDictionaries();
  compressionDictionary_ = ZSTD_createCDict(bytes.data(), bytes.size(), 0);
  decompressionDictionary_ = ZSTD_createDDict(bytes.data(), bytes.size());
  if (compressionDictionary_ == nullptr || decompressionDictionary_ == nullptr) {
    ReleaseDictionaries();
    PrintError("Unable to load dictionary");
    return false;
  }
  return true;
}

std::uint64_t ZDM::Compress(const void* source, std::size_t size, void* destination, std::size_t capacity) {
  if (compressionDictionary_ == nullptr || compressionContext_ == nullptr) return 0;
  const std::size_t result =
      ZSTD_compress_usingCDict(compressionContext_, destination, capacity, source, size, compressionDictionary_);
  return ZSTD_isError(result) ? 0 : result;
}

std::uint64_t ZDM::Decompress(const void* source, std::size_t size, void* destination, std::size_t capacity) {
  return ZSTD_decompress_usingDDict(decompressionContext_, destination, capacity, source, size,
                                    decompressionDictionary_);
}

void ZDM::AddSample(const void* bytes, std::size_t size) {
  if (size == 0 || size > kMaxSampleBytes) return;
  while (!samples_.empty() && (samples_.size() >= kMaxSamples || sampleTotal_ + size > kMaxSampleBytes)) {
    sampleTotal_ -= samples_.front()->size();
    samples_.pop_front();
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  samples_.push_back(std::make_shared<const std::vector<std::uint8_t>>(first, first + size));
  sampleTotal_ += size;
}

void ZDM::ClearSamples() {
  samples_.clear();
  sampleTotal_ = 0;
}

std::uint64_t ZDM::DictionaryCapacity(std::uint64_t capacity, std::uint64_t sampleTotal) {
  return capacity != 0 ? capacity : sampleTotal * 2 + 500;
}

bool ZDM::TrainAndWrite(const SampleSet& samples, const std::string& path, std::uint64_t capacity) {
  try {
    std::uint64_t total = 0;
    for (const Sample& sample : samples) total += sample->size();
    if (total == 0) return false;

    std::vector<std::uint8_t> joined;
    joined.reserve(total);
    std::vector<std::size_t> sizes;
    sizes.reserve(samples.size());
    for (const Sample& sample : samples) {
      joined.insert(joined.end(), sample->begin(), sample->end());
      sizes.push_back(sample->size());
    }

    std::vector<std::uint8_t> dictionary(DictionaryCapacity(capacity, total));
    const std::size_t result = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), joined.data(),
                                                     sizes.data(), static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(result)) {
      PrintError(ZDICT_getErrorName(result));
      return false;
    }
    return WriteOwnerOnly(path, dictionary.data(), result);
  } catch (const std::exception& exception) {
    PrintError(exception.what());
    return false;
  }
}

bool ZDM::Train(const std::string& path, std::uint64_t capacity, bool clear) {
  if (sampleTotal_ == 0) return false;
  const SampleSet snapshot(samples_.begin(), samples_.end());
  if (clear) ClearSamples();
  return TrainAndWrite(snapshot, path, capacity);
}

bool ZDM::TrainInBackground(const std::string& path, std::uint64_t capacity) {
  if (sampleTotal_ == 0 || IsTraining()) return false;
  if (trainer_.joinable()) trainer_.join();  // finished: it cleared the flag
  SampleSet snapshot(samples_.begin(), samples_.end());
  training_.store(true, std::memory_order_release);
  try {
    trainer_ = std::thread([this, snapshot = std::move(snapshot), path, capacity] {
      trainingResult_.store(TrainAndWrite(snapshot, path, capacity), std::memory_order_relaxed);
      training_.store(false, std::memory_order_release);
    });
  } catch (const std::exception& exception) {
    training_.store(false, std::memory_order_release);
    PrintError(exception.what());
    return false;
  }
  return true;
}

bool ZDM::WaitForTraining() {
  if (!trainer_.joinable()) return false;
  trainer_.join();
  return trainingResult_.exchange(false, std::memory_order_relaxed);
}

ZDM& GetTriggerCompressionDictionary() {
  static ZDM dictionary;
  return dictionary;
}

bool LoadTriggerCompressionDictionary(ZDM& dictionary, const std::string& path) {
  if (const qor::ServerConfig* config = qor::GetServerConfig()) {
    const Json::Value& document = config->GetDocument();
    g_logging = config->GetBool(document, qor::config_key::kTriggerCompressionLogging, false);
    g_training = config->GetBool(document, qor::config_key::kTriggerCompressionTraining, false);
  }
  const bool loaded = dictionary.Load(path);
  g_enabled = loaded;
  return loaded;
}

bool IsTriggerCompressionEnabled() { return g_enabled.load(std::memory_order_relaxed); }
bool IsTriggerCompressionLogEnabled() { return g_logging.load(std::memory_order_relaxed); }
bool IsTriggerCompressionTrainingEnabled() { return g_training.load(std::memory_order_relaxed); }

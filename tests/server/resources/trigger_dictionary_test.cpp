/*
 * Trains zstd dictionaries from generated event payloads, saves and loads them through ZDM, and
 * checks compression, file modes, sample limits and failure results. The usual path is
 * EventPayloads to AddSamples to Train, which writes a file in a scratch folder, and then Load in
 * a second ZDM, so that what is used comes from disk rather than from the trainer's memory.
 * Printed errors are compared through CaptureStdout. The last test works on process-wide switches
 * and the shared dictionary, so its steps depend on their order and on the state it starts from.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/ConfigKeyRegistry.h"
#include "server/ScratchDir.h"
#include "server/ServerConfig.h"
#include "server/resources/TriggerDictionary.h"

namespace {

// Standard output (the error lines) while alive.
class CaptureStdout {
 public:
  CaptureStdout() { testing::internal::CaptureStdout(); }
  // Ends the capture even when a failed ASSERT leaves the test early; gtest allows one stdout
  // capture at a time, so a later test could not start its own otherwise.
  ~CaptureStdout() { Text(); }
  // GetCapturedStdout also stops the capture and works once per capture, so the first call stores
  // the text and later calls return the copy. Output printed after the first call is not included.
  std::string Text() {
    if (!taken_) output_ = testing::internal::GetCapturedStdout();
    taken_ = true;
    return output_;
  }

 private:
  bool taken_ = false;
  std::string output_;
};

constexpr char kErrorPrefix[] = "\033[31m[ERROR] \033[0m";

// Payloads shaped like client-event arguments: repeated keys, varying values.
std::vector<std::string> EventPayloads(int count, unsigned seed) {
  // A fixed seed gives the same payloads on each run; a different seed gives different messages of
  // the same shape.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 99999);
  std::vector<std::string> payloads;
  for (int i = 0; i < count; ++i) {
    std::ostringstream text;
    // The remainders set how often values repeat: slots stay in 0 to 39 and item names in 17
    // variants, while ammo and two position values range up to 99999.
    text << "{\"event\":\"inventory:update\",\"slot\":" << value(random) % 40 << ",\"item\":{\"name\":\"weapon_"
         << value(random) % 17 << "\",\"ammo\":" << value(random) << ",\"durability\":" << value(random) % 100
         << "},\"owner\":\"player_" << value(random) % 300 << "\",\"position\":[" << value(random) << ","
         << value(random) << "," << value(random) % 200 << "]}";
    payloads.push_back(text.str());
  }
  return payloads;
}

void AddSamples(ZDM& dictionary, const std::vector<std::string>& payloads) {
  for (const std::string& payload : payloads) dictionary.AddSample(payload.data(), payload.size());
}

// Permission bits only: a regular file's 0100600 becomes 0600. A failed stat gives 0, so a missing
// file fails a comparison with 0600.
unsigned FileMode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(TriggerDictionaryTest, TrainedDictionaryRoundTripsAndShrinksMessages) {
  zavo_test::ScratchDir dir;
  const std::string path = dir.File("dict.bin");
  ZDM trainer;
  AddSamples(trainer, EventPayloads(2000, 1));
  ASSERT_TRUE(trainer.Train(path, 16 * 1024, false));
  EXPECT_EQ(trainer.SampleCount(), 2000u);  // kept for the next training
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_GT(std::filesystem::file_size(path), 0u);

  ZDM dictionary;
  ASSERT_TRUE(dictionary.Load(path));
  // Seed 99 differs from the training seed 1, so the dictionary is measured on newly generated
  // messages, not on its own samples.
  for (const std::string& payload : EventPayloads(20, 99)) {
    std::vector<char> compressed(ZSTD_compressBound(payload.size()));
    const std::uint64_t size = dictionary.Compress(payload.data(), payload.size(), compressed.data(), compressed.size());
    // Zero means failure and would pass the size check below, so the test stops here first.
    ASSERT_GT(size, 0u);
    EXPECT_LT(size, payload.size() / 2) << payload;
    std::string restored(payload.size(), '\0');
    EXPECT_EQ(dictionary.Decompress(compressed.data(), size, restored.data(), restored.size()), payload.size());
    EXPECT_EQ(restored, payload);
  }
}

TEST(TriggerDictionaryTest, RetrainingReplacesTheFileAndKeepsItOwnerOnly) {
  zavo_test::ScratchDir dir;
  const std::string path = dir.File("dict.bin");
  // Old content and a wider mode (0644) are set up first, so the checks after training show that
  // both were replaced.
  dir.Write("dict.bin", "old");
  ::chmod(path.c_str(), 0644);
  ZDM trainer;
  AddSamples(trainer, EventPayloads(1500, 2));
  ASSERT_TRUE(trainer.Train(path, 8 * 1024, false));
  EXPECT_NE(dir.Read("dict.bin"), "old");
  EXPECT_EQ(FileMode(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
            1);
}

TEST(TriggerDictionaryTest, BackgroundTrainingWritesTheSameKindOfFile) {
  zavo_test::ScratchDir dir;
  const std::string path = dir.File("dict.bin");
  ZDM trainer;
  EXPECT_FALSE(trainer.TrainInBackground(path, 8 * 1024));  // nothing to train on
  AddSamples(trainer, EventPayloads(1500, 3));
  ASSERT_TRUE(trainer.TrainInBackground(path, 8 * 1024));
  // The main thread may go on collecting while the snapshot trains.
  AddSamples(trainer, EventPayloads(10, 4));
  // The file is checked and loaded only after this wait, since training runs beside the test until
  // then.
  EXPECT_TRUE(trainer.WaitForTraining());
  EXPECT_FALSE(trainer.IsTraining());
  EXPECT_EQ(FileMode(path), 0600u);
  ZDM loaded;
  EXPECT_TRUE(loaded.Load(path));
}

TEST(TriggerDictionaryTest, TrainingWithoutSamplesWritesNothing) {
  zavo_test::ScratchDir dir;
  dir.Write("dict.bin", "existing");
  ZDM trainer;
  EXPECT_FALSE(trainer.Train(dir.File("dict.bin"), 0, false));
  EXPECT_EQ(dir.Read("dict.bin"), "existing");
}

TEST(TriggerDictionaryTest, TrainerErrorIsPrintedAndClearDropsTheSamples) {
  zavo_test::ScratchDir dir;
  ZDM trainer;
  trainer.AddSample("abc", 3);
  CaptureStdout capture;
  EXPECT_FALSE(trainer.Train(dir.File("dict.bin"), 0, true));
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(capture.Text().rfind(std::string(kErrorPrefix) + "ZDM: ", 0), 0u) << capture.Text();
  EXPECT_EQ(trainer.SampleCount(), 0u);
  EXPECT_EQ(trainer.SampleTotal(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("dict.bin")));
}

TEST(TriggerDictionaryTest, DictionaryCapacityDefaultsToTwiceTheSamplesPlus500) {
  // Capacity 0 selects the default, 2 * 1000 + 500 = 2500; a nonzero capacity is returned
  // unchanged.
  EXPECT_EQ(ZDM::DictionaryCapacity(0, 1000), 2500u);
  EXPECT_EQ(ZDM::DictionaryCapacity(1 << 20, 1000), 1u << 20);
}

TEST(TriggerDictionaryTest, KeptSamplesAreBoundedOldestFirst) {
  ZDM trainer;
  for (std::size_t i = 0; i < ZDM::kMaxSamples + 10; ++i) trainer.AddSample("sample", 6);
  EXPECT_EQ(trainer.SampleCount(), ZDM::kMaxSamples);
  EXPECT_EQ(trainer.SampleTotal(), ZDM::kMaxSamples * 6);

  trainer.ClearSamples();
  // Four quarter-size samples reach the byte limit exactly, so the fifth and sixth each push one
  // out and four remain.
  const std::vector<std::uint8_t> large(ZDM::kMaxSampleBytes / 4, 7);
  for (int i = 0; i < 6; ++i) trainer.AddSample(large.data(), large.size());
  EXPECT_EQ(trainer.SampleCount(), 4u);
  EXPECT_EQ(trainer.SampleTotal(), ZDM::kMaxSampleBytes);

  // One byte over the whole limit: the sample is refused and must not evict the four already kept.
  const std::vector<std::uint8_t> oversized(ZDM::kMaxSampleBytes + 1, 7);
  trainer.AddSample(oversized.data(), oversized.size());
  EXPECT_EQ(trainer.SampleCount(), 4u);
}

struct LoadCase {
  const char* name;
  const char* content;  // null: no file
  // Text expected after kErrorPrefix; an empty string means nothing at all may be printed, not
  // even the prefix.
  const char* expectedOutput;
};

TEST(TriggerDictionaryTest, LoadFailures) {
  const LoadCase cases[] = {
      {"missing", nullptr, "ZDM: Dictionary file doesn't exist\n"},
      {"empty", "", ""},
  };
  for (const LoadCase& c : cases) {
    zavo_test::ScratchDir dir;
    if (c.content != nullptr) dir.Write("dict.bin", c.content);
    ZDM dictionary;
    CaptureStdout capture;
    EXPECT_FALSE(dictionary.Load(dir.File("dict.bin"))) << c.name;
    const std::string expected = *c.expectedOutput ? std::string(kErrorPrefix) + c.expectedOutput : "";
    EXPECT_EQ(capture.Text(), expected) << c.name;
    EXPECT_FALSE(dictionary.HasDictionary()) << c.name;
  }
}

TEST(TriggerDictionaryTest, CompressionFailuresReturnZero) {
  const std::string payload(200, 'x');
  std::vector<char> out(512);
  ZDM none;
  EXPECT_EQ(none.Compress(payload.data(), payload.size(), out.data(), out.size()), 0u);

  zavo_test::ScratchDir dir;
  ZDM trainer;
  AddSamples(trainer, EventPayloads(1500, 5));
  ASSERT_TRUE(trainer.Train(dir.File("dict.bin"), 8 * 1024, false));
  ZDM loaded;
  ASSERT_TRUE(loaded.Load(dir.File("dict.bin")));
  // Same payload and dictionary as the next call; only the capacity differs, 4 against 512, so the
  // zero comes from the destination size.
  EXPECT_EQ(loaded.Compress(payload.data(), payload.size(), out.data(), 4), 0u);  // destination too small
  EXPECT_GT(loaded.Compress(payload.data(), payload.size(), out.data(), out.size()), 0u);
}

TEST(TriggerDictionaryTest, SwitchesFollowTheConfigurationAndTheLoad) {
  setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", R"({"trigger-compression-logging": true, "trigger-compression-training": true})");
  // Writing conf.json changes nothing yet. The switches must still be off, so no earlier test in
  // this process may have turned them on.
  EXPECT_FALSE(IsTriggerCompressionEnabled());
  EXPECT_FALSE(IsTriggerCompressionLogEnabled());
  EXPECT_FALSE(IsTriggerCompressionTrainingEnabled());

  qor::ConfigKeyRegistry registry;
  CaptureStdout capture;
  qor::ServerConfig config(dir.File("conf.json"), registry);
  // A failed load leaves compression off, while logging and training follow the configuration
  // regardless.
  EXPECT_FALSE(LoadTriggerCompressionDictionary(GetTriggerCompressionDictionary(), dir.File("missing.bin")));
  EXPECT_FALSE(IsTriggerCompressionEnabled());
  EXPECT_TRUE(IsTriggerCompressionLogEnabled());
  EXPECT_TRUE(IsTriggerCompressionTrainingEnabled());

  ZDM trainer;
  AddSamples(trainer, EventPayloads(1500, 6));
  ASSERT_TRUE(trainer.Train(dir.File("dict.bin"), 8 * 1024, false));
  // Loads into the same shared dictionary that failed above, showing that a failure does not block
  // a later success.
  EXPECT_TRUE(LoadTriggerCompressionDictionary(GetTriggerCompressionDictionary(), dir.File("dict.bin")));
  EXPECT_TRUE(IsTriggerCompressionEnabled());
}

}  // namespace

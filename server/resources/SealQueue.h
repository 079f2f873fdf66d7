#pragma once
// Seals the large files of published sets one after another on a thread of
// its own, so a scan only encodes and the files are served at once: until
// its turn a file goes out by copy, from then on by sendfile, and its bytes
// read the same throughout (SentBytes::Seal). The thread starts with the
// first work and sleeps while there is none.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/resources/SentBytes.h"

namespace server {

class SealQueue {
 public:
  SealQueue() = default;
  ~SealQueue() { Stop(); }
  SealQueue(const SealQueue&) = delete;
  SealQueue& operator=(const SealQueue&) = delete;

  // Seals each of `bytes` in turn into a file in `folder` (see Seal), after
  // what was added before. Any thread.
  void Add(std::vector<std::shared_ptr<const SentBytes>> bytes, const std::filesystem::path& folder);
  // Returns once everything added so far is sealed or could not be.
  void Wait();
  // Ends the thread once the file it is sealing is done; what is still
  // waiting stays as it is (sent by copy). A later Add starts it again.
  void Stop();

 private:
  struct Work {
    std::shared_ptr<const SentBytes> bytes;
    std::filesystem::path folder;
  };
  void Run();

  std::mutex lock_;
  std::condition_variable wake_;  // work arrived, or Stop
  std::condition_variable done_;  // the queue ran empty
  std::deque<Work> queue_;
  bool busy_ = false;  // a file is being sealed
  std::thread thread_;
};

}  // namespace server

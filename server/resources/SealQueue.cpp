#include "server/resources/SealQueue.h"

#include <utility>

namespace server {

void SealQueue::Add(std::vector<std::shared_ptr<const SentBytes>> bytes, const std::filesystem::path& folder) {
  if (bytes.empty()) return;
  std::lock_guard locked(lock_);
  for (auto& one : bytes) queue_.push_back({std::move(one), folder});
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void SealQueue::Wait() {
  std::unique_lock locked(lock_);
  done_.wait(locked, [&] { return (queue_.empty() || !thread_.joinable()) && !busy_; });
}

void SealQueue::Stop() {
  std::thread ending;
  {
    std::lock_guard locked(lock_);
    queue_.clear();
    ending = std::move(thread_);
  }
  wake_.notify_all();
  if (ending.joinable()) ending.join();
  done_.notify_all();
}

void SealQueue::Run() {
  std::unique_lock locked(lock_);
  // Stop takes the thread away: this one then ends, even when a new one has
  // started since.
  const auto stopped = [&] { return thread_.get_id() != std::this_thread::get_id(); };
  for (;;) {
    wake_.wait(locked, [&] { return stopped() || !queue_.empty(); });
    if (stopped()) return;
    Work work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    locked.unlock();
    work.bytes->Seal(work.folder);
    work.bytes.reset();  // a file no set serves any more goes here, not under the lock
    locked.lock();
    busy_ = false;
    if (queue_.empty()) done_.notify_all();
  }
}

}  // namespace server

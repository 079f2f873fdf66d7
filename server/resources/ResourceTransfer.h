#pragma once
// The client-package server: the one object that turns the client packages
// folder into the set of files joining clients download, and serves it.
//
// A scan builds a whole served set (the encoded files, the file list with its
// HTTP head and hash, the totals) aside and publishes it in one step; a
// published set never changes, so any thread may read the current one (the
// download workers, the network's connection-accepted and resources-updated
// messages, the master list) while the next scan runs. Scans themselves are
// serialised by one lock, since C# code may ask for a rescan from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace server {

class ResourceTransfer {
 public:
  // One served file: its bytes as sent and what the file list says of it.
  struct resourceInfo_t {
    std::string name;  // relative to the packages folder, forward slashes; or a published name
    std::string head;  // HTTP head sent before the bytes
    std::shared_ptr<const std::vector<std::uint8_t>> data;  // the bytes as sent, sentSize long
    std::uint64_t size = 0;      // unencoded bytes
    std::uint64_t sentSize = 0;  // bytes as sent
    std::uint64_t fileHash = 0;  // XXH64 of the unencoded bytes
    std::uint64_t sentHash = 0;  // XXH64 of the bytes as sent
    std::uint64_t fileNumber = 0;  // names the file's cache entry; not its list position
    std::int64_t lastWrite = 0;    // source file's last-write time (rescan reuse)
    bool raw = false;        // sent neither compressed nor encrypted
    bool generated = false;  // no file of its own in the packages folder
  };

  // One published scan result. Entry n of `resources` is list record n and
  // what "/file/n" returns.
  struct ServedSet {
    std::vector<std::shared_ptr<const resourceInfo_t>> resources;
    std::vector<std::uint8_t> listBody;
    std::string listHead;
    std::uint64_t listHash = ~0ull;
    std::uint64_t totalSize = 0;
    std::uint64_t totalSentSize = 0;
  };

  // The single instance, created on first use and never destroyed.
  static ResourceTransfer* GetInstance();

  ResourceTransfer(const ResourceTransfer&) = delete;
  ResourceTransfer& operator=(const ResourceTransfer&) = delete;

  // The start-up scan of `folder` (relative paths against the working
  // directory). A failure that leaves no set to serve prints its line and
  // ends the process with status 1.
  void Scan(const std::string& folder);
  // Scans the folder of the last scan again; with `notify` every player is then
  // sent the new list hash. A failure prints its line and the old set stays.
  void Rescan(bool notify);
  // Starts the download service over the current set.
  void Start();

  // The download service answers only addresses allowed here (while its
  // allow-list is switched on): the network adds a client at its connection
  // request and removes it at disconnection. Any thread.
  void AllowRequester(std::string_view address);
  void DisallowRequester(std::string_view address);
  bool IsRequesterAllowed(std::string_view address) const;

  // The current served set; never null. Any thread.
  std::shared_ptr<const ServedSet> GetServedSet() const { return served_.load(std::memory_order_acquire); }
  // XXH64 of the current list body; all bits set until the first scan.
  std::uint64_t GetListHash() const { return GetServedSet()->listHash; }
  // Sums of the unencoded and the sent sizes of the current set.
  std::uint64_t GetTotalSize() const { return GetServedSet()->totalSize; }
  std::uint64_t GetTotalSentSize() const { return GetServedSet()->totalSentSize; }
  // Absolute path of the folder of the last scan.
  std::string GetPackagesPath() const;

 private:
  ResourceTransfer();

  void Publish(std::shared_ptr<const ServedSet> set) { served_.store(std::move(set), std::memory_order_release); }

  std::atomic<std::shared_ptr<const ServedSet>> served_;

  std::mutex scanLock_;  // one scan at a time
  mutable std::mutex pathLock_;
  std::string packagesPath_;

  mutable std::mutex requesterLock_;
  std::unordered_set<std::uint64_t> allowedRequesters_;  // XXH64 of the address text
};

}  // namespace server

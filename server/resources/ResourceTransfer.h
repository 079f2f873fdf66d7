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

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/network/SpinLock.h"
#include "server/resources/DiskFile.h"
#include "server/resources/FastbootCache.h"
#include "server/resources/HttpServer.h"
#include "server/resources/SealQueue.h"
#include "server/resources/SentBytes.h"


namespace server {

class ResourceTransfer {
 public:
  // One served file: its bytes as sent and what the file list says of it.
  struct resourceInfo_t {
    std::string name;  // relative to the packages folder, forward slashes; or a published name
    std::string head;  // HTTP head sent before the bytes
    std::shared_ptr<const SentBytes> data;  // the bytes as sent, sentSize long
    std::shared_ptr<const DiskFile> stream;  // or the file they are read from at each download
    std::uint64_t size = 0;        // unencoded bytes
    std::uint64_t sentSize = 0;    // bytes as sent
    std::uint64_t fileHash = 0;    // XXH64 of the unencoded bytes
    std::uint64_t sentHash = 0;    // XXH64 of the bytes as sent
    std::uint64_t fileNumber = 0;  // names the file's cache entry; not its list position
    std::filesystem::file_time_type lastWrite{};  // source file's, for rescan reuse
    bool raw = false;        // sent neither compressed nor encrypted
    bool generated = false;  // no file of its own in the packages folder
  };
  using Resource = std::shared_ptr<const resourceInfo_t>;

  // One published scan result. Entry n of `resources` is list record n and
  // what "/file/n" returns.
  struct ServedSet {
    std::vector<Resource> resources;
    std::vector<std::uint8_t> listBody;
    std::string listHead;
    std::uint64_t listHash = ~0ull;
    std::uint64_t totalSize = 0;
    std::uint64_t totalSentSize = 0;
    // Set when the list is the saved one: every file request is sent to
    // this download host.
    std::string savedListHost;
  };

  using FileKey = std::array<std::uint8_t, 16>;

  // Names of the files a scan publishes besides the folder's own.
  static constexpr char kBundleName[] = "server.rui";
  static constexpr char kDictionaryName[] = "dict_d97069cfcc7771e849e1546348984bde.bin";
  // Files above this size that DISABLE_ENCRYPTION_LIST names are served raw.
  static constexpr std::uint64_t kRawThreshold = 25165824;
  // The static snapshot for a download host, and the saved list a server
  // with a download host serves instead of scanning (both in the working
  // directory).
  static constexpr char kSnapshotFolder[] = "fastdl_snapshot";
  static constexpr char kSavedListName[] = "fastdl_list2";

  // The single instance, created on first use and never destroyed.
  static ResourceTransfer* GetInstance();

  ResourceTransfer(const ResourceTransfer&) = delete;
  ResourceTransfer& operator=(const ResourceTransfer&) = delete;

  // The start-up scan of `folder` (relative paths against the working
  // directory). A failure that leaves no set to serve prints its line, pauses
  // and ends the process with status 1.
  void Scan(const std::string& folder);
  // Scans the folder of the last scan again; with `notify` every player is then
  // sent the new list hash. A failure prints its line and the old set stays;
  // the result says whether a new set was published.
  bool Rescan(bool notify);
  // Starts the download service: the HTTP server on port + 1 (and, when
  // switched on, the secondary one on port - 1), answering from whatever set
  // is published at each request. A server that cannot listen ends the
  // process with status 1. Later calls start nothing new.
  void Start();
  // Stops the download service and waits for its threads to end, so what
  // they use (the config, the served files) may go once this returns.
  void Stop();
  // A published set's large files move into files of their own in the
  // background (sent by copy until then, by sendfile after); this returns
  // once those of every set published so far have.
  void WaitForSealing();

  // One joining player's handshake blob, served at "/hnds/<slot>".
  struct HandshakeData {
    struct Free {
      void operator()(std::uint8_t* bytes) const noexcept;
    };
    std::string head;
    std::unique_ptr<std::uint8_t, Free> data;
    std::uint32_t size = 0;
  };
  static constexpr unsigned kHandshakeSlots = 256;
  // Takes over `buffer` (allocated with malloc) as the blob of `slot`; a
  // request sending the previous blob finishes with it. Any thread.
  void SetHandshake(std::uint8_t slot, std::uint8_t* buffer, std::uint32_t size);
  // Empties `slot` once nobody will ask for its blob again; a request
  // sending it finishes with it. Any thread.
  void ClearHandshake(std::uint8_t slot);
  // The blob of `slot` (null when none was stored), kept alive by the
  // returned pointer. Any thread.
  std::shared_ptr<const HandshakeData> GetHandshake(std::uint8_t slot) const;

  // The pieces of `text` between `separator`s, as written: no trimming, empty
  // pieces inside kept, none after a trailing separator or for an empty text.
  static std::vector<std::string> SplitList(std::string_view text, char separator);
  // Open connections one address may hold on a download server
  // ("http-connections-per-address"); more are closed at once, so no address
  // can occupy the service.
  static constexpr int kDefaultConnectionsPerAddress = 16;
  // The servers' settings: the main one on port + 1 with keep-alive, the
  // secondary one on port - 1 closing after each answer.
  static HttpServer::Settings MainServerOptions(std::string_view bind, std::uint16_t port, int threads,
                                                int connectionsPerAddress = kDefaultConnectionsPerAddress);
  static HttpServer::Settings SecondaryServerOptions(std::string_view bind, std::uint16_t port,
                                                     int connectionsPerAddress = kDefaultConnectionsPerAddress);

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

  // --- Encoding of one served file (ServedFileEncoding.cpp) ---

  // "HTTP/1.1 200 OK" head for a body of `sentSize` bytes.
  static std::string OkHead(std::uint64_t sentSize);
  // First 16 bytes of SHA-1(name + D + D), D the file hash in decimal.
  static FileKey DeriveFileKey(std::string_view name, std::uint64_t fileHash);
  // AES-128-CTR (zero initial counter) over one range, keystream from `offset`.
  static void EncryptChunk(const std::uint8_t* source, std::uint8_t* destination, std::size_t length,
                           const FileKey& key, std::uint64_t offset);
  // The same over a whole buffer (in place when the ranges are one), in
  // 16 MiB chunks that run in parallel from 32 MiB on; the bytes equal one
  // counter-mode pass. Returns the XXH64 of the encrypted bytes.
  static std::uint64_t EncryptInChunks(const std::uint8_t* source, std::uint8_t* destination, std::size_t length,
                                       const FileKey& key);
  // Makes a served file from its unencoded bytes: raw, or zstd at `level`,
  // zero-padded to 16 and encrypted under DeriveFileKey. Null (with its line
  // printed) when the file cannot be compressed. zstd writes into `scratch`
  // (grown when too small), which a caller encoding many files keeps across
  // them so its pages are made once; without one a buffer of its own is used.
  static std::shared_ptr<resourceInfo_t> EncodeFile(std::string name, SentBytes bytes, std::uint64_t fileNumber,
                                                    bool raw, bool generated, int level, SentBytes* scratch = nullptr);

  // --- Files served from disk and the start-up cache (FastbootCache.cpp) ---

  // XXH64 of the first `count` bytes of `stream`; all bits set without one.
  // The locked form holds the file read lock while it reads.
  static std::uint64_t HashFile(const DiskFile* stream, std::uint64_t count);
  static std::uint64_t HashFileLocked(const DiskFile* stream, std::uint64_t count);
  // Writes the bytes `file` sends into a new file at `target` (replacing it),
  // from its sealed in-memory file or its disk file where it has one (no
  // page of the mapping is touched); throws std::runtime_error naming the
  // file when that fails.
  static void CopySentBytes(const resourceInfo_t& file, const std::filesystem::path& target);
  // A raw file served from `stream` at each download.
  static std::shared_ptr<resourceInfo_t> AddDiskResource(std::string name, std::shared_ptr<const DiskFile> stream,
                                                         std::uint64_t size, std::uint64_t fileNumber);
  // A file from its cache file with the sizes and hashes `record` gives:
  // served from the open cache file when `streaming`, else read into memory.
  // Null when the cache file is short or cannot be read.
  static std::shared_ptr<resourceInfo_t> LoadFromFastbootCache(std::string name,
                                                               std::shared_ptr<const DiskFile> cacheFile,
                                                               const FastbootCacheRecord& record, bool raw,
                                                               std::uint64_t fileNumber, bool streaming);
  // Content hashes of source files found while checking cache entries, by
  // path key; the writer reuses them.
  using ContentHashes = std::unordered_map<std::uint64_t, std::uint64_t>;
  struct CacheCheck {
    std::filesystem::path source;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t fileNumber = 0;
    bool raw = false;
    bool hashValidation = false;
    bool streaming = false;
  };
  // The file from its cache entry when the entry still matches the source
  // (renamed to the current file number); else null, and an outdated cache
  // file is deleted.
  static std::shared_ptr<resourceInfo_t> UseFastbootCache(const FastbootCacheRecord& record, const CacheCheck& check,
                                   ContentHashes& hashes);
  // Writes every served file not yet cached and the index, and deletes what
  // the index no longer names. Throws what keeps it from finishing.
  static void WriteFastbootCache(const std::filesystem::path& packages, const ServedSet& set,
                                 const ContentHashes& hashes, bool hashValidation, bool streaming);

  // --- The download host (FastDlSnapshot.cpp) ---

  // "301 Moved Permanently" to `host` + "/file/" + number, with no body.
  static std::string RedirectHead(std::string_view host, std::uint64_t number);
  // Writes fastdl_snapshot/: list2 and file/<n> for list position n, as hard
  // links to the cache files when `linkToCache`. Throws what keeps it from
  // finishing.
  static void WriteFastDlSnapshot(const std::filesystem::path& packages, const ServedSet& set, bool linkToCache);
  // The saved list as a set to serve, when a download host is set and the
  // file is there; else null.
  static std::shared_ptr<ServedSet> LoadFastDlList(std::string_view host);

  // --- The file list (FileList.cpp) ---

  // Model hash of `text`; ".listcache" gives the list's magic.
  static std::uint32_t ListMagic(std::string_view text);
  // The 16 key bytes under RSAES-OAEP (SHA-1) with the list's public key:
  // 128 bytes.
  static std::vector<std::uint8_t> EncryptListKey(const FileKey& key);
  // Fills listBody, listHead and listHash of `set` from its resources, with the
  // download host and the second header text (each empty or shorter than
  // 65,536 bytes).
  static void BuildList(ServedSet& set, std::string_view host, std::string_view secondText);

  // --- The package bundle (PackageBundle.cpp) ---

  // Packs the files (in the given order) of the folder `package2` into one
  // bundle; nothing when no file is given or any of them cannot be read whole.
  static std::optional<std::vector<std::uint8_t>> BuildPackageBundle(
      const std::filesystem::path& package2, const std::vector<std::filesystem::path>& files);

  // Every read of a whole source file into memory holds this lock, so at most
  // one such read runs at a time.
  static std::mutex& FileReadLock();
  // Prints "[WARNING] <path><message>", the per-file warning of the scan.
  static void PrintFileWarning(std::string_view path, std::string_view message);

 private:
  ResourceTransfer();

  // One scan into a new set; throws what ends the scan (the caller decides
  // whether that ends the process).
  // At start-up, a cache or snapshot that cannot be written ends the scan
  // with StopAtStart (its line printed); in a rescan the set is served
  // without it.
  std::shared_ptr<const ServedSet> BuildServedSet(const std::string& folder, bool startup);
  // Serves `set` from now on and queues its large files for sealing.
  void Publish(std::shared_ptr<const ServedSet> set);

  std::atomic<std::shared_ptr<const ServedSet>> served_;
  SealQueue sealQueue_;

  // Download service (DownloadService.cpp).
  std::unique_ptr<HttpServer> StartServer(const HttpServer::Settings& settings);
  void Answer(const HttpRequest& request, HttpReply& reply);
  void AllowConfiguredRequesters();
  void PrintWeight();
  std::mutex startLock_;
  std::unique_ptr<HttpServer> httpServer_;
  std::unique_ptr<HttpServer> secondaryHttpServer_;
  mutable std::array<SpinLock, kHandshakeSlots> handshakeLocks_;
  std::array<std::shared_ptr<const HandshakeData>, kHandshakeSlots> handshakes_;

  std::mutex scanLock_;  // one scan at a time
  int compressionLevel_ = 1;  // kept when the setting cannot be read; under scanLock_
  mutable std::mutex pathLock_;
  std::string packagesPath_;

  mutable std::mutex requesterLock_;
  std::unordered_set<std::uint64_t> allowedRequesters_;  // XXH64 of the address text
};

}  // namespace server

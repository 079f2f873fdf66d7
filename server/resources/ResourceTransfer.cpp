#include "server/resources/ResourceTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/common/ErrorPause.h"
#include "server/common/NameHash.h"
#include "server/resources/ResourcesUpdated.h"
#include "server/resources/TriggerDictionary.h"
#include "server/resources/VdxEncryptor.h"

namespace fs = std::filesystem;

namespace server {

namespace {

constexpr std::uint32_t kServedRaw = 1;
constexpr std::uint32_t kIgnored = 2;

// What one scan knows of a file before it is read, by path key: the control
// files' switches and the start-up cache's record.
struct PathEntry {
  std::uint32_t flags = 0;
  std::optional<FastbootCacheRecord> cached;
};
using PathTable = std::unordered_map<std::uint64_t, PathEntry>;

// Switches read at the first scan of the process and kept.
struct OnceSwitches {
  bool diskStreaming = false;
  bool fastbootCache = false;
  bool hashValidation = false;
};

// Ends a start-up scan after its line has been printed.
struct StopAtStart {};

// The lines of a control file, each cut at its first carriage return.
std::vector<std::string> ReadControlLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t cr = line.find('\r'); cr != std::string::npos) line.erase(cr);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Gives `flag` to the file a control line names, or to every non-empty file
// below the directory it names; `mark` says whether a file counts.
void MarkEntry(const fs::path& folder, const std::string& line, const std::function<void(const fs::path&)>& mark) {
  fs::path entry = line;
  if (entry.is_relative()) entry = folder / entry;
  if (!fs::exists(entry)) return;
  if (!fs::is_directory(entry)) {
    mark(entry);
    return;
  }
  for (const auto& item : fs::recursive_directory_iterator(entry)) {
    if (item.is_directory()) continue;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(item.path(), error);
    if (error || size == 0) continue;
    mark(item.path());
  }
}

void ReadIgnoreList(const fs::path& folder, PathTable& table) {
  const fs::path list = folder / "IGNORE_LIST";
  if (!fs::exists(list)) return;
  table[PathKey(list)].flags |= kIgnored;
  std::size_t count = 0;
  try {
    for (const std::string& line : ReadControlLines(list)) {
      // A blank line would name the folder itself and hide every file.
      if (line.empty()) continue;
      MarkEntry(folder, line, [&](const fs::path& file) {
        std::uint32_t& flags = table[PathKey(file)].flags;
        if (!(flags & kIgnored)) ++count;
        flags |= kIgnored;
      });
    }
  } catch (const std::exception& e) {
    std::cout << qor::ErrorPrefix() << "IGNORE_LIST: " << e.what() << '\n';
    return;
  }
  if (count) std::cout << qor::InfoPrefix() << "IGNORE_LIST: " << count << " files indexed.\n";
}

void ReadDisableEncryptionList(const fs::path& folder, PathTable& table) {
  const fs::path list = folder / "DISABLE_ENCRYPTION_LIST";
  if (!fs::exists(list)) return;
  table[PathKey(list)].flags |= kIgnored;
  std::size_t count = 0;
  try {
    for (const std::string& line : ReadControlLines(list)) {
      if (line.find("game_resources") == std::string::npos) {
        std::cout << qor::ErrorPrefix() << "DISABLE_ENCRYPTION_LIST: \"" << line << "\" has not been indexed!\n";
        continue;
      }
      MarkEntry(folder, line, [&](const fs::path& file) {
        std::uint32_t& flags = table[PathKey(file)].flags;
        if (flags & (kIgnored | kServedRaw)) return;
        flags |= kServedRaw;
        ++count;
      });
    }
  } catch (const std::exception& e) {
    std::cout << qor::ErrorPrefix() << "DISABLE_ENCRYPTION_LIST: " << e.what() << '\n';
    return;
  }
  if (count) std::cout << qor::InfoPrefix() << "DISABLE_ENCRYPTION_LIST: " << count << " files indexed.\n";
}

// Puts the records of cache.data into the path table; returns the first file
// number of this scan, one past the highest cached one.
std::uint64_t ReadFastbootCache(PathTable& table) {
  if (!fs::exists(kFastbootFolder)) {
    fs::create_directories(kFastbootFolder);
    return 0;
  }
  std::ifstream in(kFastbootIndex, std::ios::binary);
  if (!in) return 0;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::uint64_t next = 0;
  for (const FastbootCacheRecord& record : ParseFastbootIndex(bytes)) {
    table[record.pathKey].cached = record;
    next = std::max(next, record.fileNumber + 1);
  }
  return next;
}

struct WalkedFile {
  fs::path path;
  std::uint64_t size;
  bool regular;  // anything else (a dangling link, a pipe) is never opened
};

std::vector<WalkedFile> WalkFolder(const fs::path& folder) {
  std::vector<WalkedFile> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    std::error_code error;
    if (item.is_directory(error)) continue;
    const bool regular = item.is_regular_file(error);
    const std::uintmax_t size = regular ? fs::file_size(item.path(), error) : 0;
    if (regular && (error || size == 0)) continue;
    files.push_back({item.path(), size, regular});
  }
  std::sort(files.begin(), files.end(), [](const WalkedFile& a, const WalkedFile& b) { return a.path < b.path; });
  return files;
}

// What the packager reports while the files pass it, printed after the list.
struct ScanReport {
  std::uint64_t warningThreshold = 2097152;
  bool poolStats = false;
  qor::mods::SizeWarnings warnings;
  qor::mods::PoolCounts poolCounts;
};

void PrintSizeWarnings(qor::mods::SizeWarnings& warnings) {
  if (warnings.empty()) return;
  std::sort(warnings.begin(), warnings.end());
  for (const auto& [path, size] : warnings)
    std::cout << qor::InfoPrefix() << "Warning: \"" << path << "\" resource file will take " << (size + 1023) / 1024
              << " KB of game memory when loaded.\n";
  std::cout << qor::InfoPrefix() << "Configure \"min-resource-size-warning\" to silence resource size warnings.\n";
  warnings.clear();
}

void PrintPoolStats(const qor::mods::PoolCounts& counts) {
  static constexpr std::pair<const char*, const char*> kStores[] = {
      {".ymap", "MapDataStore"}, {".ytyp", "MapTypesStore"}, {".gfx", "ScaleformStore"}, {".ycd", "AnimStore"},
      {".ydr", "DrawableStore"}, {".ydd", "DwdStore"},       {".ytd", "TxdStore"},        {".yft", "FragmentStore"},
      {".ymt", "MetaDataStore"}, {".meta", "?"},             {".yld", "ClothStore"},      {".ynv", "NavMeshes"},
      {".ybn", "StaticBounds"}};
  std::cout << '\n'
            << qor::InfoPrefix()
            << "Calculating estimated gameconfig usage... (\"enable-game-resource-pool-stats\" is on)\n";
  for (const auto& [extension, store] : kStores) {
    const auto found = counts.find(std::hash<std::string_view>{}(extension));
    if (found == counts.end() || found->second == 0) continue;
    std::cout << qor::InfoPrefix() << store << " (" << (extension + 1) << ") pool" << ": " << qor::HighlightColor()
              << found->second << qor::ResetColor() << " resources found\n";
  }
  std::cout << '\n';
}

// The tables live only while a scan runs, whatever way it ends.
struct TablesRelease {
  ~TablesRelease() { qor::mods::VdxEncryptor::UnloadTables(); }
};

}  // namespace

ResourceTransfer* ResourceTransfer::GetInstance() {
  static ResourceTransfer* instance = new ResourceTransfer();
  return instance;
}

ResourceTransfer::ResourceTransfer() : served_(std::make_shared<const ServedSet>()) {}

void ResourceTransfer::Publish(std::shared_ptr<const ServedSet> set) {
  // Sealed after the set is served: a scan only encodes.
  std::vector<std::shared_ptr<const SentBytes>> large;
  for (const Resource& file : set->resources)
    if (file->data && file->data->size() >= SentBytes::kSealFrom && !file->data->file()) large.push_back(file->data);
  served_.store(std::move(set), std::memory_order_release);
  // Unlinked files in the working folder, where the start-up cache lives too:
  // page-cache pages are made faster than an in-memory file's, go to sockets
  // cheaper (large folios), and the kernel may drop them once written back.
  // Their disk space is freed when the files are no longer served.
  std::error_code error;
  sealQueue_.Add(std::move(large), std::filesystem::current_path(error));
}

void ResourceTransfer::WaitForSealing() { sealQueue_.Wait(); }

void ResourceTransfer::Scan(const std::string& folder) {
  std::lock_guard scanning(scanLock_);
  try {
    Publish(BuildServedSet(folder, true));
    return;
  } catch (const StopAtStart&) {
    std::exit(1);
  } catch (const qor::mods::StreamedArchiveTooLarge& e) {
    std::cout << e.what() << '\n' << std::flush;
    std::exit(1);
  } catch (const qor::mods::TablesMissing& e) {
    std::cout << e.what() << '\n' << std::flush;
  } catch (const std::exception& e) {
    std::cout << qor::ErrorPrefix() << "Resource Transfer: unable to scan the client packages: " << e.what() << '\n'
              << std::flush;
  }
  qor::EndAfterError(std::chrono::seconds(10));
}

bool ResourceTransfer::Rescan(bool notify) {
  {
    std::lock_guard scanning(scanLock_);
    try {
      Publish(BuildServedSet(GetPackagesPath(), false));
    } catch (const qor::mods::StreamedArchiveTooLarge& e) {
      std::cout << e.what() << '\n' << std::flush;
      return false;
    } catch (const qor::mods::TablesMissing& e) {
      std::cout << e.what() << '\n' << std::flush;
      return false;
    } catch (const std::exception& e) {
      std::cout << qor::ErrorPrefix() << "Resource Transfer: unable to scan the client packages: " << e.what()
                << '\n'
                << std::flush;
      return false;
    }
  }
  // The servers keep running over the new set; what a start would add and
  // print for it is done here.
  bool serving;
  {
    std::lock_guard starting(startLock_);
    serving = httpServer_ != nullptr;
  }
  if (serving) {
    AllowConfiguredRequesters();
    PrintWeight();
  }
  if (notify) qor::SendResourcesUpdated();
  return true;
}

std::shared_ptr<const ResourceTransfer::ServedSet> ResourceTransfer::BuildServedSet(const std::string& folderText,
                                                                                    bool startup) {
  TablesRelease releaseTables;
  const qor::ServerConfig* config = qor::GetServerConfig();
  static const Json::Value kNoDocument;
  const Json::Value& document = config ? config->GetDocument() : kNoDocument;
  auto setting = [&](auto key, auto fallback) {
    if constexpr (std::is_same_v<decltype(fallback), bool>) return config ? config->GetBool(document, key, fallback) : fallback;
    else if constexpr (std::is_same_v<decltype(fallback), int>) return config ? config->GetInt(document, key, fallback) : fallback;
    else return config ? config->GetString(document, key, fallback) : std::string(fallback);
  };
  static const OnceSwitches once{setting(qor::config_key::kEnableResourceDiskStreaming, false),
                                 setting(qor::config_key::kEnableResourceFastbootCache, false),
                                 setting(qor::config_key::kEnableFastbootHashValidation, false)};
  const std::string host = config ? config->GetFastDlHost() : std::string();

  fs::path folder = fs::absolute(folderText).lexically_normal();
  // "client_packages/" names the same folder; names are cut after its path.
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  {
    std::lock_guard path(pathLock_);
    packagesPath_ = folder.string();
  }

  // With a download host, a saved list is served as it is: nothing is scanned.
  if (auto saved = LoadFastDlList(host)) {
    std::cout << qor::InfoPrefix() << "Serving the saved list " << kSavedListName << " ("
              << saved->listBody.size() << " bytes); files are downloaded from " << host << ".\n"
              << std::flush;
    return saved;
  }

  // Game resources of the current set are kept for reuse by name.
  const std::shared_ptr<const ServedSet> previous = GetServedSet();
  const bool firstScan = previous->resources.empty();
  std::unordered_map<std::uint64_t, Resource> retained;
  for (const Resource& file : previous->resources)
    if (file->name.starts_with("game_resources/")) retained[qor::NameHashRt(file->name)] = file;

  if (!fs::exists(folder)) fs::create_directory(folder);
  fs::remove(folder / ".listcache");

  try {
    compressionLevel_ = std::clamp(setting(qor::config_key::kResourcesCompressionLevel, 1), -9, 22);
  } catch (const std::exception&) {
    // A setting of the wrong type keeps the level of the last scan.
  }
  const int level = compressionLevel_;

  PathTable table;
  ReadIgnoreList(folder, table);
  std::uint64_t nextNumber = 0;
  if (once.fastbootCache) {
    try {
      nextNumber = ReadFastbootCache(table);
    } catch (const std::exception& e) {
      std::cout << qor::ErrorPrefix() << "resources-fastcache: " << e.what() << '\n';
    }
  }
  ReadDisableEncryptionList(folder, table);
  ContentHashes contentHashes;

  ScanReport report;
  report.warningThreshold =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(setting(qor::config_key::kMinResourceSizeWarning, 2097152)));
  report.poolStats = setting(qor::config_key::kEnableGameResourcePoolStats, false);

  const std::size_t prefix = folder.string().size() + 1;
  const fs::path package2 = folder / "package2";
  const std::string package2Text = package2.string();

  // Where zstd writes, kept across the files of this scan.
  SentBytes scratch;
  auto processFile = [&](const WalkedFile& file, std::uint64_t number, const PathEntry* entry) -> Resource {
    const bool raw = entry && (entry->flags & kServedRaw) && file.size > kRawThreshold;
    const std::string pathText = file.path.string();
    std::string name = pathText.substr(prefix);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::error_code error;
    const fs::file_time_type lastWrite = fs::last_write_time(file.path, error);

    if (!firstScan) {
      // A game resource of unchanged size and time is served as it was.
      const auto found = retained.find(qor::NameHashRt(name));
      if (found != retained.end() && found->second->size == file.size && found->second->lastWrite == lastWrite) {
        auto reused = std::make_shared<resourceInfo_t>(*found->second);
        reused->fileNumber = number;
        return reused;
      }
    }

    if (once.fastbootCache && entry && entry->cached && file.regular) {
      const CacheCheck check{file.path, name, file.size, number, raw, once.hashValidation, once.diskStreaming};
      if (auto cached = UseFastbootCache(*entry->cached, check, contentHashes)) {
        cached->lastWrite = lastWrite;
        return cached;
      }
    }

    if (once.diskStreaming && raw) {
      // Served from the operator's file, which is only ever read.
      const std::shared_ptr<DiskFile> disk = file.regular ? DiskFile::Open(file.path) : nullptr;
      if (!disk) {
        PrintFileWarning(pathText, " was ignored (unable to read).");
        return nullptr;
      }
      qor::mods::ProcessGameFile(disk.get(), nullptr, file.size, pathText, report.warningThreshold, report.warnings,
                                 report.poolStats ? &report.poolCounts : nullptr);
      auto info = AddDiskResource(std::move(name), disk, file.size, number);
      info->lastWrite = lastWrite;
      return info;
    }

    std::ifstream in;
    if (file.regular) in.open(file.path, std::ios::binary);
    if (!in.is_open()) {
      PrintFileWarning(pathText, " was ignored (unable to read).");
      return nullptr;
    }
    // Read into a buffer that is neither zero-filled first nor made of small
    // pages: both cost more than the encoding for a file of tens of megabytes.
    SentBytes bytes = file.size <= std::numeric_limits<std::size_t>::max()
                          ? SentBytes::Uninitialized(static_cast<std::size_t>(file.size))
                          : SentBytes();
    if (!bytes.data()) {
      PrintFileWarning(pathText, " was ignored (file is too big).");
      return nullptr;
    }
    {
      std::lock_guard reading(FileReadLock());
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(file.size));
      if (static_cast<std::uint64_t>(in.gcount()) != file.size) {
        PrintFileWarning(pathText, " was ignored (unable to read).");
        return nullptr;
      }
    }
    in.close();
    qor::mods::ProcessGameFile(nullptr, bytes.data(), file.size, pathText, report.warningThreshold, report.warnings,
                               report.poolStats ? &report.poolCounts : nullptr);
    auto info = EncodeFile(std::move(name), std::move(bytes), number, raw, false, level, &scratch);
    if (info) info->lastWrite = lastWrite;
    return info;
  };

  auto set = std::make_shared<ServedSet>();
  std::vector<fs::path> bundled;
  for (const WalkedFile& file : WalkFolder(folder)) {
    const PathEntry* entry = nullptr;
    if (!table.empty()) {
      if (const auto found = table.find(PathKey(file.path)); found != table.end()) entry = &found->second;
      if (entry && (entry->flags & kIgnored)) continue;
    }
    if (file.path.string().find(package2Text) != std::string::npos) {
      bundled.push_back(file.path);
      continue;
    }
    if (Resource info = processFile(file, nextNumber++, entry)) set->resources.push_back(std::move(info));
  }

  if (fs::is_directory(package2)) {
    if (auto bundle = BuildPackageBundle(package2, bundled))
      if (auto info =
              EncodeFile(kBundleName, SentBytes(std::move(*bundle)), nextNumber++, false, true, level, &scratch))
        set->resources.push_back(std::move(info));
  }

  const std::string dictionary = setting(qor::config_key::kTriggerCompressionDictionary, "");
  if (!dictionary.empty()) {
    if (LoadTriggerCompressionDictionary(GetTriggerCompressionDictionary(), dictionary)) {
      std::ifstream in(dictionary, std::ios::binary);
      if (in) {
        std::vector<std::uint8_t> bytes;
        {
          std::lock_guard reading(FileReadLock());
          bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Marked generated: it has no file of its own in the packages folder,
        // so it is never cached and the snapshot holds a copy of it.
        if (auto info =
                EncodeFile(kDictionaryName, SentBytes(std::move(bytes)), nextNumber++, false, true, level, &scratch))
          set->resources.push_back(std::move(info));
      }
    } else {
      std::error_code error;
      if (!fs::is_regular_file(dictionary, error) || fs::file_size(dictionary, error) == 0 || error)
        std::cout << qor::ErrorPrefix()
                  << "Unable to load trigger compression dictionary: specified file doesn't exist or it's empty!\n";
    }
  }

  for (const Resource& file : set->resources) {
    set->totalSize += file->size;
    set->totalSentSize += file->sentSize;
  }
  BuildList(*set, config ? config->GetFastDlHost() : std::string(), config ? config->GetFileListText() : std::string());
  std::ofstream(folder / ".listcache", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(set->listBody.data()), static_cast<std::streamsize>(set->listBody.size()));

  // The cache, then the snapshot (linked into the cache when both are on).
  // At start a failure ends the process; a rescan serves the set without it.
  const bool snapshot = setting(qor::config_key::kCreateFastDlSnapshot, false);
  const auto write = [&](const char* what, auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      std::cout << qor::ErrorPrefix() << "Unable to generate " << what << " (" << e.what() << "). Terminating...\n"
                << std::flush;
      if (startup) throw StopAtStart{};
    }
  };
  if (once.fastbootCache)
    write("fastboot cache",
          [&] { WriteFastbootCache(folder, *set, contentHashes, once.hashValidation, once.diskStreaming); });
  if (snapshot) write("FastDL snapshot", [&] { WriteFastDlSnapshot(folder, *set, once.fastbootCache); });

  // Files go to the download host; the list and totals keep the real sizes.
  if (!host.empty() && setting(qor::config_key::kEnableFastDlRedirect, true)) {
    for (std::size_t p = 0; p < set->resources.size(); ++p) {
      auto redirected = std::make_shared<resourceInfo_t>(*set->resources[p]);
      redirected->head = RedirectHead(host, p);
      redirected->size = redirected->sentSize = 0;
      redirected->data.reset();
      set->resources[p] = std::move(redirected);
    }
  }

  PrintSizeWarnings(report.warnings);
  if (report.poolStats && !report.poolCounts.empty()) PrintPoolStats(report.poolCounts);
  std::cout << std::flush;
  return set;
}

std::string ResourceTransfer::GetPackagesPath() const {
  std::lock_guard path(pathLock_);
  return packagesPath_;
}

void ResourceTransfer::AllowRequester(std::string_view address) {
  const std::uint64_t key = qor::NameHashRt(address);
  std::lock_guard lock(requesterLock_);
  allowedRequesters_.insert(key);
}

void ResourceTransfer::DisallowRequester(std::string_view address) {
  const std::uint64_t key = qor::NameHashRt(address);
  std::lock_guard lock(requesterLock_);
  allowedRequesters_.erase(key);
}

bool ResourceTransfer::IsRequesterAllowed(std::string_view address) const {
  const std::uint64_t key = qor::NameHashRt(address);
  std::lock_guard lock(requesterLock_);
  return allowedRequesters_.contains(key);
}

}  // namespace server

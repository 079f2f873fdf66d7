// What a package scan reads at start-up besides the packages themselves:
// resources_fastcache/ (the index cache.data and the cache files it names),
// the saved list fastdl_list2 (with a download host), and an older
// fastdl_snapshot/ the scan replaces. The input lays these out in a server
// directory around a fixed client packages folder (PackageCacheInput.h), then
// the server's own scan runs over it with the start-up cache, its hash
// validation and the snapshot switched on.
//
// The scan runs as a rescan: a start-up scan that cannot write its cache ends
// the process by design, which is an outcome here, not a failure. Most inputs
// take the direct way (PackageCacheInput.h): the index parsed, each package
// file's record checked and its cache file read, the cache and the snapshot
// written over what was found, the saved list loaded. Whatever the files
// hold, every file found must answer with exactly the bytes its head
// announces.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <span>
#include <string>

#include "FuzzInput.h"
#include "PackageCacheInput.h"
#include "ScratchFolder.h"
#include "SyntheticTables.h"
#include "server/ServerConfig.h"
#include "server/resources/FastbootCache.h"
#include "server/resources/ResourceTransfer.h"

namespace fs = std::filesystem;
using namespace fuzz::package_cache;
using server::ResourceTransfer;

namespace {

const fs::path& Folder() { return fuzz::ScratchFolder("package_cache"); }

void Write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `step` with the server directory as the working directory: the
// fuzzer names its corpus folders relative to the one it started in.
template <typename Step>
void InFolder(Step&& step) {
  const fs::path started = fs::current_path();
  fs::current_path(Folder());
  step();
  fs::current_path(started);
}

std::unique_ptr<qor::ServerConfig> g_config;
bool g_configHasHost = false;

void UseConfig(bool withHost) {
  if (g_config && g_configHasHost == withHost) return;
  g_config.reset();
  g_config = std::make_unique<qor::ServerConfig>(withHost ? "conf-host.json" : "conf.json");
  g_configHasHost = withHost;
}

std::uint64_t Get64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void Put64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// cache.data as the input gives it, with package file numbers in the path
// key fields replaced by the files' real keys.
std::vector<std::uint8_t> IndexBytes(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  for (std::size_t at = 4; at + server::kFastbootRecordBytes <= bytes.size(); at += server::kFastbootRecordBytes) {
    const std::uint64_t key = Get64(bytes.data() + at);
    if (key < std::size(kPackageFiles))
      Put64(bytes.data() + at, server::PathKey(fs::path("client_packages") / kPackageFiles[key]));
  }
  return bytes;
}

std::vector<std::uint8_t> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void CheckFile(const ResourceTransfer::resourceInfo_t& file) {
  if (file.head != ResourceTransfer::OkHead(file.sentSize) && file.sentSize != 0) std::abort();
  if (file.data && file.data->size() < file.sentSize) std::abort();
  if (file.stream && file.stream->Size() < file.sentSize) std::abort();
}

// What the scan does with the cache, one reader or writer at a time.
void UseCacheDirectly(std::uint8_t mode) {
  const bool hashValidation = mode & kHashValidation;
  const bool streaming = mode & kStreaming;
  const fs::path packages = fs::absolute("client_packages");
  std::unordered_map<std::uint64_t, server::FastbootCacheRecord> byKey;
  std::uint64_t number = 0;
  for (const server::FastbootCacheRecord& record : server::ParseFastbootIndex(ReadWhole(server::kFastbootIndex))) {
    byKey[record.pathKey] = record;
    number = std::max(number, record.fileNumber + 1);
  }
  ResourceTransfer::ServedSet set;
  ResourceTransfer::ContentHashes hashes;
  for (const char* name : kPackageFiles) {
    const fs::path source = packages / name;
    const auto found = byKey.find(server::PathKey(source));
    if (found == byKey.end()) continue;
    const ResourceTransfer::CacheCheck check{source, name, fs::file_size(source), number++, false, hashValidation,
                                             streaming};
    if (auto file = ResourceTransfer::UseFastbootCache(found->second, check, hashes)) {
      CheckFile(*file);
      set.resources.push_back(std::move(file));
    }
  }
  ResourceTransfer::BuildList(set, "", "");
  try {
    ResourceTransfer::WriteFastbootCache(packages, set, hashes, hashValidation, streaming);
  } catch (const std::exception&) {
  }
  try {
    ResourceTransfer::WriteFastDlSnapshot(packages, set, mode & kLinkSnapshot);
  } catch (const std::exception&) {
  }
  if (const auto saved = ResourceTransfer::LoadFastDlList("http://dl.example"))
    if (saved->listHead != ResourceTransfer::OkHead(saved->listBody.size())) std::abort();
}

void Reset() {
  std::error_code error;
  for (const char* name : {server::kFastbootFolder, ResourceTransfer::kSnapshotFolder,
                           ResourceTransfer::kSavedListName})
    fs::remove_all(name, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No pause after a start-up error, and none of the scan's console lines.
  setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  InFolder([] {
    fs::create_directories("bin");
    if (!zavo_tools::WriteSyntheticTables("bin/enc.dat")) std::abort();
    WritePackages(".");
    const std::string common =
        R"("enable-nodejs": false, "enable-resource-fastboot-cache": true, "enable-fastboot-hash-validation": true,
           "create-fastdl-snapshot": true)";
    std::ofstream("conf.json") << "{" << common << "}";
    std::ofstream("conf-host.json") << "{" << common << R"(, "fastdl-host": "http://dl.example"})";
    UseConfig(false);
    // The first scan of the process; every input is then scanned again.
    ResourceTransfer::GetInstance()->Scan("client_packages");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint8_t mode = in.Byte();
  const auto savedList = in.Block();
  const auto index = in.Block();

  InFolder([&] {
    Reset();
    std::error_code error;
    if (flags & kSavedListFolder)
      fs::create_directories(ResourceTransfer::kSavedListName, error);
    else if (flags & kSavedList)
      Write(ResourceTransfer::kSavedListName, savedList);
    if (flags & kSnapshotFile) {
      Write(ResourceTransfer::kSnapshotFolder, savedList);
    } else if (flags & kSnapshotLeftovers) {
      fs::create_directories(fs::path(ResourceTransfer::kSnapshotFolder) / "file" / "7", error);
      Write(fs::path(ResourceTransfer::kSnapshotFolder) / "list2", savedList);
      Write(fs::path(ResourceTransfer::kSnapshotFolder) / "file" / "0", savedList);
    }

    if (flags & kCacheFolderIsFile) {
      Write(server::kFastbootFolder, index);
    } else if (!(flags & kNoCacheFolder)) {
      fs::create_directories(server::kFastbootFolder, error);
      const std::vector<std::uint8_t> indexBytes = IndexBytes(index);
      if (flags & kIndexFolder)
        fs::create_directories(server::kFastbootIndex, error);
      else
        Write(server::kFastbootIndex, indexBytes);
      const std::vector<server::FastbootCacheRecord> records = server::ParseFastbootIndex(indexBytes);

      for (int entries = 0; !in.Empty() && entries < 16; ++entries) {
        const std::uint8_t kind = in.Byte();
        const std::uint8_t which = in.Byte();
        const auto bytes = in.Block();
        fs::path name;
        if ((kind & 3) == kStrayFile) {
          name = fs::path(server::kFastbootFolder) / kStrayNames[which % std::size(kStrayNames)];
          fs::create_directories(name.parent_path(), error);
        } else if (!records.empty()) {
          const server::FastbootCacheRecord& r = records[which % records.size()];
          const std::uint64_t number = (kind & 3) == kRenamedFile ? r.fileNumber + 1 + (kind >> 2) : r.fileNumber;
          name = server::FastbootCacheFileName(r.pathKey, r.size, r.sentSize, r.sentHash, number);
        } else {
          continue;
        }
        if ((kind & 3) == kRecordFolder)
          fs::create_directories(name, error);
        else
          Write(name, bytes);
      }
    }

    if ((mode & kWholeScan) != kWholeScan) {
      UseCacheDirectly(mode);
      return;
    }
    UseConfig(flags & kWithHost);
    ResourceTransfer* transfer = ResourceTransfer::GetInstance();
    if (!transfer->Rescan(false)) return;

    // Every published file must send the bytes its head announces.
    const auto set = transfer->GetServedSet();
    if (set->listHead != ResourceTransfer::OkHead(set->listBody.size())) std::abort();
    for (const ResourceTransfer::Resource& file : set->resources) {
      CheckFile(*file);
      if (!file->data && !file->stream && file->sentSize != 0) std::abort();
    }
  });
  return 0;
}

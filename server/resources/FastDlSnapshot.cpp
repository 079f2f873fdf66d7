// Handing the downloads to an external download host: the static snapshot of
// the list and every served file, and the saved list the server serves in
// place of a scan, sending every file request to the host.

#include <fstream>
#include <iostream>

#include "server/common/Console.h"
#include "server/common/NameHash.h"
#include "server/resources/DiskFile.h"
#include "server/resources/FastbootCache.h"
#include "server/resources/ResourceTransfer.h"

namespace fs = std::filesystem;

namespace server {

std::string ResourceTransfer::RedirectHead(std::string_view host, std::uint64_t number) {
  // With a length, a keep-alive client goes on at once instead of waiting
  // for the connection to close.
  return "HTTP/1.1 301 Moved Permanently\r\nConnection: keep-alive\r\nLocation: " + std::string(host) + "/file/" +
         std::to_string(number) + "\r\nContent-Length: 0\r\n\r\n";
}

void ResourceTransfer::WriteFastDlSnapshot(const fs::path& packages, const ServedSet& set, bool linkToCache) {
  const fs::path folder = kSnapshotFolder;
  fs::remove_all(folder);
  fs::create_directories(folder / "file");
  // From the list in memory: a list cache that could not be written never
  // leaves a stale list beside fresh files.
  WriteWholeFile(folder / "list2", set.listBody);
  for (std::size_t n = 0; n < set.resources.size(); ++n) {
    const resourceInfo_t& file = *set.resources[n];
    const fs::path target = folder / "file" / std::to_string(n);
    if (linkToCache && !file.generated) {
      fs::create_hard_link(
          FastbootCacheFileName(PathKey(packages / file.name), file.size, file.sentSize, file.sentHash,
                                file.fileNumber),
          target);
    } else if (file.data || file.stream) {
      CopySentBytes(file, target);
    }
  }
}

std::shared_ptr<ResourceTransfer::ServedSet> ResourceTransfer::LoadFastDlList(std::string_view host) {
  if (host.empty()) return nullptr;
  std::error_code error;
  if (!fs::is_regular_file(kSavedListName, error)) return nullptr;
  const std::shared_ptr<DiskFile> file = DiskFile::Open(kSavedListName);
  if (!file) return nullptr;
  auto set = std::make_shared<ServedSet>();
  try {
    set->listBody.resize(file->Size());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!file->ReadAt(0, set->listBody)) return nullptr;
  set->listHead = OkHead(set->listBody.size());
  set->listHash = qor::HashBytes(set->listBody.data(), set->listBody.size());
  set->savedListHost = host;
  return set;
}

}  // namespace server

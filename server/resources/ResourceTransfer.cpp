#include "server/resources/ResourceTransfer.h"

#include "server/common/NameHash.h"
#include "server/resources/ResourcesUpdated.h"

namespace server {

ResourceTransfer* ResourceTransfer::GetInstance() {
  static ResourceTransfer* instance = new ResourceTransfer();
  return instance;
}

ResourceTransfer::ResourceTransfer() : served_(std::make_shared<const ServedSet>()) {}

void ResourceTransfer::Scan(const std::string& folder) {
  std::lock_guard scanning(scanLock_);
  std::lock_guard path(pathLock_);
  packagesPath_ = folder;
}

void ResourceTransfer::Rescan(bool notify) {
  Scan(GetPackagesPath());
  if (notify) qor::SendResourcesUpdated();
}

void ResourceTransfer::Start() {}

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

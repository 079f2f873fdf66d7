#include "server/ScriptingSharp/NativeSupport.h"

#include <array>
#include <iostream>
#include <mutex>
#include <string>

namespace bridge {

namespace {

// The registries of the eleven kinds, found once: they live as long as the
// process, and most natives look an entity up by its handle.
qor::KindRegistry* Registry(std::uint8_t kind) noexcept {
  static const std::array<qor::KindRegistry*, 11> registries = [] {
    std::array<qor::KindRegistry*, 11> all{};
    for (std::uint8_t k = 0; k < all.size(); ++k) all[k] = qor::KindRegistry::Find(k);
    return all;
  }();
  return kind < registries.size() ? registries[kind] : nullptr;
}

}  // namespace

zavo::IEntity* GetEntity(std::uint16_t id, std::uint8_t kind) noexcept {
  qor::KindRegistry* registry = Registry(kind);
  return registry != nullptr ? registry->At(id) : nullptr;
}

qor::Entity* FindEntity(Id id, Kind kind) noexcept {
  qor::KindRegistry* registry = Registry(ToByte(kind));
  return registry != nullptr ? registry->At(ToId(id)) : nullptr;
}

const char* EmptyText() noexcept { return ""; }

const Vector* ZeroVector() noexcept {
  static const Vector zero{};
  return &zero;
}

const zavo::arg_t* NullCell() noexcept {
  static const zavo::arg_t null;
  return &null;
}

void PrintLine(std::string line) noexcept {
  try {
    line += '\n';
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
  } catch (...) {
    // Nothing more can be told.
  }
}

void PrintNativeException(const char* what) noexcept {
  try {
    PrintLine(what != nullptr ? what : "");
  } catch (...) {
  }
}

}  // namespace bridge

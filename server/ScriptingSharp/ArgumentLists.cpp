#include "server/ScriptingSharp/ArgumentLists.h"

#include <algorithm>

namespace bridge {

std::span<zavo::arg_t> MainArgumentList::First(std::int32_t count) noexcept {
  if (count <= 0) return {};
  return {list_.cells, std::min<std::size_t>(static_cast<std::size_t>(count), kListCells)};
}

MainArgumentList& MainList() noexcept {
  static MainArgumentList list;
  return list;
}

zavo::arg_t* ThreadArgumentLists::Allocate() noexcept {
  std::uint32_t index = next_.load(std::memory_order_relaxed);
  while (!next_.compare_exchange_weak(index, index + 1 == kLists ? 0 : index + 1, std::memory_order_relaxed)) {
  }
  return &cells_[index * kStride];
}

std::size_t ThreadArgumentLists::Position(const zavo::arg_t* cell) const noexcept {
  // Compared as addresses: the pointer comes from managed code and may point
  // anywhere.
  const auto base = reinterpret_cast<std::uintptr_t>(cells_);
  const auto at = reinterpret_cast<std::uintptr_t>(cell);
  if (at < base) return SIZE_MAX;
  const std::uintptr_t offset = at - base;
  if (offset >= sizeof cells_ || offset % sizeof(zavo::arg_t) != 0) return SIZE_MAX;
  return offset / sizeof(zavo::arg_t);
}

bool ThreadArgumentLists::IsListCell(const zavo::arg_t* cell) const noexcept {
  const std::size_t position = Position(cell);
  return position != SIZE_MAX && position % kStride < kListCells;
}

ThreadArgumentLists::Cells ThreadArgumentLists::Range(const zavo::arg_t* first, std::int32_t count) const noexcept {
  if (count <= 0) return {{}, true};
  const std::size_t position = Position(first);
  if (position == SIZE_MAX) return {};
  const std::size_t inList = position % kStride;
  if (inList + static_cast<std::size_t>(count) > kListCells) return {};
  return {{&cells_[position], static_cast<std::size_t>(count)}, true};
}

ThreadArgumentLists& ThreadLists() noexcept {
  static ThreadArgumentLists lists;
  return lists;
}

}  // namespace bridge

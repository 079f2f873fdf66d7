/*
 * Hands out argument lists to threads in rotation and turns a caller's start and count into a span
 * that stays within one list.
 */
#include "server/ScriptingSharp/ArgumentLists.h"

#include <algorithm>

namespace bridge {

std::span<zavo::arg_t> MainArgumentList::First(std::int32_t count) noexcept {
  if (count <= 0) return {};
  return {list_.cells, std::min<std::size_t>(static_cast<std::size_t>(count), kListCells)};
}

// Plain globals: every push reaches them without an initialisation check. No
// static initialiser pushes values.
MainArgumentList detail::g_mainList;

zavo::arg_t* ThreadArgumentLists::Allocate() noexcept {
  std::uint32_t index = next_.load(std::memory_order_relaxed);
  // A failed exchange reloads index, so concurrent callers take different turns; after 254 comes
  // 0.
  while (!next_.compare_exchange_weak(index, index + 1 == kLists ? 0 : index + 1, std::memory_order_relaxed)) {
  }
  return &cells_[index * kStride];
}

ThreadArgumentLists::Cells ThreadArgumentLists::Range(const zavo::arg_t* first, std::int32_t count) const noexcept {
  if (count <= 0) return {{}, true};
  const std::size_t position = Position(first);
  if (position == SIZE_MAX) return {};
  const std::size_t inList = position % kStride;
  // From offset 250 a count of 5 fits (255), while 6 would reach the guard cell; a start on the
  // guard itself fails for every count.
  if (inList + static_cast<std::size_t>(count) > kListCells) return {};
  return {{&cells_[position], static_cast<std::size_t>(count)}, true};
}

ThreadArgumentLists detail::g_threadLists;

}  // namespace bridge

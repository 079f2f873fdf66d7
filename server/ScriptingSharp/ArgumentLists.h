#pragma once
// The argument cell lists through which managed code builds the variable
// argument lists of client events, procedures, shared data and native
// invocations: one value per push native, then one consuming native.
//
// The main list belongs to the main thread: pushes fill it at its cursor, a
// consumer takes the cells between its start and the cursor and sets the
// cursor back. Other threads take a list of their own from the thread lists,
// handed out in rotation, fill it through the cell pointer each push returns
// and hand start and count to a thread-safe trigger.
//
// Everything is allocated once, statically: no allocation per list or per
// value beyond the copy of a text or byte buffer. Cells are never cleared by
// consumers; a later push writes over them.

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zavo/Arguments.h"

namespace bridge {

inline constexpr std::size_t kListCells = 255;

struct ArgumentList {
  zavo::arg_t cells[kListCells];
};

// The main list with its cursor. Main thread only.
class MainArgumentList {
 public:
  zavo::arg_t* Begin() noexcept { return list_.cells; }
  // The cell at the cursor, advancing it; null on a full list (the value is
  // dropped rather than written past the list).
  zavo::arg_t* Claim() noexcept { return cursor_ < kListCells ? &list_.cells[cursor_++] : nullptr; }
  // Cells pushed since the last consumer.
  int Count() const noexcept { return static_cast<int>(cursor_); }
  // The first `count` cells whatever the cursor says (consumers that take
  // their count from the caller), at most the whole list.
  std::span<zavo::arg_t> First(std::int32_t count) noexcept;
  void Reset() noexcept { cursor_ = 0; }

 private:
  ArgumentList list_;
  std::size_t cursor_ = 0;
};

namespace detail {
extern MainArgumentList g_mainList;
}  // namespace detail

inline MainArgumentList& MainList() noexcept { return detail::g_mainList; }

// Sets the main list's cursor back when it goes out of scope: a consuming
// native empties the list on every path, also when its target is missing or
// its work throws.
class ConsumeMainList {
 public:
  ConsumeMainList() noexcept : list_(MainList()) {}
  ~ConsumeMainList() { list_.Reset(); }
  ConsumeMainList(const ConsumeMainList&) = delete;
  ConsumeMainList& operator=(const ConsumeMainList&) = delete;

  zavo::arg_t* Cells() noexcept { return list_.Begin(); }
  int Count() const noexcept { return list_.Count(); }
  zavo::arg_t& First() noexcept { return *list_.Begin(); }
  std::span<zavo::arg_t> First(std::int32_t count) noexcept { return list_.First(count); }

 private:
  MainArgumentList& list_;
};

// The 255 lists for other threads. Each list is followed by one guard cell
// that is never written, so a push past a list's end finds no cell to write.
class ThreadArgumentLists {
 public:
  static constexpr std::size_t kLists = 255;
  static constexpr std::size_t kStride = kListCells + 1;

  // The first cell of the next list in rotation: the 256th call hands out
  // the first list again. Any thread.
  zavo::arg_t* Allocate() noexcept;
  // Whether `cell` is a cell of one of the lists (not a guard cell, not
  // outside the pool, not between cells).
  bool IsListCell(const zavo::arg_t* cell) const noexcept {
    const std::size_t position = Position(cell);
    return position != SIZE_MAX && position % kStride < kListCells;
  }
  // The `count` cells from `first`, when they all lie inside one list; an
  // empty span with ok false otherwise. A count of 0 or less is an empty
  // list whatever `first` is.
  struct Cells {
    std::span<const zavo::arg_t> cells;
    bool ok = false;
  };
  Cells Range(const zavo::arg_t* first, std::int32_t count) const noexcept;

 private:
  // Position of `cell` in the pool, or SIZE_MAX when it is not a cell of it.
  // Compared as addresses: the pointer comes from managed code and may point
  // anywhere.
  std::size_t Position(const zavo::arg_t* cell) const noexcept {
    const auto base = reinterpret_cast<std::uintptr_t>(cells_);
    const auto at = reinterpret_cast<std::uintptr_t>(cell);
    if (at < base) return SIZE_MAX;
    const std::uintptr_t offset = at - base;
    if (offset >= sizeof cells_ || offset % sizeof(zavo::arg_t) != 0) return SIZE_MAX;
    return offset / sizeof(zavo::arg_t);
  }

  zavo::arg_t cells_[kLists * kStride];
  std::atomic<std::uint32_t> next_{0};
};

namespace detail {
extern ThreadArgumentLists g_threadLists;
}  // namespace detail

inline ThreadArgumentLists& ThreadLists() noexcept { return detail::g_threadLists; }

}  // namespace bridge

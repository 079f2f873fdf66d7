// The argument lists as managed code fills them: every push native's cell,
// the main list's cursor and its full end, the thread lists' rotation, their
// guard cells and foreign pointers, and thread pushes from many threads.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CellText.h"
#include "server/CaptureStdout.h"
#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/MainThread.h"
#include "server/ScriptingSharp/Natives.h"

namespace {

namespace n = bridge::natives;
using bridgetest::CellText;
using zavo::arg_t;

// Every test starts on the thread marked as main with the main list's cursor at its first cell.
// The second reset, after the test, keeps pushed values from counting in whatever uses the list
// next.
class ArgumentListsTest : public testing::Test {
 protected:
  void SetUp() override {
    bridge::MarkMainThread();
    bridge::MainList().Reset();
  }
  void TearDown() override { bridge::MainList().Reset(); }
};

// Takes the bytes as a list because a string built from a plain literal would end at the first
// zero byte, and the binary cases contain zeros.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// MessagePack nesting one level deeper than the printer is allowed to go.
std::string DeeplyNested() {
  // 0x91 opens a MessagePack array of one element, so each byte nests one level further and the
  // final 0x01 is the innermost value. The input is complete and well formed, which leaves its
  // depth as the only reason to refuse it.
  std::string bytes(bridge::kMaxMsgPackDepth + 1, '\x91');
  bytes += '\x01';
  return bytes;
}

TEST_F(ArgumentListsTest, EachPushWritesOneCellAtTheCursor) {
  const std::string five = Bytes({1, 0, 2, 0, 3});
  const std::string big(65536, 'b');
  // A map of one pair: 0x81 opens it, 0xA1 announces a one-character key, then come the key and
  // the number 1. All four bytes print as the 7 characters {"a":1}; the case that passes only 3
  // loses the value and must give a null cell.
  const std::string map = Bytes({0x81, 0xA1, 'a', 0x01});
  const std::string nested = DeeplyNested();
  struct Case {
    const char* name;
    std::function<void()> push;
    std::string cell;
  };
  // Value bytes are listed lowest first, so -2 reads fe ff ff ff. An entity cell holds the low
  // byte of the type, then the low 16 bits of the id: 70000 is 0x11170 and keeps 70 11, type 0x105
  // keeps 05. A null string still gives an empty text cell, while binary data without bytes gives
  // a null cell, tag 9.
  const Case cases[] = {
      {"null", [] { n::PushEventNull(); }, "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      {"int32", [] { n::PushEventInt32(-2); }, "tag 0 len 0 value fe ff ff ff 00 00 00 00"},
      {"int64", [] { n::PushEventInt64(0x0102030405060708); }, "tag 1 len 0 value 08 07 06 05 04 03 02 01"},
      {"float", [] { n::PushEventFloat(1.0f); }, "tag 2 len 0 value 00 00 80 3f 00 00 00 00"},
      {"vector", [] { n::PushEventVector(1.0f, 2.0f, 0.0f); }, "tag 5 len 0 value 00 00 80 3f 00 00 00 40"},
      {"entity", [] { n::PushEventEntity(7, 1); }, "tag 10 len 0 value 01 07 00 00 00 00 00 00"},
      {"entity, wide slots", [] { n::PushEventEntity(70000, 0x105); }, "tag 10 len 0 value 05 70 11 00 00 00 00 00"},
      {"boolean 2", [] { n::PushEventBoolean(2); }, "tag 4 len 0 value 01 00 00 00 00 00 00 00"},
      {"boolean 0", [] { n::PushEventBoolean(0); }, "tag 4 len 0 value 00 00 00 00 00 00 00 00"},
      {"string", [] { n::PushEventString("h\xC3\xA9llo"); }, "tag 3 len 6 'h\xC3\xA9llo'"},
      {"string null", [] { n::PushEventString(nullptr); }, "tag 3 len 0 ''"},
      {"object", [] { n::PushEventObject("{ \"a\": [1] }"); }, "tag 6 len 12 '{ \"a\": [1] }'"},
      {"object null", [] { n::PushEventObject(nullptr); }, "tag 6 len 0 ''"},
      {"binary 5", [&] { n::PushEventBinBuffer(five.data(), 5); }, "tag 8 len 5 '" + five + "'"},
      {"binary 0", [&] { n::PushEventBinBuffer(five.data(), 0); }, "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      {"binary negative", [&] { n::PushEventBinBuffer(five.data(), -1); },
       "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      {"binary without bytes", [] { n::PushEventBinBuffer(nullptr, 5); },
       "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      // Whole, not null: the length's low 16 bits being zero means nothing.
      {"binary 65536", [&] { n::PushEventBinBuffer(big.data(), 65536); }, "tag 8 len 65536 '" + big + "'"},
      {"msgpack map", [&] { n::PushEventMsgPackObject(map.data(), 4); }, "tag 6 len 7 '{\"a\":1}'"},
      {"msgpack nil", [] { n::PushEventMsgPackObject("\xC0", 1); }, "tag 6 len 4 'null'"},
      {"msgpack cut short", [&] { n::PushEventMsgPackObject(map.data(), 3); },
       "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      {"msgpack never-used byte", [] { n::PushEventMsgPackObject("\xC1", 1); },
       "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      {"msgpack array claiming 4 billion", [] { n::PushEventMsgPackObject("\xDD\xFF\xFF\xFF\xFF\x01", 6); },
       "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      {"msgpack nested too deep", [&] { n::PushEventMsgPackObject(nested.data(), int(nested.size())); },
       "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
      {"msgpack empty", [] { n::PushEventMsgPackObject("", 0); }, "tag 9 len 0 value 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    bridge::MainList().Reset();
    // A string left in the cell must be freed by the write.
    n::PushEventString("left over");
    // Moves the cursor back onto the cell that has just received text, so the push under test
    // overwrites a cell that owns bytes instead of an unused one.
    bridge::MainList().Reset();
    c.push();
    // The count is 1 for refused input too: a push that cannot use its data still fills its place
    // with null, so the arguments after it keep their positions.
    EXPECT_EQ(bridge::MainList().Count(), 1) << c.name;
    EXPECT_EQ(CellText(bridge::MainList().Begin()[0]), c.cell) << c.name;
  }
}

// The list takes 255 values, at indexes 0 to 254. Further pushes, whether of text or of decoded
// MessagePack, must neither raise the count nor overwrite the last cell.
TEST_F(ArgumentListsTest, AFullMainListTakesNoMoreValues) {
  for (int i = 0; i < 255; ++i) n::PushEventInt32(i);
  n::PushEventString("one too many");
  n::PushEventMsgPackObject("\xC0", 1);
  EXPECT_EQ(bridge::MainList().Count(), 255);
  EXPECT_EQ(bridge::MainList().Begin()[254].AsInt32(), 254);
}

// There are 255 thread lists, so the 256th call returns the first one again and the 257th the
// second. A list must therefore be finished with before 255 more are drawn. Comparing with the
// lists drawn here makes the test independent of where the rotation stood.
TEST_F(ArgumentListsTest, ThreadListsAreHandedOutInRotation) {
  std::vector<arg_t*> lists;
  for (int i = 0; i < 255; ++i) lists.push_back(n::AllocEvent_TS());
  EXPECT_EQ(std::set<arg_t*>(lists.begin(), lists.end()).size(), 255u);
  for (arg_t* list : lists) EXPECT_TRUE(bridge::ThreadLists().IsListCell(list));
  EXPECT_EQ(n::AllocEvent_TS(), lists[0]);
  EXPECT_EQ(n::AllocEvent_TS(), lists[1]);
}

TEST_F(ArgumentListsTest, ThreadPushesWriteOnlyCellsOfAThreadList) {
  arg_t* list = n::AllocEvent_TS();
  arg_t* cell = list;
  // Each thread push returns the cell to write next, so the caller carries the cursor itself; 255
  // pushes bring it from the list's start to list + 255.
  for (int i = 0; i < 255; ++i) cell = n::PushEventInt32_TS(cell, i);
  ASSERT_EQ(cell, list + 255);
  // The guard cell after the list: nothing is written, the pointer comes back.
  EXPECT_EQ(n::PushEventString_TS(cell, "past the end"), cell);
  EXPECT_EQ(n::PushEventBinBuffer_TS(cell, "abc", 3), cell);
  EXPECT_EQ(CellText(*cell), "tag 9 len 0 value 00 00 00 00 00 00 00 00");
  EXPECT_EQ(list[254].AsInt32(), 254);

  arg_t foreign;
  foreign.SetInt32(9);
  // One byte into the first cell: an address within the list's memory, but not the start of a
  // cell.
  auto* between = reinterpret_cast<arg_t*>(reinterpret_cast<char*>(list) + 1);
  // The last pointer lies 255 * 256 = 65280 cells on, the size of 255 lists of 255 values plus a
  // guard cell each, which puts it beyond the lists whichever one was drawn.
  for (arg_t* pointer : {&foreign, between, static_cast<arg_t*>(nullptr), list + 255 * 256}) {
    EXPECT_EQ(n::PushEventString_TS(pointer, "x"), pointer);
    EXPECT_EQ(n::PushEventMsgPackObject_TS(pointer, "\xC0", 1), pointer);
  }
  EXPECT_EQ(foreign.AsInt32(), 9);
  // The first cell still holds the 0 pushed at the start; a write through the pointer one byte
  // into it would have changed it.
  EXPECT_EQ(list[0].AsInt32(), 0);
}

TEST_F(ArgumentListsTest, EachThreadFillsItsOwnListWithoutTheGuardSpeaking) {
  constexpr int kThreads = 8;
  arg_t* lists[kThreads] = {};
  // Set up before the threads start and alive until they have ended, so it catches anything the
  // pushes print from threads other than the marked one.
  zavo_test::CaptureStdout out;
  {
    // The inner block matters: leaving it destroys the jthreads, which joins them, so all pushes
    // are done before the output and the lists are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &lists] {
        arg_t* list = n::AllocEvent_TS();
        // Each thread writes only its own element, so the array needs no lock.
        lists[t] = list;
        arg_t* cell = list;
        for (int i = 0; i < 100; ++i) {
          cell = n::PushEventInt32_TS(cell, t * 1000 + i);
          // The temporary string is gone after this statement, so the text found later must be the
          // cell's own copy.
          cell = n::PushEventString_TS(cell, std::to_string(t).c_str());
        }
        cell = n::PushEventEntity_TS(cell, 3, 0);
      });
    }
  }
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(std::set<arg_t*>(std::begin(lists), std::end(lists)).size(), size_t{kThreads});
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < 100; ++i) {
      // Numbers sit in even cells and texts in odd ones: for thread 3 and i = 2, cell 4 holds 3002
      // and cell 5 holds "3". The 200 cells of the loop put the entity at index 200.
      EXPECT_EQ(lists[t][2 * i].AsInt32(), t * 1000 + i);
      EXPECT_EQ(lists[t][2 * i + 1].View(), std::to_string(t));
    }
    EXPECT_EQ(lists[t][200].EntityId(), 3);
  }
}

}  // namespace

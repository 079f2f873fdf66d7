// The main-thread guard as managed code on a worker thread meets it: each
// guarded native reports itself by name (the list triggers once per
// identifier) and still does its work; the thread natives, batches, broadcast
// and rescan say nothing; with api-threading-debugging off nothing is said.
// And no C++ exception leaves a native.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NativeTestSupport.h"
#include "server/ServerConfig.h"

namespace {

using namespace bridgetest;

// The exact line the guard prints for a native. Cases that expect several reports join several of
// these.
std::string Report(const std::string& name) {
  return "[Threading Debugging] ERROR: " + name + " was called out of main thread\n";
}

// What `call` prints when made from a worker thread.
std::string PrintedFromWorker(const std::function<void()>& call) {
  // The capture is in place before the thread starts, and the join comes before the text is read,
  // so the output is complete and the caller's captured variables outlive the call.
  worldtest::CaptureStdout out;
  std::thread(call).join();
  return out.Text();
}

// The debugging flag and the recording handler are global and outlive a test. TearDown puts both
// back, even after a failed assertion, so a switched-off guard or a throwing handler does not
// reach the next test.
class ThreadGuardTest : public NativeTest {
 protected:
  void TearDown() override {
    qor::g_apiThreadingDebugging = true;
    worldtest::RecordingHandler::Get().Reset();
    NativeTest::TearDown();
  }
};

TEST_F(ThreadGuardTest, AWorkerThreadsCallIsReportedAndStillAnswered) {
  ASSERT_TRUE(qor::g_apiThreadingDebugging);
  const std::uint16_t id = n::CreateObject(77, 255, 0, 0, 0, 0, 0, 0, 0);
  std::uint32_t model = 0;
  EXPECT_EQ(PrintedFromWorker([&] { model = n::GetEntityModel(id, 2); }), Report("GetEntityModel"));
  EXPECT_EQ(model, 77u);
  {
    // The same call from the main thread is the counterpart: same answer, no report.
    worldtest::CaptureStdout out;
    EXPECT_EQ(n::GetEntityModel(id, 2), 77u);
    EXPECT_EQ(out.Text(), "");
  }
  qor::g_apiThreadingDebugging = false;
  // Cleared so that the 77 left by the earlier call cannot stand in for an answer from this one.
  model = 0;
  EXPECT_EQ(PrintedFromWorker([&] { model = n::GetEntityModel(id, 2); }), "");
  EXPECT_EQ(model, 77u);
}

TEST_F(ThreadGuardTest, WhereTheGuardRuns) {
  Join(1);
  // Player 1 appears twice and 99 never joined. The list trigger still reports three times, so
  // reports follow the array's entries, not the players found.
  const std::uint16_t ids[] = {1, 99, 1};
  const std::string keep(Report("TriggerClientEventForPlayers"));
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string printed;
  };
  // The expected text is the whole output, so the number of reports matters.
  // InvokeNativeForPlayers gives one on entry and one for each of its two identifiers, three in
  // all. Where a second identifier such as 999 or 99 does not exist, the second report still
  // comes, because the guard runs before that lookup. A null identifier array yields no report
  // even with a count of 3.
  const Case cases[] = {
      {"list trigger: once per identifier", [&] { n::TriggerClientEventForPlayers(ids, 3, 5, 1); }, keep + keep + keep},
      {"list trigger without identifiers", [&] { n::TriggerClientEventForPlayers(nullptr, 3, 5, 1); }, ""},
      {"native list: on entry and per identifier", [&] { n::InvokeNativeForPlayers(ids, 2, 5); },
       Report("InvokeNativeForPlayers") + Report("InvokeNativeForPlayers") + Report("InvokeNativeForPlayers")},
      {"main push", [] { n::PushEventInt32(1); }, Report("PushEventInt32")},
      {"consumer", [] { n::TriggerClientEvent(1, 5, 1); }, Report("TriggerClientEvent")},
      {"shared data", [] { n::SetEntitySharedDataInt32(1, 0, 5, 1); }, Report("SetEntitySharedDataInt32")},
      {"world", [] { n::GetTime(); }, Report("GetTime")},
      {"creation", [] { n::CreateCircleColShape(0, 0, 0, 1); }, Report("CreateCircleColShape")},
      {"procedure", [] { n::HasPendingRpc(1, 5); }, Report("HasPendingRpc")},
      {"player", [] { n::GetPlayerHealth(1); }, Report("GetPlayerHealth")},
      {"player and a second entity: again before the second lookup",
       [] { n::DoesEntityExistForPlayer(1, 999, 1); },
       Report("DoesEntityExistForPlayer") + Report("DoesEntityExistForPlayer")},
      {"seat", [] { n::PutPlayerIntoVehicle(1, 999, 0); },
       Report("PutPlayerIntoVehicle") + Report("PutPlayerIntoVehicle")},
      {"voice on", [] { n::EnablePlayerVoiceTo(1, 99); }, Report("EnablePlayerVoiceTo") + Report("EnablePlayerVoiceTo")},
      {"voice off", [] { n::DisablePlayerVoiceTo(1, 99); },
       Report("DisablePlayerVoiceTo") + Report("DisablePlayerVoiceTo")},
      {"vehicle creation: again before the colours", [] { n::CreateVehicle(1, "", 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); },
       Report("CreateVehicle") + Report("CreateVehicle")},
      {"game type: twice on entry", [] { n::GetPlayerGameType(99); },
       Report("GetPlayerGameType") + Report("GetPlayerGameType")},
      {"thread list",
       [] {
         // The one cell from AllocEvent_TS is handed to the push and to all three triggers, so the
         // arguments travel with the calls and not through the main list.
         zavo::arg_t* cell = n::AllocEvent_TS();
         n::PushEventString_TS(cell, "x");
         n::TriggerClientEvent_TS(cell, 1, 1, 5);
         n::TriggerClientEventForAll_TS(cell, 1, 5);
         const std::uint16_t one[] = {1};
         n::TriggerClientEventForPlayers_TS(cell, 1, one, 1, 5);
       },
       ""},
      {"batches", [] { n::StartBatch(); n::EndBatch(); }, ""},
      {"broadcast", [] { n::BroadcastMessage("hi"); }, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintedFromWorker(c.call), c.printed) << c.name;
  // The rescan may report on the packages it scans, but not on its thread.
  InScratchDirectory([] {
    EXPECT_EQ(PrintedFromWorker([] { n::ReloadPlayerResources(0); }).find("[Threading Debugging]"), std::string::npos);
  });
  // The pushing case ran against the shared main list from a worker, so the list is reset to leave
  // no cells for later tests.
  bridge::MainList().Reset();
}

TEST_F(ThreadGuardTest, ExceptionsArePrintedAndTheNativeAnswersItsZeroResult) {
  // The handler throws in the middle of a creation, so the exception starts below the native and
  // has to be caught before it reaches the caller.
  worldtest::RecordingHandler::Get().onCreated = [](zavo::IEntity*) { throw std::runtime_error("handler failed"); };
  worldtest::CaptureStdout out;
  EXPECT_EQ(n::CreateObject(1, 255, 0, 0, 0, 0, 0, 0, 0), 0);
  n::PushEventInt32(1);
  n::PushEventInt32(2);
  const std::uint64_t keys[] = {1, 2};
  // The two pushed cells are used up although the creation fails, so the count is 0 afterwards and
  // they cannot end up in a later call.
  EXPECT_EQ(n::CreateDummyEntity(1, 2, keys, 0), 0);
  EXPECT_EQ(bridge::MainList().Count(), 0);
  // One line for each of the two failed creations, holding the exception's own text.
  EXPECT_EQ(out.Text(), "handler failed\nhandler failed\n");
}

}  // namespace

// The bootstrap's promise of a procedure call to a client, settled by the
// procedure events the server raises for the client's answers. In a binary
// of its own: the script test fixture clears the event store after each
// test, and with it the bootstrap's own listeners of those events.

#include <string>

#include "server/common/NameHash.h"
#include "server/scripting/ScriptClassesTestSupport.h"

namespace {

class ProcedurePromises : public classestest::ScriptClassesTest {
 protected:
  ProcedurePromises() {
    player = playertest::Join(3);
    Expose("p", player);
  }
  ~ProcedurePromises() override { Sends(); }

  qor::Player* player;
};

TEST_F(ProcedurePromises, ProcedureCallsSettleWithTheClientsAnswer) {
  Run("globalThis.settled = [];"
      "globalThis.track = (promise) => promise.then((v) => settled.push('resolved ' + v),"
      "  (e) => settled.push('failed ' + e.reason + ' ' + e.message));");
  Run("track(p.callProc('load', 1)); track(p.callProc('load')); track(p.callProc('other'));");
  const auto& pending = qor::PlayerTestAccess(*player).PendingProcedures();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].procedureHash, qor::NameHash("load"));
  const std::int32_t answered = pending[0].callId;
  const std::int32_t rejected = pending[1].callId;
  // The client answers the first and rejects the second, as the handler of
  // his answers reports them; the third is cancelled.
  zavo::arg_t answer;
  answer.SetInt32(42);
  player->RemovePendingProc(answered);
  qor::PluginManager::GetInstance()->OnResolveRpc(player, 0, answered, zavo::args_t{1, &answer});
  player->RemovePendingProc(rejected);
  qor::PluginManager::GetInstance()->OnRejectRpc(player, 0, rejected, 3);
  Run("p.cancelPendingProc('other')");
  TurnLoop();
  EXPECT_EQ(Eval("settled.join('; ')"),
            "resolved 42; failed 3 procedure call failed: rejected; failed 1 procedure call failed: cancelled");
  // A player who leaves takes his pending calls with him.
  Run("settled = []; track(p.callProc('bye'));");
  playertest::Leave(player);
  TurnLoop();
  EXPECT_EQ(Eval("settled.join('; ')"), "failed 2 procedure call failed: player left");
}

}  // namespace

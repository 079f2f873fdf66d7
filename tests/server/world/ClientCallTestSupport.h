#pragma once
// What the tests of client calls, group calls and trigger compression share:
// the player test setup and the single message an operation sent.

#include "PlayerTestSupport.h"

namespace clientcalltest {

class ClientCallTest : public playertest::PlayerTest {
 protected:
  // The one message the flush at the end of this iteration sends.
  static nettest::Sent OnlySend() {
    const auto sends = Sends();
    EXPECT_EQ(sends.size(), 1u);
    return sends.empty() ? nettest::Sent{} : sends[0];
  }
};

}  // namespace clientcalltest

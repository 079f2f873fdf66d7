/*
 * Steps the divider up quickly under long lag and down slowly after sustained calm.
 */
#include "server/network/RelayShedding.h"

#include <algorithm>

namespace qor {

void RelayShedding::Update(Clock::duration lag, Clock::time_point now) {
  if (lag >= kLagHigh) {
    calm_ = false;
    if (divider_ < kMaxDivider && (divider_ == 1 || now - changed_ >= kRaiseEvery)) {
      divider_ = std::min(kMaxDivider, divider_ * 2);
      changed_ = now;
    }
    return;
  }
  // Lag between the two thresholds holds the divider but restarts the calm period, so lowering
  // needs unbroken calm.
  if (lag >= kLagLow || divider_ == 1) {
    calm_ = false;
    return;
  }
  if (!calm_) {
    calm_ = true;
    calmSince_ = now;
  }
  if (now - calmSince_ >= kLowerAfter && now - changed_ >= kLowerAfter) {
    divider_ /= 2;
    changed_ = now;
    calmSince_ = now;
  }
}

}  // namespace qor

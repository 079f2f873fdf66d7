#pragma once

namespace RakNet {

// The transport's sleep; 0 returns at once.
void RakSleep(unsigned int ms);

}  // namespace RakNet

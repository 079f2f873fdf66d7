/*
 * Blocks the calling thread for at least the given number of milliseconds.
 */
#include "raknet/RakSleep.h"

#include <chrono>
#include <thread>

namespace RakNet {

void RakSleep(unsigned int ms)
{
    if (ms == 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace RakNet

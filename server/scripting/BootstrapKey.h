#pragma once
// The key that scrambles the stored bootstrap script (bin/bt.dat). A bt.dat
// can be read only by a server built with the key it was written with.

#include <array>

namespace js {

inline constexpr std::array<unsigned char, 3> kBootstrapKey = {0x3C, 0xA7, 0x5E};

}  // namespace js

#pragma once
// Model hash: Jenkins' one-at-a-time hash over the name's bytes, each mapped
// (A-Z to a-z, backslash to slash) and added as a signed 8-bit value, the way
// the game client hashes model and asset names.

#include <cstdint>
#include <string_view>

namespace qor {

constexpr std::uint32_t Joaat(std::string_view text) {
  std::uint32_t h = 0;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    else if (b == '\\') b = '/';
    h += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

}  // namespace qor

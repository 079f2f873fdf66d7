#pragma once
// Small value types shared by the plug-in interface and the server: vectors
// for positions, rotations and velocities, the vehicle orientation and colours.

#include <cstdint>

namespace zavo {

template <class T>
struct _vector3 {
  T x{};
  T y{};
  T z{};

  constexpr _vector3() = default;
  constexpr _vector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

  constexpr bool operator==(const _vector3&) const = default;
};

// Orientation as a quaternion (x, y, z, w).
struct quat_t {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;
};

// A colour as the bytes red, green, blue, alpha; packed into 32 bits it reads
// r | g << 8 | b << 16 | a << 24.
struct rgba_t {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  constexpr std::uint32_t Packed() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
  }
  static constexpr rgba_t FromPacked(std::uint32_t v) {
    return rgba_t{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                  static_cast<std::uint8_t>(v >> 24)};
  }
  constexpr bool operator==(const rgba_t&) const = default;
};

static_assert(sizeof(_vector3<float>) == 12 && sizeof(quat_t) == 16 && sizeof(rgba_t) == 4);

}  // namespace zavo

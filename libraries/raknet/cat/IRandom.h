#pragma once

#include <cstdint>

namespace cat {

// A source of cryptographically strong random bytes.
class IRandom {
public:
    virtual ~IRandom() = default;

    virtual std::uint32_t Generate() = 0;
    virtual void Generate(void* buffer, int bytes) = 0;
};

}  // namespace cat

#pragma once

#include <cstdint>

namespace cat {

class IRandom;

// Stateless connection cookies: a 32-bit value bound to the requester's
// address and to a 250 ms epoch, valid for 16 epochs (3.75 to 4 seconds).
// Read-only once the key is filled, so any thread may use it.
class CookieJar {
public:
    static constexpr int kKeyBytes = 64;
    static constexpr int kMaxAddressBytes = 48;
    static constexpr std::uint32_t kEpochMilliseconds = 250;
    static constexpr std::uint32_t kEpochsValid = 16;

    CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;
    ~CookieJar();

    void FillKey(IRandom* source);

    // Cookie for the address at the current epoch. Only the first 48 address
    // bytes take part.
    std::uint32_t Generate(const void* address, int length) const;
    bool Verify(const void* address, int length, std::uint32_t cookie) const;

    std::uint32_t GenerateForEndpoint(std::uint32_t address, std::uint32_t port) const;
    bool VerifyForEndpoint(std::uint32_t address, std::uint32_t port, std::uint32_t cookie) const;

    static std::uint32_t CurrentEpoch();
    // The most recent epoch not after `now` whose low four bits match the cookie's.
    static std::uint32_t ReconstructEpoch(std::uint32_t cookie, std::uint32_t now);
    static std::uint32_t ReconstructEpoch(std::uint32_t cookie) { return ReconstructEpoch(cookie, CurrentEpoch()); }

    // The same operations at a given current epoch, for callers with their own clock.
    std::uint32_t GenerateAt(const void* address, int length, std::uint32_t epoch) const;
    bool VerifyAt(const void* address, int length, std::uint32_t cookie, std::uint32_t now) const;
    std::uint32_t GenerateForEndpointAt(std::uint32_t address, std::uint32_t port, std::uint32_t epoch) const;
    bool VerifyForEndpointAt(std::uint32_t address, std::uint32_t port, std::uint32_t cookie, std::uint32_t now) const;

private:
    std::uint32_t HashBytes(const void* address, int length, std::uint32_t epoch) const;
    std::uint32_t HashEndpoint(std::uint32_t address, std::uint32_t port, std::uint32_t epoch) const;

    std::uint32_t key_[16];
};

}  // namespace cat

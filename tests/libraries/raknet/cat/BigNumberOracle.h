#pragma once
// GMP as an independent reference for the crypto kit's multi-limb arithmetic,
// plus a seeded source of limb values that favours the carry edge cases.

#include "raknet/cat/LimbMath.h"

#include <gmpxx.h>

#include <cstdint>
#include <random>
#include <vector>

namespace cat::testing {

inline mpz_class ToMpz(const Limb* a, int limbs)
{
    mpz_class z;
    mpz_import(z.get_mpz_t(), static_cast<std::size_t>(limbs), -1, sizeof(Limb), 0, 0, a);
    return z;
}

// Writes the low 64·limbs bits of a non-negative z.
inline void FromMpz(const mpz_class& z, Limb* out, int limbs)
{
    mpz_class bound = mpz_class(1) << (64 * limbs);
    mpz_class v = z % bound;
    if (v < 0)
        v += bound;
    std::vector<Limb> words(static_cast<std::size_t>(limbs) + 1, 0);
    std::size_t count = 0;
    mpz_export(words.data(), &count, -1, sizeof(Limb), 0, 0, v.get_mpz_t());
    for (int i = 0; i < limbs; ++i)
        out[i] = words[static_cast<std::size_t>(i)];
}

inline mpz_class PowerOfTwo(int bits)
{
    return mpz_class(1) << bits;
}

inline mpz_class Mod(const mpz_class& a, const mpz_class& m)
{
    mpz_class r = a % m;
    if (r < 0)
        r += m;
    return r;
}

inline mpz_class Hex(const char* text)
{
    return mpz_class(text, 16);
}

// Random limb values with a bias towards runs of ones and zeros, values just
// below 2^bits and tiny values, where carries and borrows go wrong.
class LimbSource {
public:
    explicit LimbSource(std::uint64_t seed) : rng_(seed) {}

    Limb Word() { return rng_(); }

    void Fill(Limb* out, int limbs)
    {
        switch (rng_() % 6) {
        case 0:  // all ones, with a few random low bits cleared
            for (int i = 0; i < limbs; ++i)
                out[i] = ~Limb{0};
            out[0] &= ~(rng_() & 0xFFFF);
            break;
        case 1:  // small
            for (int i = 0; i < limbs; ++i)
                out[i] = 0;
            out[0] = rng_() % 1000;
            break;
        case 2:  // random limbs that are all-zero or all-one
            for (int i = 0; i < limbs; ++i)
                out[i] = (rng_() & 1) ? ~Limb{0} : 0;
            out[0] ^= rng_();
            break;
        case 3:  // fewer limbs used
            for (int i = 0; i < limbs; ++i)
                out[i] = (i < 1 + static_cast<int>(rng_() % limbs)) ? rng_() : 0;
            break;
        default:
            for (int i = 0; i < limbs; ++i)
                out[i] = rng_();
            break;
        }
    }

    mpz_class Below(const mpz_class& bound)
    {
        int bits = static_cast<int>(mpz_sizeinbase(bound.get_mpz_t(), 2));
        int limbs = (bits + 63) / 64;
        std::vector<Limb> v(static_cast<std::size_t>(limbs));
        for (;;) {
            Fill(v.data(), limbs);
            mpz_class z = ToMpz(v.data(), limbs) % (PowerOfTwo(bits));
            if (z < bound)
                return z;
        }
    }

private:
    std::mt19937_64 rng_;
};

}  // namespace cat::testing

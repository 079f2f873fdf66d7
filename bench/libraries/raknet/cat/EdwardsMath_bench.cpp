// Curve operations of the handshake beside libsodium's X25519 and Ed25519
// base-point multiplication on the same machine, as a reference figure.

#include "raknet/cat/AlignedAlloc.h"
#include "raknet/cat/EdwardsMath.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <random>

namespace {

// Fills the four limbs of a scalar for the curve benchmarks, without reducing it modulo the group
// order. Those benchmarks share one pattern: an EdwardsMath object lends out numbered registers,
// the inputs and any tables are made before the loop, and the loop repeats one operation into an
// output register. The fixed seeds repeat the same scalars on every run.
void RandomScalar(std::mt19937_64& rng, cat::Limb* k)
{
    for (int i = 0; i < 4; ++i)
        k[i] = rng();
}

// A variable point: table build (w = 6) plus the multiplication, as the
// responder does for every challenge.
void BM_EdwardsScalarMultiply(benchmark::State& state)
{
    cat::EdwardsMath math(8, cat::kEdwards256);
    std::mt19937_64 rng(1);
    cat::Limb *k = math.Register(0), *point = math.Register(1), *out = math.Register(5);
    RandomScalar(rng, k);
    // Taking a multiple of the generator guarantees a point on the curve, which random coordinates
    // would not.
    math.ScalarMultiply(math.Generator(), k, 0, point);
    math.Normalize(point, point);
    for (auto _ : state) {
        math.ScalarMultiply(point, k, 0, out);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_EdwardsScalarMultiply);

// The generator with a prebuilt w = 8 table (key generation and rekeying).
void BM_EdwardsFixedBaseMultiply(benchmark::State& state)
{
    cat::EdwardsMath math(8, cat::kEdwards256);
    std::mt19937_64 rng(2);
    cat::Limb *k = math.Register(0), *out = math.Register(1);
    // The width 8 has to agree in the allocation, the build and the multiplication, since it
    // determines the table's layout.
    cat::Limb* table = math.AllocateTable(8);
    math.BuildTable(math.Generator(), 8, table);
    RandomScalar(rng, k);
    for (auto _ : state) {
        math.ScalarMultiplyTable(table, 8, k, 0, out);
        benchmark::DoNotOptimize(out[0]);
    }
    // The table belongs to the caller and is not released with math.
    cat::AlignedRelease(table);
}
BENCHMARK(BM_EdwardsFixedBaseMultiply);

// a·P + b·Q with both w = 6 tables prebuilt (the initiator's answer check).
void BM_EdwardsDualMultiply(benchmark::State& state)
{
    cat::EdwardsMath math(8, cat::kEdwards256);
    std::mt19937_64 rng(3);
    cat::Limb *a = math.Register(0), *b = math.Register(1), *q = math.Register(2), *out = math.Register(6);
    cat::Limb* tableP = math.AllocateTable(6);
    cat::Limb* tableQ = math.AllocateTable(6);
    RandomScalar(rng, a);
    RandomScalar(rng, b);
    // Q is a·P here, so the timed result is a·P + b·(a·P). The multiplication itself treats Q as
    // an unrelated point.
    math.ScalarMultiply(math.Generator(), a, 0, q);
    math.Normalize(q, q);
    math.BuildTable(math.Generator(), 6, tableP);
    math.BuildTable(q, 6, tableQ);
    for (auto _ : state) {
        // One width is passed for both tables, so they must be built with the same one.
        math.DualScalarMultiplyTable(tableP, tableQ, 6, a, 0, b, 0, out);
        benchmark::DoNotOptimize(out[0]);
    }
    cat::AlignedRelease(tableP);
    cat::AlignedRelease(tableQ);
}
BENCHMARK(BM_EdwardsDualMultiply);

void BM_EdwardsModMultiply(benchmark::State& state)
{
    cat::EdwardsMath math(3, cat::kEdwards256);
    cat::Limb *a = math.Register(0), *b = math.Register(1);
    math.Copy(math.Generator(), a);
    // The generator's second coordinate starts four limbs after its first.
    math.Copy(math.Generator() + 4, b);
    for (auto _ : state) {
        // The product goes back into a, so each multiplication waits for the one before: this
        // measures latency, not how many can overlap.
        math.ModMultiply(a, b, a);
        benchmark::DoNotOptimize(a[0]);
    }
}
BENCHMARK(BM_EdwardsModMultiply);

void BM_SodiumX25519(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium unavailable");
        return;
    }
    unsigned char scalar[crypto_scalarmult_SCALARBYTES], point[crypto_scalarmult_BYTES], out[crypto_scalarmult_BYTES];
    randombytes_buf(scalar, sizeof(scalar));
    crypto_scalarmult_base(point, scalar);
    // The first scalar only made the peer's public point; a second one stands for this side's
    // secret.
    randombytes_buf(scalar, sizeof(scalar));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto_scalarmult(out, scalar, point));
    }
}
BENCHMARK(BM_SodiumX25519);

void BM_SodiumEd25519Base(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium unavailable");
        return;
    }
    unsigned char scalar[crypto_scalarmult_ed25519_SCALARBYTES], out[crypto_scalarmult_ed25519_BYTES];
    randombytes_buf(scalar, sizeof(scalar));
    // The scalar is little-endian, so this clears its top four bits: 0xF7 becomes 0x07. The value
    // stays below 2^252 and so below the group order, which matters because the noclamp call does
    // not adjust the bits itself.
    scalar[31] &= 0x0F;
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(out, scalar));
    }
}
BENCHMARK(BM_SodiumEd25519Base);

}  // namespace

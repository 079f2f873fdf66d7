// What one core pays per secure connection attempt: the server's answer to a
// challenge (the cost a flood of connection attempts imposes, since the
// cookie check passes for any sender that can receive at its address), the
// client's side, and a whole handshake with both ends keyed.

#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/EasyHandshake.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

struct ServerSetup {
    ServerSetup()
    {
        maker.GenerateServerKey(publicKey, privateKey);
        server.Initialize(publicKey, privateKey);
    }
    cat::EasyHandshake maker;
    std::uint8_t publicKey[64];
    std::uint8_t privateKey[32];
    cat::ServerEasyHandshake server;
};

// Challenges of distinct clients, made once outside the timing.
std::vector<std::vector<std::uint8_t>> Challenges(const std::uint8_t* serverKey, int count)
{
    std::vector<std::vector<std::uint8_t>> out;
    cat::ClientEasyHandshake client;
    client.Initialize(serverKey);
    for (int i = 0; i < count; ++i) {
        out.emplace_back(64);
        client.GenerateChallenge(out.back().data());
    }
    return out;
}

void BM_ServerAnswersChallenge(benchmark::State& state)
{
    ServerSetup s;
    const auto challenges = Challenges(s.publicKey, 64);
    std::uint8_t answer[128];
    cat::AuthenticatedEncryption encryption;
    std::size_t i = 0;
    for (auto _ : state) {
        const bool ok = s.server.ProcessChallenge(challenges[i++ % challenges.size()].data(), answer, &encryption);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["handshakes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerAnswersChallenge);

void BM_ClientHandshake(benchmark::State& state)
{
    ServerSetup s;
    cat::ClientEasyHandshake client;
    client.Initialize(s.publicKey);
    std::uint8_t challenge[64], answer[128];
    cat::AuthenticatedEncryption serverSide, clientSide;
    for (auto _ : state) {
        state.PauseTiming();
        client.GenerateChallenge(challenge);
        s.server.ProcessChallenge(challenge, answer, &serverSide);
        state.ResumeTiming();
        const bool ok = client.ProcessAnswer(answer, &clientSide);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ClientHandshake);

// Both ends, start to finish, with a fresh client object per attempt.
void BM_FullHandshake(benchmark::State& state)
{
    ServerSetup s;
    std::uint8_t challenge[64], answer[128];
    cat::AuthenticatedEncryption serverSide, clientSide;
    for (auto _ : state) {
        cat::ClientEasyHandshake client;
        const bool ok = client.Initialize(s.publicKey) && client.GenerateChallenge(challenge) &&
                        s.server.ProcessChallenge(challenge, answer, &serverSide) &&
                        client.ProcessAnswer(answer, &clientSide);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["handshakes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullHandshake);

void BM_GenerateServerKey(benchmark::State& state)
{
    cat::EasyHandshake maker;
    std::uint8_t publicKey[64], privateKey[32];
    for (auto _ : state) {
        const bool ok = maker.GenerateServerKey(publicKey, privateKey);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_GenerateServerKey);

// A 32-byte key from a generator, as every handshake draws its secrets.
void BM_FortunaKeyBytes(benchmark::State& state)
{
    cat::EasyHandshake owner;  // holds the factory
    auto random = cat::FortunaFactory::CreateOutput();
    std::uint8_t key[32];
    for (auto _ : state) {
        random->Generate(key, sizeof(key));
        benchmark::DoNotOptimize(key[0]);
    }
    state.SetBytesProcessed(state.iterations() * sizeof(key));
}
BENCHMARK(BM_FortunaKeyBytes);

}  // namespace

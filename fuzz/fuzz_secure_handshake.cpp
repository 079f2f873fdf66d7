// The crypto kit's handshake messages and datagram protection as a hostile
// peer reaches them: the server answering a challenge, the client checking
// an answer, the server checking an identity proof, both sides checking a
// connection proof, and an established session opening datagrams with random
// tags, truncated lengths and tampered bytes on both datagram paths.
//
// Program: operations, each a kind byte then its bytes:
//   0 challenge (64 bytes) to the server
//   1 answer (128 bytes) to a client that sent a fresh challenge
//   2 answer (128) and identity proof (160) to the server's identity check
//   3 connection proof (1-64 bytes) to both sides of the session
//   4 datagram (u16 length, bytes) to decrypt; byte before it: path and side
//   5 a real datagram of the session (u16 length of its payload), then
//     tampering: count, then (position, xor) pairs, then a length cut

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"
#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/EasyHandshake.h"

namespace {

struct Session {
    std::uint8_t publicKey[cat::EasyHandshake::kPublicKeyBytes];
    std::uint8_t privateKey[cat::EasyHandshake::kPrivateKeyBytes];
    cat::ServerEasyHandshake server;
    // [path]: 0 ChaCha, 1 AES.
    cat::AuthenticatedEncryption serverSide[2];
    cat::AuthenticatedEncryption clientSide[2];

    Session()
    {
        if (!server.GenerateServerKey(publicKey, privateKey) || !server.Initialize(publicKey, privateKey))
            std::abort();
        for (int path = 0; path < 2; ++path) {
            serverSide[path].SetAesEnabled(path == 1);
            clientSide[path].SetAesEnabled(path == 1);
            cat::ClientEasyHandshake client;
            std::uint8_t challenge[cat::EasyHandshake::kChallengeBytes];
            std::uint8_t answer[cat::EasyHandshake::kAnswerBytes];
            if (!client.Initialize(publicKey) || !client.GenerateChallenge(challenge) ||
                !server.ProcessChallenge(challenge, answer, &serverSide[path]) ||
                !client.ProcessAnswer(answer, &clientSide[path]))
                std::abort();
        }
    }
};

Session& TheSession()
{
    static Session session;
    return session;
}

template <std::size_t N>
void Fill(std::uint8_t (&out)[N], fuzz::Input& in)
{
    const auto bytes = in.Bytes(N);
    std::fill(std::begin(out), std::end(out), 0);
    std::copy(bytes.begin(), bytes.end(), out);
}

bool Open(cat::AuthenticatedEncryption& e, std::vector<std::uint8_t>& d, int slot)
{
    int length = static_cast<int>(d.size());
    return e.AesEnabled() ? e.DecryptAES(d.data(), &length, slot) : e.Decrypt(d.data(), &length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Session& s = TheSession();
    fuzz::Input in(data, size);
    int steps = 0;
    while (!in.Empty() && ++steps < 32) {
        switch (in.Byte() % 6) {
        case 0: {
            std::uint8_t challenge[cat::EasyHandshake::kChallengeBytes];
            std::uint8_t answer[cat::EasyHandshake::kAnswerBytes];
            Fill(challenge, in);
            cat::AuthenticatedEncryption e;
            s.server.ProcessChallenge(challenge, answer, &e);
            break;
        }
        case 1: {
            cat::ClientEasyHandshake client;
            std::uint8_t challenge[cat::EasyHandshake::kChallengeBytes];
            std::uint8_t answer[cat::EasyHandshake::kAnswerBytes];
            if (!client.Initialize(s.publicKey) || !client.GenerateChallenge(challenge))
                std::abort();
            Fill(answer, in);
            cat::AuthenticatedEncryption e;
            client.ProcessAnswer(answer, &e);
            break;
        }
        case 2: {
            std::uint8_t answer[cat::EasyHandshake::kAnswerBytes];
            std::uint8_t proof[cat::EasyHandshake::kIdentityProofBytes];
            std::uint8_t key[cat::EasyHandshake::kPublicKeyBytes];
            Fill(answer, in);
            Fill(proof, in);
            s.server.VerifyInitiatorIdentity(answer, proof, key);
            break;
        }
        case 3: {
            const int n = 1 + in.Byte() % cat::AuthenticatedEncryption::kMaxProofBytes;
            std::vector<std::uint8_t> proof(n);
            const auto bytes = in.Bytes(n);
            std::copy(bytes.begin(), bytes.end(), proof.begin());
            for (int path = 0; path < 2; ++path) {
                s.serverSide[path].ValidateProof(proof.data(), n);
                s.clientSide[path].ValidateProof(proof.data(), n);
            }
            break;
        }
        case 4: {
            const std::uint8_t how = in.Byte();
            const auto bytes = in.Block();
            std::vector<std::uint8_t> d(bytes.begin(), bytes.end());
            cat::AuthenticatedEncryption& e = (how & 2) ? s.clientSide[how & 1] : s.serverSide[how & 1];
            Open(e, d, (how >> 2) % cat::AuthenticatedEncryption::kCipherSlots);
            break;
        }
        default: {
            const std::uint8_t how = in.Byte();
            const int payload = in.U16() % 1500;
            std::vector<std::uint8_t> d(payload + cat::AuthenticatedEncryption::kOverheadBytes, 0x5A);
            const int path = how & 1;
            cat::AuthenticatedEncryption& sender = (how & 2) ? s.serverSide[path] : s.clientSide[path];
            cat::AuthenticatedEncryption& receiver = (how & 2) ? s.clientSide[path] : s.serverSide[path];
            const int slot = (how >> 2) % cat::AuthenticatedEncryption::kCipherSlots;
            int length = payload;
            const bool sealed = path == 1 ? sender.EncryptAES(d.data(), static_cast<int>(d.size()), &length, slot)
                                          : sender.Encrypt(d.data(), static_cast<int>(d.size()), &length);
            if (!sealed)
                std::abort();
            d.resize(length);
            const std::vector<std::uint8_t> sealedCopy = d;
            const int changes = in.Byte() % 8;
            for (int i = 0; i < changes && !d.empty(); ++i) {
                const std::size_t at = in.U16() % d.size();
                d[at] ^= in.Byte();
            }
            const std::size_t cut = in.Byte();
            if (cut < d.size())
                d.resize(d.size() - cut);
            const bool tampered = d != sealedCopy;
            // An untouched datagram opens; a tampered or cut one never does.
            if (Open(receiver, d, slot) == tampered)
                std::abort();
            break;
        }
        }
    }
    return 0;
}

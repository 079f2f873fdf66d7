/*
 * Runs the key agreement between a client and a server and checks that both ends come out keyed
 * alike. The client writes a 64-byte challenge, the server turns it into a 128-byte answer while
 * keying its own connection, and the client keys its end from that answer; RoundTrip then proves
 * the match by sealing on one side and opening on the other. Further tests cover refused points,
 * client identities, cookie jars and the shared random factory. The factory is counted by the
 * objects alive, and two tests assert that it is not initialised when they start, so no test may
 * leave a handshake object behind.
 */
#include "raknet/cat/EasyHandshake.h"

#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/CookieJar.h"
#include "raknet/cat/EdwardsCurves.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using cat::AuthenticatedEncryption;
using cat::ClientEasyHandshake;
using cat::EasyHandshake;
using cat::FortunaFactory;
using cat::ServerEasyHandshake;

// The public key is the x coordinate followed by y, 32 bytes each; the private key is a 32-byte
// scalar.
struct KeyPair {
    Bytes publicKey = Bytes(64);
    Bytes privateKey = Bytes(32);
};

KeyPair NewKeyPair()
{
    EasyHandshake maker;
    KeyPair pair;
    // EXPECT is used because an ASSERT can only return from a function without a result. The maker
    // is destroyed on return, so the pair keeps no hold on the random factory.
    EXPECT_TRUE(maker.GenerateServerKey(pair.publicKey.data(), pair.privateKey.data()));
    return pair;
}

// Seals a copy of `payload` with one side and opens it with the other.
bool RoundTrip(AuthenticatedEncryption& from, AuthenticatedEncryption& to, const Bytes& payload, bool aes)
{
    Bytes datagram = payload;
    int length = static_cast<int>(datagram.size());
    // Sealing happens in place and needs extra room, so the buffer grows while length still counts
    // the payload alone. For a 9-byte payload, length is 9 and capacity is 9 + kOverheadBytes.
    datagram.resize(datagram.size() + AuthenticatedEncryption::kOverheadBytes);
    const int capacity = static_cast<int>(datagram.size());
    if (!(aes ? from.EncryptAES(datagram.data(), capacity, &length, 2) : from.Encrypt(datagram.data(), capacity, &length)))
        return false;
    if (!(aes ? to.DecryptAES(datagram.data(), &length, 5) : to.Decrypt(datagram.data(), &length)))
        return false;
    // Opening has set length back to the plain size; the overhead must be cut off before the
    // comparison.
    datagram.resize(static_cast<std::size_t>(length));
    return datagram == payload;
}

// One server and the connections of its clients, each keyed by a handshake.
struct Connection {
    // Both ends are switched to the same cipher path before a handshake keys them.
    explicit Connection(bool aes)
    {
        client.SetAesEnabled(aes);
        server.SetAesEnabled(aes);
    }
    AuthenticatedEncryption client;
    AuthenticatedEncryption server;
};

class SecureHandshake : public ::testing::TestWithParam<bool> {
protected:
    // Member initialisers run before SetUp, so the key pair already exists here.
    void SetUp() override { ASSERT_TRUE(server.Initialize(keys.publicKey.data(), keys.privateKey.data())); }

    KeyPair keys = NewKeyPair();
    ServerEasyHandshake server;
};

TEST_P(SecureHandshake, BothEndsAgreeAndExchangeDatagramsAndProofs)
{
    const bool aes = GetParam();
    // One server answers three fresh clients without being initialised again, each with a
    // connection of its own.
    for (int connection = 0; connection < 3; ++connection) {
        ClientEasyHandshake client;
        ASSERT_TRUE(client.Initialize(keys.publicKey.data()));
        Bytes challenge(64), answer(128);
        ASSERT_TRUE(client.GenerateChallenge(challenge.data()));
        Connection c(aes);
        ASSERT_TRUE(server.ProcessChallenge(challenge.data(), answer.data(), &c.server));
        ASSERT_TRUE(client.ProcessAnswer(answer.data(), &c.client));

        const Bytes payload = {0x84, 0x00, 0x00, 0x01, 'h', 'e', 'l', 'l', 'o'};
        // Both directions are tried, since success in one does not show that the other is keyed
        // alike.
        EXPECT_TRUE(RoundTrip(c.client, c.server, payload, aes));
        EXPECT_TRUE(RoundTrip(c.server, c.client, payload, aes));

        Bytes proof(32);
        ASSERT_TRUE(c.client.GenerateProof(proof.data(), 32));
        EXPECT_TRUE(c.server.ValidateProof(proof.data(), 32));
        // The same bytes were accepted just before, so this one flipped bit alone must cause the
        // refusal.
        proof[7] ^= 1;
        EXPECT_FALSE(c.server.ValidateProof(proof.data(), 32));
    }
}

// Bool() supplies false and true, so the suite runs once per cipher path under a readable name.
INSTANTIATE_TEST_SUITE_P(Paths, SecureHandshake, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Aes" : "ChaCha"; });

TEST(EasyHandshake, AnAnswerMadeForAnotherChallengeFailsAndLeavesTheConnectionUnkeyed)
{
    const KeyPair keys = NewKeyPair();
    ServerEasyHandshake server;
    ASSERT_TRUE(server.Initialize(keys.publicKey.data(), keys.privateKey.data()));
    ClientEasyHandshake first, second;
    Bytes firstChallenge(64), secondChallenge(64), answer(128);
    ASSERT_TRUE(first.Initialize(keys.publicKey.data()) && second.Initialize(keys.publicKey.data()));
    ASSERT_TRUE(first.GenerateChallenge(firstChallenge.data()) && second.GenerateChallenge(secondChallenge.data()));

    Connection c(false);
    ASSERT_TRUE(server.ProcessChallenge(firstChallenge.data(), answer.data(), &c.server));
    // The second client holds a different ephemeral key, so an answer that is valid for the first
    // must fail here.
    EXPECT_FALSE(second.ProcessAnswer(answer.data(), &c.client));
    EXPECT_FALSE(RoundTrip(c.server, c.client, Bytes(20, 0x55), false)) << "the connection was not keyed";

    AuthenticatedEncryption right;
    // Shows that the answer itself was good and that the failed attempt by the other client did
    // not spoil it.
    EXPECT_TRUE(first.ProcessAnswer(answer.data(), &right));
    EXPECT_TRUE(RoundTrip(c.server, right, Bytes(20, 0x55), false));
    EXPECT_FALSE(first.ProcessAnswer(answer.data(), &right)) << "the ephemeral key is gone after success";
}

TEST(EasyHandshake, ChallengesOffTheCurveOrWithZeroXAreRefused)
{
    const KeyPair keys = NewKeyPair();
    ServerEasyHandshake server;
    ASSERT_TRUE(server.Initialize(keys.publicKey.data(), keys.privateKey.data()));

    Bytes identity(64, 0);
    // Byte 32 is the lowest byte of y, which makes this the point (0, 1). It satisfies the curve
    // equation and is refused because its x is zero.
    identity[32] = 1;  // (0, 1)
    Bytes offCurve = keys.publicKey;
    // Changes one bit of x and leaves y alone, so the pair no longer fits the equation.
    offCurve[5] ^= 0x10;
    for (const Bytes* challenge : {&identity, &offCurve}) {
        Bytes answer(128);
        AuthenticatedEncryption e;
        EXPECT_FALSE(server.ProcessChallenge(challenge->data(), answer.data(), &e));
    }
    // Refused challenges must not count towards the rekey limit.
    EXPECT_EQ(server.ChallengesSinceRekey(), 0);

    Bytes challenge(64), answer(128);
    ClientEasyHandshake client;
    ASSERT_TRUE(client.Initialize(keys.publicKey.data()) && client.GenerateChallenge(challenge.data()));
    // The challenge is genuine this time, so the missing connection is the sole reason for the
    // refusal.
    EXPECT_FALSE(server.ProcessChallenge(challenge.data(), answer.data(), nullptr));
    EXPECT_FALSE(client.Initialize(offCurve.data())) << "nor is a server key off the curve";
}

TEST(EasyHandshake, ServerKeyPairsDifferAndEachPublicKeyIsThePrivateKeyTimesTheGenerator)
{
    EasyHandshake maker;
    ASSERT_TRUE(maker.Ready());
    cat::EdwardsMath check(8, cat::kEdwards256);
    KeyPair pairs[2];
    for (KeyPair& pair : pairs) {
        ASSERT_TRUE(maker.GenerateServerKey(pair.publicKey.data(), pair.privateKey.data()));
        cat::Limb* point = check.Register(0);
        // Loading checks the curve equation too, so a public key that is not a point fails before
        // the comparison.
        ASSERT_TRUE(check.LoadAffinePoint(pair.publicKey.data(), pair.publicKey.data() + 32, point));
        cat::Limb* scalar = check.Register(4);
        check.LoadBytes(pair.privateKey.data(), 32, scalar);
        check.ScalarMultiplySimple(check.Generator(), scalar, 0, check.Register(5));
        Bytes expected(64);
        // Projective results may differ by a common factor, while affine x and y are unique, so
        // the bytes can be compared directly.
        check.StoreAffineXY(check.Register(5), expected.data(), expected.data() + 32);
        EXPECT_EQ(pair.publicKey, expected);
    }
    EXPECT_NE(pairs[0].publicKey, pairs[1].publicKey);
    EXPECT_NE(pairs[0].privateKey, pairs[1].privateKey);
}

TEST(EasyHandshake, TheServerRecoversExactlyTheClientIdentity)
{
    const KeyPair keys = NewKeyPair();
    const KeyPair identity = NewKeyPair();
    ServerEasyHandshake server;
    ClientEasyHandshake client;
    ASSERT_TRUE(server.Initialize(keys.publicKey.data(), keys.privateKey.data()));
    ASSERT_TRUE(client.Initialize(keys.publicKey.data()));
    ASSERT_TRUE(client.SetIdentity(identity.publicKey.data(), identity.privateKey.data()));

    Bytes challenge(64), answer(128), proof(160);
    Connection c(true);
    ASSERT_TRUE(client.GenerateChallenge(challenge.data()));
    ASSERT_TRUE(server.ProcessChallenge(challenge.data(), answer.data(), &c.server));
    // Takes the place of ProcessAnswer: it keys the connection and also writes the 160-byte
    // identity proof.
    ASSERT_TRUE(client.ProcessAnswerWithIdentity(answer.data(), proof.data(), &c.client));
    EXPECT_TRUE(RoundTrip(c.client, c.server, Bytes(40, 0xA5), true));

    Bytes clientKey(64, 0);
    // The proof is checked against the same answer the server sent, and the client's public key is
    // recovered from it rather than supplied by the test.
    ASSERT_TRUE(server.VerifyInitiatorIdentity(answer.data(), proof.data(), clientKey.data()));
    EXPECT_EQ(clientKey, identity.publicKey);

    // The offsets fall in different 32-byte stretches of the proof. Each round starts from an
    // unaltered copy, so one changed bit at a time is tested.
    for (int offset : {3, 70, 100, 150}) {
        Bytes altered = proof;
        altered[offset] ^= 0x20;
        EXPECT_FALSE(server.VerifyInitiatorIdentity(answer.data(), altered.data(), clientKey.data()))
            << "proof byte " << offset;
    }
}

TEST(EasyHandshake, CookieJarsOfTwoServersAreKeyedApart)
{
    ServerEasyHandshake a, b;
    cat::CookieJar jarA, jarB;
    a.FillCookieJar(&jarA);
    b.FillCookieJar(&jarB);
    // A null jar must be tolerated; the call has no result to check.
    a.FillCookieJar(nullptr);
    const std::uint8_t address[16] = {2, 0, 0x1F, 0x90, 127, 0, 0, 1};
    int equal = 0;
    for (std::uint32_t epoch = 100; epoch < 104; ++epoch)
        equal += jarA.GenerateAt(address, 16, epoch) == jarB.GenerateAt(address, 16, epoch);
    // Cookies of different jars may coincide by chance, so the test fails only if they agree in
    // all four epochs.
    EXPECT_LT(equal, 4);
    // A cookie made in epoch 100 is still accepted in epoch 101.
    EXPECT_TRUE(jarA.VerifyAt(address, 16, jarA.GenerateAt(address, 16, 100), 101));
}

TEST(EasyHandshake, EachObjectHoldsOneReferenceOnTheRandomFactory)
{
    ASSERT_FALSE(FortunaFactory::IsInitialized());
    {
        auto server = std::make_unique<ServerEasyHandshake>();
        {
            ClientEasyHandshake client;
            EXPECT_TRUE(FortunaFactory::CollectorRunning());
        }
        // The inner client is gone by now; the server's remaining reference must keep the
        // collector running.
        EXPECT_TRUE(FortunaFactory::CollectorRunning());
        EXPECT_TRUE(server->Ready());
    }
    EXPECT_FALSE(FortunaFactory::IsInitialized());
    EXPECT_FALSE(FortunaFactory::CollectorRunning());
}

// Makes every getrandom call of this process fail, as on a system without a
// usable kernel random source.
bool DenyKernelRandom()
{
    // Loads the system call number and compares it with getrandom. A match falls through to the
    // error return, and anything else skips one instruction to the allow return.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // An unprivileged process may install a filter only after giving up new privileges, hence the
    // order. A filter cannot be taken off again, which is why the test uses a child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(EasyHandshake, WithoutTheKernelRandomSourceNoKeyIsEverMade)
{
    ASSERT_FALSE(FortunaFactory::IsInitialized()) << "the child must start without a factory";
    // Made before the fork, since the child will be unable to generate keys. The maker inside is
    // already destroyed, so the child still starts without a factory.
    const KeyPair keys = NewKeyPair();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!DenyKernelRandom())
            _exit(77);
        // Each check sets its own bit when something succeeded that should have been refused. A
        // result of 12, for example, means Ready (4) and GenerateServerKey (8) both succeeded.
        int failures = 0;
        failures |= FortunaFactory::Initialize() ? 1 : 0;
        failures |= FortunaFactory::CreateOutput() != nullptr ? 2 : 0;
        FortunaFactory::Shutdown();
        {
            EasyHandshake maker;
            std::uint8_t pub[64], priv[32];
            failures |= maker.Ready() ? 4 : 0;
            failures |= maker.GenerateServerKey(pub, priv) ? 8 : 0;
            ServerEasyHandshake server;
            failures |= server.Initialize(keys.publicKey.data(), keys.privateKey.data()) ? 16 : 0;
            ClientEasyHandshake client;
            std::uint8_t challenge[64];
            // Setting up a client from a public key may succeed alone; the bit is set only if a
            // challenge is produced as well.
            failures |= client.Initialize(keys.publicKey.data()) && client.GenerateChallenge(challenge) ? 32 : 0;
        }
        // Asked after the inner scope, when the handshake objects have been destroyed and have
        // given up their references.
        failures |= FortunaFactory::IsInitialized() ? 64 : 0;
        // _exit ends the child at once, without running the exit handlers and test reporting
        // inherited from the parent.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so that case must fail before the status is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this system does not allow a seccomp filter";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the checks that succeeded without entropy";
}

}  // namespace

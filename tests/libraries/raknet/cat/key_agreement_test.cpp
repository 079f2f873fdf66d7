/*
 * A server and a client are taken through the whole key agreement, and then each step is repeated
 * with altered input that must be refused. The initiator sends a challenge of 2k bytes, the
 * responder returns 4k bytes and a session key, and the initiator checks that answer before
 * deriving the same key. An initiator with an identity can add a 5k-byte proof, which the
 * responder verifies against the answer it sent. Parties holds both ends for a test, and k is the
 * byte length of one coordinate, 32 on the 256-bit curve.
 */
#include "raknet/cat/KeyAgreement.h"
#include "raknet/cat/KeyExchangeInitiator.h"
#include "raknet/cat/KeyExchangeResponder.h"

#include "raknet/cat/EdwardsCurves.h"
#include "raknet/cat/Fortuna.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using cat::EdwardsCurve;
using cat::EdwardsMath;
using cat::FortunaOutput;
using cat::KeyExchangeInitiator;
using cat::KeyExchangeResponder;
using cat::KeyPairGenerator;
using cat::Limb;
using cat::Skein;

// A reproducible generator: the same seed gives the same keys and nonces.
std::unique_ptr<FortunaOutput> SeededRandom(std::uint8_t seed)
{
    std::uint8_t key[FortunaOutput::kKeyBytes];
    // The sum wraps modulo 256. As 31 is odd, different seeds give different first bytes: seed 1
    // starts at 31 and seed 101 at 59.
    for (int i = 0; i < FortunaOutput::kKeyBytes; ++i)
        key[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return std::make_unique<FortunaOutput>(key);
}

Bytes KeyOutput(const Skein& key)
{
    // Generating output advances the hash state, so it is done on a copy and the caller's key
    // stays as it was. Two keys count as equal when their first 64 output bytes match.
    Skein copy = key;
    Bytes out(64);
    copy.Generate(out.data(), static_cast<int>(out.size()));
    return out;
}

// A server and a client as two hosts would hold them: separate math objects
// and generators, and only the server's public key shared.
struct Parties {
    explicit Parties(const EdwardsCurve& curve = cat::kEdwards256, std::uint8_t seed = 1)
        : serverMath(cat::kKeyAgreementRegisters, curve), clientMath(cat::kKeyAgreementRegisters, curve),
          serverRandom(SeededRandom(seed)), clientRandom(SeededRandom(seed + 100)), k(serverMath.Bytes()),
          serverPublic(2 * k), serverPrivate(k)
    {
        // The steps depend on each other: the key pair has to exist before the responder can load
        // it, and the initiator is given the public half alone. Failures here are recorded without
        // ending the constructor, since ASSERT cannot be used in one.
        EXPECT_TRUE(KeyPairGenerator::GenerateKeyPair(&serverMath, serverRandom.get(), serverPublic.data(), 2 * k,
                                                      serverPrivate.data(), k));
        EXPECT_TRUE(responder.Initialize(&serverMath, serverRandom.get(), serverPublic.data(), 2 * k,
                                         serverPrivate.data(), k));
        EXPECT_TRUE(initiator.Initialize(&clientMath, serverPublic.data(), 2 * k));
    }

    // The initiator keeps the private half of this ephemeral key for the ProcessAnswer that
    // follows, so the call changes its state.
    Bytes Challenge()
    {
        Bytes challenge(2 * k);
        EXPECT_TRUE(initiator.GenerateChallenge(&clientMath, clientRandom.get(), challenge.data(), 2 * k));
        return challenge;
    }
    // With k = 32 the answer holds Y in bytes 0 to 63, the nonce R in 64 to 95 and the proof E in
    // 96 to 127. The buffer is reset to 4k zero bytes first, so nothing from an earlier answer
    // remains in it.
    bool Answer(const Bytes& challenge, Bytes& answer, Skein& key)
    {
        answer.assign(4 * k, 0);
        return responder.ProcessChallenge(&serverMath, serverRandom.get(), challenge.data(),
                                          static_cast<int>(challenge.size()), answer.data(), 4 * k, &key);
    }
    // Passes the answer's real size, which lets a test hand in one that is longer than 4k.
    bool Finish(const Bytes& answer, Skein& key)
    {
        return initiator.ProcessAnswer(&clientMath, answer.data(), static_cast<int>(answer.size()), &key);
    }

    // The order of these members matters. They are initialised as declared, k is read from
    // serverMath, and the two key buffers are sized from k.
    EdwardsMath serverMath;
    EdwardsMath clientMath;
    std::unique_ptr<FortunaOutput> serverRandom;
    std::unique_ptr<FortunaOutput> clientRandom;
    int k;
    Bytes serverPublic;
    Bytes serverPrivate;
    KeyExchangeResponder responder;
    KeyExchangeInitiator initiator;
};

struct CurveCase {
    const char* name;
    const EdwardsCurve* curve;
};

class KeyAgreementCurves : public ::testing::TestWithParam<CurveCase> {};

TEST_P(KeyAgreementCurves, BothSidesDeriveTheSameSessionKey)
{
    for (std::uint8_t seed = 1; seed <= 4; ++seed) {
        // Fresh parties for each seed mean new long-term keys, ephemeral keys and nonces in each
        // round.
        Parties p(*GetParam().curve, seed);
        const Bytes challenge = p.Challenge();
        Bytes answer;
        Skein serverKey, clientKey;
        ASSERT_TRUE(p.Answer(challenge, answer, serverKey)) << "seed " << int(seed);
        ASSERT_TRUE(p.Finish(answer, clientKey)) << "seed " << int(seed);
        EXPECT_EQ(KeyOutput(serverKey), KeyOutput(clientKey)) << "seed " << int(seed);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, KeyAgreementCurves,
                         ::testing::Values(CurveCase{"256", &cat::kEdwards256}, CurveCase{"384", &cat::kEdwards384},
                                           CurveCase{"512", &cat::kEdwards512}),
                         [](const auto& info) { return std::string("bits") + info.param.name; });

TEST(KeyAgreement, SessionKeysDifferBetweenConnections)
{
    Parties p;
    Bytes answer;
    Skein first, second;
    ASSERT_TRUE(p.Answer(p.Challenge(), answer, first));
    // The second answer overwrites the first, which is fine because only the two session keys are
    // compared.
    ASSERT_TRUE(p.Answer(p.Challenge(), answer, second));
    EXPECT_NE(KeyOutput(first), KeyOutput(second));
}

TEST(KeyAgreement, AnyChangedByteOfTheAnswerFailsTheInitiator)
{
    Parties p;
    const Bytes challenge = p.Challenge();
    Bytes answer;
    Skein serverKey;
    ASSERT_TRUE(p.Answer(challenge, answer, serverKey));

    // Y (x and y), the nonce R and the proof E, at their edges and inside.
    for (int offset : {0, 31, 32, 63, 64, 80, 95, 96, 110, 127}) {
        // Starts again from the good answer each time, so exactly one bit is wrong in each round.
        Bytes altered = answer;
        altered[offset] ^= 0x01;
        Skein clientKey;
        EXPECT_FALSE(p.Finish(altered, clientKey)) << "answer byte " << offset;
    }
    Skein clientKey;
    // The unchanged answer is still accepted after ten refusals, so a failed attempt does not use
    // up the initiator's ephemeral key.
    EXPECT_TRUE(p.Finish(answer, clientKey));
}

TEST(KeyAgreement, AChangedChallengeByteNeverYieldsAnAgreedKey)
{
    Parties p;
    const Bytes challenge = p.Challenge();
    for (int offset : {0, 17, 31, 32, 50, 63}) {
        Bytes altered = challenge;
        // Coordinates are stored with the low byte first, so at offsets 31 and 63 this flips the
        // top bit of x and of y.
        altered[offset] ^= 0x80;
        Bytes answer;
        Skein serverKey, clientKey;
        // Off the curve the responder refuses; otherwise the initiator does,
        // since its key hash covers the challenge it really sent.
        if (p.Answer(altered, answer, serverKey)) {
            EXPECT_FALSE(p.Finish(answer, clientKey)) << "challenge byte " << offset;
        }
    }
}

// Encodings of points with x ≡ 0 and of points off the curve.
std::vector<std::pair<std::string, Bytes>> BadPoints(EdwardsMath& math)
{
    // Points with x = 0 must be refused because they carry no secret: the identity times any
    // scalar is the identity, and the point of order two gives just two results, depending on
    // whether the scalar is even or odd.
    const int k = math.Bytes();
    // Writes x and then y without checking that they form a point, which is what allows invalid
    // encodings to be built.
    auto point = [&](const Limb* x, const Limb* y) {
        Bytes b(2 * k);
        math.StoreBytes(x, b.data(), k);
        math.StoreBytes(y, b.data() + k, k);
        return b;
    };
    std::vector<Limb> zero(math.Limbs(), 0), one(math.Limbs(), 0), p(math.Limbs()), pMinusOne(math.Limbs());
    one[0] = 1;
    math.CopyModulus(p.data());
    math.Copy(p.data(), pMinusOne.data());
    // p − 1 stands for −1 modulo p, the y of the point of order two.
    math.LimbSubtractWord(pMinusOne.data(), 1);
    // The entry with x = p has nonzero bytes but is zero modulo p, so a test of the raw bytes
    // alone would let it through.
    return {
        {"identity (0, 1)", point(zero.data(), one.data())},
        {"order two (0, -1)", point(zero.data(), pMinusOne.data())},
        {"identity with x written as p", point(p.data(), one.data())},
        {"off the curve (1, 1)", point(one.data(), one.data())},
        {"all zero", Bytes(2 * k, 0)},
    };
}

TEST(KeyAgreement, ChallengesWithZeroXOrOffTheCurveAreRefused)
{
    Parties p;
    for (const auto& [name, challenge] : BadPoints(p.serverMath)) {
        Bytes answer;
        Skein key;
        EXPECT_FALSE(p.Answer(challenge, answer, key)) << name;
    }
    // Refused challenges do not count towards the limit at which the ephemeral key is replaced.
    EXPECT_EQ(p.responder.ChallengeCount(), 0);
}

TEST(KeyAgreement, AnswersWhoseEphemeralKeyIsNotAValidPointAreRefused)
{
    Parties p;
    Bytes answer;
    Skein key;
    ASSERT_TRUE(p.Answer(p.Challenge(), answer, key));
    for (const auto& [name, point] : BadPoints(p.clientMath)) {
        Bytes altered = answer;
        // Only Y is replaced; the nonce and the proof stay as the server made them.
        std::copy(point.begin(), point.end(), altered.begin());
        EXPECT_FALSE(p.Finish(altered, key)) << name;
    }
}

TEST(KeyAgreement, TheEphemeralKeyServesOneHundredChallengesThenOneHundredAndOne)
{
    Parties p;
    const Bytes challenge = p.Challenge();
    // Answers the same challenge again and returns only Y, the responder's ephemeral public key.
    // The lambda returns a value, so it has to use EXPECT_TRUE, as a fatal ASSERT needs a void
    // function.
    auto ephemeral = [&] {
        Bytes answer;
        Skein key;
        EXPECT_TRUE(p.Answer(challenge, answer, key));
        return Bytes(answer.begin(), answer.begin() + 2 * p.k);
    };

    const Bytes first = ephemeral();
    // Starts at 2 because the call above was the first challenge, which makes 100 on this key.
    for (int i = 2; i <= 100; ++i)
        ASSERT_EQ(ephemeral(), first) << "challenge " << i;

    const Bytes second = ephemeral();  // the 101st
    EXPECT_NE(second, first);
    for (int i = 2; i <= 101; ++i)
        ASSERT_EQ(ephemeral(), second) << "challenge " << i << " of the second key";

    // This is the 202nd challenge: 100 were answered with the first key and 101 with the second,
    // counting the one that brought the second key in.
    const Bytes third = ephemeral();
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
}

TEST(KeyAgreement, AnswersAfterARekeyStillAgree)
{
    Parties p;
    Bytes answer;
    Skein serverKey, clientKey;
    const Bytes reused = p.Challenge();
    // Uses up the first ephemeral key. The responder accepts the same challenge repeatedly, so the
    // initiator need not make a new one each time.
    for (int i = 0; i < KeyExchangeResponder::kChallengesPerKey; ++i)
        ASSERT_TRUE(p.Answer(reused, answer, serverKey));
    ASSERT_TRUE(p.Answer(p.Challenge(), answer, serverKey));  // answered with the new key
    // The initiator needs no new setup after the change, because the new ephemeral key arrives
    // inside the answer and the server's long-term key is the same.
    ASSERT_TRUE(p.Finish(answer, clientKey));
    EXPECT_EQ(KeyOutput(serverKey), KeyOutput(clientKey));
}

TEST(KeyAgreement, AnAnswerNeedsAChallengeOfItsOwn)
{
    Parties p;
    Bytes answer;
    Skein serverKey, clientKey;
    ASSERT_TRUE(p.Answer(p.Challenge(), answer, serverKey));
    // Without the private half of its challenge the initiator cannot finish, even though the
    // answer itself is good.
    p.initiator.ClearEphemeral();
    EXPECT_FALSE(p.Finish(answer, clientKey));

    // Knows the right server key but has never made a challenge, so there is nothing for the
    // answer to belong to.
    KeyExchangeInitiator fresh;
    ASSERT_TRUE(fresh.Initialize(&p.clientMath, p.serverPublic.data(), 2 * p.k));
    EXPECT_FALSE(fresh.ProcessAnswer(&p.clientMath, answer.data(), 4 * p.k, &clientKey));
}

TEST(KeyAgreement, WrongSizesAndMissingObjectsFail)
{
    Parties p;
    const int k = p.k;
    Bytes buffer(8 * k, 0);
    Skein key;
    // None of the Initialize calls on these two succeeds, and the later check of a responder
    // without keys relies on r staying empty.
    KeyExchangeResponder r;
    KeyExchangeInitiator i;
    auto* rng = p.serverRandom.get();
    auto* math = &p.serverMath;
    const std::uint8_t* pub = p.serverPublic.data();
    const std::uint8_t* priv = p.serverPrivate.data();

    EXPECT_FALSE(r.Initialize(nullptr, rng, pub, 2 * k, priv, k));
    EXPECT_FALSE(r.Initialize(math, nullptr, pub, 2 * k, priv, k));
    // Key sizes must match exactly: one byte too few is refused here and one too many on the next
    // line.
    EXPECT_FALSE(r.Initialize(math, rng, pub, 2 * k - 1, priv, k));
    EXPECT_FALSE(r.Initialize(math, rng, pub, 2 * k, priv, k + 1));
    EXPECT_FALSE(i.Initialize(math, pub, 2 * k + 1));
    EXPECT_FALSE(i.Initialize(nullptr, pub, 2 * k));

    // A math object without the registers the agreement needs.
    EdwardsMath small(4, cat::kEdwards256);
    // The curve and the keys are right, so the register count is the only reason left to refuse.
    EXPECT_FALSE(r.Initialize(&small, rng, pub, 2 * k, priv, k));

    const Bytes challenge = p.Challenge();
    Bytes answer(4 * k);
    // The responder from Parties is fully set up, so in each of these calls the one changed
    // argument must cause the failure.
    EXPECT_FALSE(p.responder.ProcessChallenge(math, rng, challenge.data(), 2 * k - 1, answer.data(), 4 * k, &key));
    EXPECT_FALSE(p.responder.ProcessChallenge(math, rng, challenge.data(), 2 * k, answer.data(), 4 * k - 1, &key));
    EXPECT_FALSE(p.responder.ProcessChallenge(math, rng, challenge.data(), 2 * k, answer.data(), 4 * k, nullptr));
    EXPECT_FALSE(p.responder.ProcessChallenge(math, nullptr, challenge.data(), 2 * k, answer.data(), 4 * k, &key));
    EXPECT_FALSE(r.ProcessChallenge(math, rng, challenge.data(), 2 * k, answer.data(), 4 * k, &key))
        << "a responder without keys answers nothing";

    // Fills the buffer with a good answer first, which leaves the short size as the only fault in
    // the next call.
    ASSERT_TRUE(p.Answer(challenge, answer, key));
    EXPECT_FALSE(p.initiator.ProcessAnswer(&p.clientMath, answer.data(), 4 * k - 1, &key));
    EXPECT_FALSE(KeyPairGenerator::GenerateKeyPair(math, rng, buffer.data(), 2 * k, buffer.data(), k - 1));
    EXPECT_FALSE(KeyPairGenerator::GenerateKeyPair(math, nullptr, buffer.data(), 2 * k, buffer.data(), k));
}

TEST(KeyAgreement, TheInitiatorReadsOnlyTheFirstFourKBytesOfALongerAnswer)
{
    Parties p;
    Bytes answer;
    Skein serverKey, clientKey;
    ASSERT_TRUE(p.Answer(p.Challenge(), answer, serverKey));
    // Four bytes beyond 4k are ignored, whereas an answer one byte short of 4k is refused.
    answer.resize(answer.size() + 4, 0xAB);
    ASSERT_TRUE(p.Finish(answer, clientKey));
    EXPECT_EQ(KeyOutput(serverKey), KeyOutput(clientKey));
}

TEST(KeyPairs, TwoPairsDifferAndEachPublicKeyIsThePrivateKeyTimesTheGenerator)
{
    EdwardsMath math(cat::kKeyAgreementRegisters, cat::kEdwards256);
    // The check has its own math object, so it shares no registers with the one that made the
    // keys.
    EdwardsMath check(8, cat::kEdwards256);
    auto rng = SeededRandom(7);
    Bytes pub[2] = {Bytes(64), Bytes(64)}, priv[2] = {Bytes(32), Bytes(32)};
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(KeyPairGenerator::GenerateKeyPair(&math, rng.get(), pub[n].data(), 64, priv[n].data(), 32));

        Limb* point = check.Register(0);
        ASSERT_TRUE(check.LoadAffinePoint(pub[n].data(), pub[n].data() + 32, point));
        EXPECT_FALSE(check.IsZero(point)) << "x of the public key";

        // Plain double-and-add, a different road from the key generator's window table.
        Limb* scalar = check.Register(4);
        check.LoadBytes(priv[n].data(), 32, scalar);
        // Together with the next line this requires a private key from 2 to q − 1. Zero would give
        // the identity, and one would make the public key the generator itself.
        EXPECT_TRUE(check.Less(scalar, check.CurveOrder()));
        EXPECT_FALSE(check.LessWord(scalar, 2));
        Limb* expected = check.Register(5);
        check.ScalarMultiplySimple(check.Generator(), scalar, 0, expected);
        Bytes x(32), y(32);
        // A projective point can be written in many ways, so both sides are compared as affine
        // bytes.
        check.StoreAffineXY(expected, x.data(), y.data());
        EXPECT_EQ(Bytes(pub[n].begin(), pub[n].begin() + 32), x);
        EXPECT_EQ(Bytes(pub[n].begin() + 32, pub[n].end()), y);
    }
    // Both pairs come from one generator, whose stream has moved on by the second call.
    EXPECT_NE(pub[0], pub[1]);
    EXPECT_NE(priv[0], priv[1]);
}

// An initiator with an identity, and the proof it made for one answer.
struct IdentityCase : Parties {
    IdentityCase() : identityPublic(64), identityPrivate(32), proof(160)
    {
        EXPECT_TRUE(KeyPairGenerator::GenerateKeyPair(&clientMath, clientRandom.get(), identityPublic.data(), 64,
                                                      identityPrivate.data(), 32));
        EXPECT_TRUE(initiator.SetIdentity(&clientMath, identityPublic.data(), 64, identityPrivate.data(), 32));
        Skein serverKey, clientKey;
        EXPECT_TRUE(Answer(Challenge(), answer, serverKey));
        EXPECT_TRUE(initiator.ProcessAnswerWithIdentity(&clientMath, clientRandom.get(), answer.data(), 128,
                                                        &clientKey, proof.data(), 160));
        // The responder derived its key before it saw any identity, so this shows that making a
        // proof leaves the session key unchanged.
        EXPECT_EQ(KeyOutput(serverKey), KeyOutput(clientKey));
    }
    bool Verify(const Bytes& forAnswer, const Bytes& withProof, Bytes& out)
    {
        // Cleared before the call so a test can tell whether a failed verification wrote anything.
        out.assign(64, 0);
        return responder.VerifyInitiatorIdentity(&serverMath, forAnswer.data(), 128, withProof.data(), 160,
                                                 out.data(), 64);
    }

    Bytes identityPublic;
    Bytes identityPrivate;
    Bytes answer;
    Bytes proof;
};

TEST(IdentityProof, VerifiesToExactlyTheIdentityKey)
{
    IdentityCase c;
    // The proof opens with the identity's public key in plain form.
    EXPECT_EQ(Bytes(c.proof.begin(), c.proof.begin() + 64), c.identityPublic);
    Bytes out;
    ASSERT_TRUE(c.Verify(c.answer, c.proof, out));
    EXPECT_EQ(out, c.identityPublic);
}

TEST(IdentityProof, AnyChangedByteFails)
{
    IdentityCase c;
    // I (x and y), the nonce V, the hash e and the scalar s.
    for (int offset : {0, 40, 64, 90, 96, 127, 128, 140, 159}) {
        Bytes altered = c.proof;
        altered[offset] ^= 0x04;
        Bytes out;
        EXPECT_FALSE(c.Verify(c.answer, altered, out)) << "proof byte " << offset;
        EXPECT_EQ(out, Bytes(64, 0)) << "nothing is written on failure";
    }
}

TEST(IdentityProof, FailsWithAnotherAnswer)
{
    IdentityCase c;
    Bytes other;
    Skein key;
    ASSERT_TRUE(c.Answer(c.Challenge(), other, key));
    // Both answers carry the same Y, because the responder is still on its first ephemeral key.
    // The nonces must differ, or the test would not be comparing two distinct answers.
    ASSERT_NE(Bytes(other.begin() + 64, other.begin() + 96), Bytes(c.answer.begin() + 64, c.answer.begin() + 96));
    Bytes out;
    EXPECT_FALSE(c.Verify(other, c.proof, out));
}

TEST(IdentityProof, DegenerateHashOrScalarIsRefused)
{
    IdentityCase c;
    Bytes order(32);
    c.serverMath.StoreBytes(c.serverMath.CurveOrder(), order.data(), 32);

    struct Case {
        const char* name;
        int offset;
        Bytes value;
    };
    // The valid range is e not zero modulo q and s from 1 to q − 1. The value q is tried because
    // its bytes are not zero although it reduces to zero, and 32 bytes of 0xFF lie above q.
    const Case cases[] = {
        {"e = 0", 96, Bytes(32, 0)},
        {"e = q (0 modulo q)", 96, order},
        {"s = 0", 128, Bytes(32, 0)},
        {"s = q", 128, order},
        {"s at the top", 128, Bytes(32, 0xFF)},
    };
    for (const Case& k : cases) {
        Bytes altered = c.proof;
        std::copy(k.value.begin(), k.value.end(), altered.begin() + k.offset);
        Bytes out;
        EXPECT_FALSE(c.Verify(c.answer, altered, out)) << k.name;
    }
}

TEST(IdentityProof, NeedsAnIdentityAndTheRightProofSize)
{
    // Plain Parties never calls SetIdentity, which is the state the first check needs.
    Parties p;
    Bytes answer, proof(160);
    Skein key;
    ASSERT_TRUE(p.Answer(p.Challenge(), answer, key));
    EXPECT_FALSE(p.initiator.ProcessAnswerWithIdentity(&p.clientMath, p.clientRandom.get(), answer.data(), 128, &key,
                                                       proof.data(), 160))
        << "no identity set";

    Bytes badIdentity(64, 0);
    // Byte 32 is the lowest byte of y, so this encodes x = 0 and y = 1.
    badIdentity[32] = 1;  // the identity point (0, 1)
    EXPECT_FALSE(p.initiator.SetIdentity(&p.clientMath, badIdentity.data(), 64, p.serverPrivate.data(), 32));
    // The server's pair serves as the identity here because it is a valid key pair. That leaves
    // the proof size, one byte short of 160, as the only fault in the last call.
    ASSERT_TRUE(p.initiator.SetIdentity(&p.clientMath, p.serverPublic.data(), 64, p.serverPrivate.data(), 32));
    EXPECT_FALSE(p.initiator.ProcessAnswerWithIdentity(&p.clientMath, p.clientRandom.get(), answer.data(), 128, &key,
                                                       proof.data(), 159));
}

}  // namespace

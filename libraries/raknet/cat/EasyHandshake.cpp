/*
 * Drives both sides of the key agreement with one object's math and generator, then turns the
 * agreed key into datagram protection. The client generates a challenge, the server answers it and
 * keys its end, and the client processes that answer and keys the other end, optionally producing
 * an identity proof for the server to verify. Either side has to be initialized first. Buffers
 * arrive as bare pointers, so callers must supply the full fixed sizes.
 */
#include "raknet/cat/EasyHandshake.h"

#include <new>

#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/CookieJar.h"
#include "raknet/cat/EdwardsCurves.h"
#include "raknet/cat/ProtocolConstants.h"

namespace cat {

EasyHandshake::EasyHandshake()
{
    // The result shows in CreateOutput: an unseeded factory hands out no
    // generator, and every call that needs one then fails.
    FortunaFactory::Initialize();
    math.reset(new (std::nothrow) EdwardsMath(kKeyAgreementRegisters, kEdwards256));
    // An object that failed its own setup is dropped, so a non-null math pointer also means a
    // valid one, which Ready relies on.
    if (math && !math->Valid())
        math.reset();
    csprng = FortunaFactory::CreateOutput();
}

EasyHandshake::~EasyHandshake()
{
    // The math object overwrites its registers when it releases them.
    math.reset();
    // Released by hand because members are otherwise destroyed after this body, when the factory
    // reference has already been given up.
    csprng.reset();
    FortunaFactory::Shutdown();
}

bool EasyHandshake::GenerateServerKey(std::uint8_t* publicKey, std::uint8_t* privateKey)
{
    return KeyPairGenerator::GenerateKeyPair(math.get(), csprng.get(), publicKey, kPublicKeyBytes, privateKey,
                                             kPrivateKeyBytes);
}

bool EasyHandshake::GenerateRandomNumber(void* buffer, int bytes)
{
    // Zero bytes with a valid buffer counts as success.
    if (!csprng || !buffer || bytes < 0)
        return false;
    csprng->Generate(buffer, bytes);
    return true;
}

bool ServerEasyHandshake::Initialize(const std::uint8_t* publicKey, const std::uint8_t* privateKey)
{
    return responder.Initialize(math.get(), csprng.get(), publicKey, kPublicKeyBytes, privateKey, kPrivateKeyBytes);
}

void ServerEasyHandshake::FillCookieJar(CookieJar* jar)
{
    // Without a generator the jar's key stays as it was and the caller gets no signal, so check
    // Ready beforehand.
    if (jar && csprng)
        jar->FillKey(csprng.get());
}

bool ServerEasyHandshake::ProcessChallenge(const std::uint8_t* challenge, std::uint8_t* answer,
                                           AuthenticatedEncryption* encryption)
{
    if (!encryption)
        return false;
    Skein key;
    // SetKey runs only once the responder has agreed on a key. The answer may already be written
    // when SetKey fails, so send it only on true. Any AES choice must be made on the encryption
    // object before this call, because SetKey acts on it.
    return responder.ProcessChallenge(math.get(), csprng.get(), challenge, kChallengeBytes, answer, kAnswerBytes,
                                      &key) &&
           encryption->SetKey(kSessionKeyBytes, &key, false, protocol::kKeyName);
}

bool ServerEasyHandshake::VerifyInitiatorIdentity(const std::uint8_t* answer, const std::uint8_t* identityProof,
                                                  std::uint8_t* initiatorPublicKey)
{
    // The answer must be the same 128 bytes that ProcessChallenge produced for this client, so the
    // caller has to keep them until the proof arrives.
    return responder.VerifyInitiatorIdentity(math.get(), answer, kAnswerBytes, identityProof, kIdentityProofBytes,
                                             initiatorPublicKey, kPublicKeyBytes);
}

bool ClientEasyHandshake::Initialize(const std::uint8_t* serverPublicKey)
{
    return initiator.Initialize(math.get(), serverPublicKey, kPublicKeyBytes);
}

bool ClientEasyHandshake::SetIdentity(const std::uint8_t* publicKey, const std::uint8_t* privateKey)
{
    return initiator.SetIdentity(math.get(), publicKey, kPublicKeyBytes, privateKey, kPrivateKeyBytes);
}

bool ClientEasyHandshake::GenerateChallenge(std::uint8_t* challenge)
{
    return initiator.GenerateChallenge(math.get(), csprng.get(), challenge, kChallengeBytes);
}

// Takes the key by reference because callers fill it in the call that yields the first argument; a
// copy could be made before it is filled. Callers also rule out a null encryption object, which is
// dereferenced here. The ephemeral key is cleared only after both steps succeed.
bool ClientEasyHandshake::Finish(bool agreed, Skein& key, AuthenticatedEncryption* encryption)
{
    if (!agreed || !encryption->SetKey(kSessionKeyBytes, &key, true, protocol::kKeyName))
        return false;
    initiator.ClearEphemeral();
    return true;
}

bool ClientEasyHandshake::ProcessAnswer(const std::uint8_t* answer, AuthenticatedEncryption* encryption)
{
    if (!encryption)
        return false;
    Skein key;
    return Finish(initiator.ProcessAnswer(math.get(), answer, kAnswerBytes, &key), key, encryption);
}

bool ClientEasyHandshake::ProcessAnswerWithIdentity(const std::uint8_t* answer, std::uint8_t* identityProof,
                                                    AuthenticatedEncryption* encryption)
{
    if (!encryption)
        return false;
    Skein key;
    // Unlike ProcessAnswer this needs the generator too. Use the proof only when the result is
    // true, as keying can still fail after the agreement.
    return Finish(initiator.ProcessAnswerWithIdentity(math.get(), csprng.get(), answer, kAnswerBytes, &key,
                                                      identityProof, kIdentityProofBytes),
                  key, encryption);
}

}  // namespace cat

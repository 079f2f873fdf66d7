// Large client events and procedure calls leave compressed with a real zstd
// dictionary when that makes them shorter, inside a batch too; training
// collects the same messages and saves a dictionary every 20 samples.

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ClientCallTestSupport.h"
#include "server/PlayerPool.h"
#include "server/network/MessageBatch.h"
#include "server/resources/TriggerDictionary.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/TriggerCompression.h"

namespace {

using playertest::Bytes;
using playertest::Message;
using qor::GameMessageId;

// A function-local static is created on first use, so the directory exists before the server
// configuration is given a path in it. The suite setup and the tests share this one directory.
zavo_test::ScratchDir& Dir() {
  static zavo_test::ScratchDir dir;
  return dir;
}

// Builds text like "slot:17ammo,530" from a few repeated words, which a dictionary can shorten
// well. The loop may overshoot, so the final resize cuts the text to the exact length. The same
// generator state gives the same text on every run.
std::string EventText(std::mt19937& random, std::size_t length) {
  static const char* const kWords[] = {"inventory", "update", "weapon", "slot", "ammo", "player", "vehicle", "door"};
  std::string text;
  while (text.size() < length) {
    text += kWords[random() % 8];
    text += random() % 2 ? ':' : ',';
    text += std::to_string(random() % 1000);
  }
  text.resize(length);
  return text;
}

// Every test runs on a server whose configuration switches logging and
// training on, with a dictionary trained here and loaded as the scan would.
class TriggerCompressionTest : public clientcalltest::ClientCallTest {
 protected:
  static void SetUpTestSuite() {
    // The server is started first, with trained.bin as the file that training saves to. The
    // dictionary in use comes from dict.bin, so a save during the tests does not overwrite the
    // file loaded here.
    playertest::Server::Get(R"(, "trigger-compression-logging": true, "trigger-compression-training": true,
                             "trigger-compression-dictionary": ")" +
                            Dir().File("trained.bin") + "\"");
    ZDM trainer;
    std::mt19937 random(1);
    for (int i = 0; i < 2000; ++i) {
      // Sample lengths run from 60 to 259 bytes, and the fixed seed makes the training input the
      // same on every run.
      const std::string sample = EventText(random, 60 + random() % 200);
      trainer.AddSample(sample.data(), sample.size());
    }
    ASSERT_TRUE(trainer.Train(Dir().File("dict.bin"), 16 * 1024, false));
    worldtest::CaptureStdout quiet;
    ASSERT_TRUE(LoadTriggerCompressionDictionary(GetTriggerCompressionDictionary(), Dir().File("dict.bin")));
  }

  void SetUp() override {
    ClientCallTest::SetUp();
    playertest::Join(0);
    // Throws away what the join itself sent, so that OnlySend in a test sees the test's own
    // message and nothing else.
    Sends();
  }


  static qor::Player& P() { return *qor::EntityRegistry<qor::Player>::Get().At(0); }

  // A client event whose whole message is `bytes` long: one string argument.
  static std::vector<zavo::arg_t> ArgsForMessageOf(std::size_t bytes, bool compressible) {
    // The framing takes 16 bytes, among them 3 of header and 8 of hash, so a message of 96 bytes
    // leaves 80 characters of text. A size below 16 would wrap around, as the arithmetic is
    // unsigned.
    const std::size_t textLength = bytes - (3 + 8 + 2 + 1 + 2);
    std::mt19937 random(static_cast<unsigned>(bytes));
    std::string text = EventText(random, textLength);
    if (!compressible) {
      // Spreads the characters evenly over 90 printable codes, '!' to 'z', which removes the
      // repeated words that the dictionary relies on.
      for (char& c : text) c = static_cast<char>('!' + random() % 90);
    }
    std::vector<zavo::arg_t> args(1);
    args[0].SetString(text);
    return args;
  }

  // Builds the expected plain message with the same argument writer, so the tests compare the
  // effect of compression and not the argument format.
  static Bytes Uncompressed(GameMessageId id, std::uint64_t hash, const std::vector<zavo::arg_t>& args) {
    RakNet::BitStream out;
    out.WriteGameMessageHeader(id);
    out.Write(hash);
    qor::WriteArguments(out, args.data(), static_cast<int>(args.size()));
    return Bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
  }

  // The message a compressed one stands for: the original id, the payload
  // decompressed with the dictionary.
  static Bytes Expand(const Bytes& compressed) {
    // This check cannot be an ASSERT because the function returns a value, and the fatal macros
    // need a void one.
    EXPECT_GE(compressed.size(), 4u);
    std::vector<std::uint8_t> payload(70000);
    const std::uint64_t size = GetTriggerCompressionDictionary().Decompress(
        compressed.data() + 3, compressed.size() - 3, payload.data(), payload.size());
    EXPECT_LT(size, payload.size());
    // The id sits in bytes 1 and 2, low byte first. A compressed message has the id one above the
    // plain one, so 36 becomes 35 for a client event and 115 becomes 114 for a procedure call.
    const std::uint16_t id = static_cast<std::uint16_t>(compressed[1] | compressed[2] << 8) - 1;
    Bytes message = Message(static_cast<GameMessageId>(id));
    message.insert(message.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
    return message;
  }
};

// The three steps lie on both sides of the threshold: 95 bytes that would shrink, 96 that do
// shrink, and 96 that do not. The log line tells the first from the last, since both leave
// uncompressed.
TEST_F(TriggerCompressionTest, MessagesFrom96BytesAreCompressedWhenThatIsShorter) {
  const std::uint64_t hash = 0x0123456789ABCDEFull;
  ZDM& dictionary = GetTriggerCompressionDictionary();

  // 95 bytes: neither compressed nor sampled, however well it would shrink.
  auto args = ArgsForMessageOf(95, true);
  std::size_t samples = dictionary.SampleCount();
  worldtest::CaptureStdout out95;
  P().CallHash(hash, args.data(), 1, true);
  nettest::Sent s = OnlySend();
  EXPECT_EQ(s.bytes, Uncompressed(GameMessageId::TriggerClientEvent, hash, args));
  EXPECT_EQ(s.bytes.size(), 95u);
  EXPECT_EQ(out95.Text().find("Trigger Compression"), std::string::npos);
  EXPECT_EQ(dictionary.SampleCount(), samples);

  // 96 bytes that shrink: sent as message 36 with the same payload.
  args = ArgsForMessageOf(96, true);
  worldtest::CaptureStdout out96;
  // The last argument is false here, which shows as UNRELIABLE below; compression must keep the
  // requested reliability.
  P().CallHash(hash, args.data(), 1, false);
  s = OnlySend();
  ASSERT_GE(s.bytes.size(), 3u);
  EXPECT_EQ(s.bytes[1], 36);
  EXPECT_LT(s.bytes.size(), 96u);
  EXPECT_EQ(Expand(s.bytes), Uncompressed(GameMessageId::TriggerClientEvent, hash, args));
  EXPECT_EQ(s.reliability, UNRELIABLE);
  EXPECT_TRUE(playertest::IsToAddressOnly(s, playertest::FakePlayerPeer::AddressOf(0)));
  // Both figures in the log count whole messages, so cmp equals the number of bytes really sent,
  // header included.
  EXPECT_NE(out96.Text().find("\033[33m[INFO] \033[0mTrigger Compression: src: 96; cmp: " +
                              std::to_string(s.bytes.size()) + "; ("),
            std::string::npos)
      << out96.Text();

  // 96 bytes of noise: offered to the compressor, sent as they are.
  args = ArgsForMessageOf(96, false);
  worldtest::CaptureStdout outNoise;
  P().CallHash(hash, args.data(), 1, true);
  s = OnlySend();
  EXPECT_EQ(s.bytes, Uncompressed(GameMessageId::TriggerClientEvent, hash, args));
  // The log line proves that compression was tried, although the plain bytes were sent.
  EXPECT_NE(outNoise.Text().find("Trigger Compression: src: 96; cmp: "), std::string::npos);
}

TEST_F(TriggerCompressionTest, ProcedureCallsAndGroupEventsCompressToo) {
  const auto args = ArgsForMessageOf(400, true);
  worldtest::CaptureStdout quiet;
  // The call picks its own id and returns it. The id stands between the hash and the arguments, so
  // the expected message can be built only afterwards.
  const std::int32_t id = P().CallProcHash(0x77, args.data(), 1);
  nettest::Sent s = OnlySend();
  EXPECT_EQ(s.bytes[1], 115);
  RakNet::BitStream expected;
  expected.WriteGameMessageHeader(GameMessageId::CallProcedure);
  expected.Write(std::uint64_t{0x77});
  expected.Write(id);
  qor::WriteArguments(expected, args.data(), 1);
  EXPECT_EQ(Expand(s.bytes), Bytes(expected.GetData(), expected.GetData() + expected.GetNumberOfBytesUsed()));

  // The group call sends to a list of targets, and compression must leave that list as it is.
  qor::GetPlayerPoolObject().CallHashFor({&P()}, 0x88, true, args.data(), 1);
  s = OnlySend();
  EXPECT_EQ(s.bytes[1], 36);
  EXPECT_EQ(Expand(s.bytes), Uncompressed(GameMessageId::TriggerClientEvent, 0x88, args));
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{0}));
}

TEST_F(TriggerCompressionTest, AnEventInsideAnOpenBatchIsCompressedInPlace) {
  const auto args = ArgsForMessageOf(300, true);
  worldtest::CaptureStdout quiet;
  server::StartBatch();
  qor::GetPlayerPoolObject().Broadcast("before");
  qor::GetPlayerPoolObject().CallHash(0x99, args.data(), 1);
  qor::GetPlayerPoolObject().Broadcast("after");
  server::EndBatch();
  const nettest::Sent s = OnlySend();
  ASSERT_FALSE(s.bytes.empty());
  ASSERT_EQ(s.bytes[0], server::ID_MULTI_PACKET);

  // Entries: u16 bit length, then the message.
  std::vector<Bytes> entries;
  // Starts behind the packet id byte, and the condition ensures that a full two-byte length can be
  // read. A length of zero ends the entries.
  for (std::size_t at = 1; at + 2 <= s.bytes.size();) {
    const std::size_t bits = s.bytes[at] | s.bytes[at + 1] << 8;
    if (bits == 0) break;
    // Lengths are in bits and rounded up to whole bytes, so 41 bits take 6 bytes. The check below
    // stops the test before an entry could reach past the end of the packet.
    const std::size_t bytes = (bits + 7) / 8;
    ASSERT_LE(at + 2 + bytes, s.bytes.size());
    entries.emplace_back(s.bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                         s.bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + bytes));
    at += 2 + bytes;
  }
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], Bytes(Message(GameMessageId::OutputChatBox).Text("before")));
  // The compressed entry must keep its place between the two chat messages, with its length field
  // matching the shorter form.
  EXPECT_EQ(entries[1][1], 36);
  EXPECT_EQ(Expand(entries[1]), Uncompressed(GameMessageId::TriggerClientEvent, 0x99, args));
  EXPECT_EQ(entries[2], Bytes(Message(GameMessageId::OutputChatBox).Text("after")));
}

TEST_F(TriggerCompressionTest, EveryTwentiethSampleSavesATrainedDictionaryOwnerOnly) {
  const std::string path = Dir().File("trained.bin");
  std::string output;
  // Earlier tests may have added samples already, so the save can come at any of these 20 events,
  // but no later than the last. The loop stops at the first one that logs it.
  for (int i = 0; i < 20 && output.find("TCD: Saving") == std::string::npos; ++i) {
    // Sizes run from 150 to 910 bytes, all above the 96-byte threshold, so each event counts as a
    // sample.
    const auto args = ArgsForMessageOf(150 + 40 * static_cast<std::size_t>(i), true);
    worldtest::CaptureStdout capture;
    P().CallHash(0x42, args.data(), 1, true);
    output = capture.Text();
  }
  // Clears the events sent by the loop; OnlySend at the end expects a single message.
  Sends();
  ZDM& dictionary = GetTriggerCompressionDictionary();
  std::ostringstream expected;
  expected << "\033[33m[INFO] \033[0mTCD: Saving compression dictionary (" << path << "). Training samples size: ";
  EXPECT_NE(output.find(expected.str()), std::string::npos) << output;
  // The sample size in front of the unit is left out of the comparison, and just the text around
  // it is checked.
  EXPECT_NE(output.find(" MB...\n"), std::string::npos) << output;
  worldtest::CaptureStdout trainerOutput;
  // Training may still be running when the event call returns, so the file is examined only after
  // waiting for it.
  EXPECT_TRUE(dictionary.WaitForTraining()) << trainerOutput.Text();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: 0600 lets the owner read and
  // write, and gives group and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The dictionary in use is not replaced by the training.
  const auto args = ArgsForMessageOf(300, true);
  P().CallHash(0x43, args.data(), 1, true);
  EXPECT_EQ(Expand(OnlySend().bytes), Uncompressed(GameMessageId::TriggerClientEvent, 0x43, args));
}

}  // namespace

// The master-list announcer in-process: the records it builds, byte for byte,
// and its thread against our fake master list on a free port (announcement,
// heartbeats that follow the player count, reconnection after a drop, the
// stop switch).

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "server/CaptureStdout.h"
#include "server/FreePort.h"
#include "server/network/MasterServer.h"
#include "server/network/master_list/FakeMasterList.h"

namespace {

using qor::Announcement;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// u16 length + bytes, little-endian.
void Text(Bytes& out, const std::string& text) {
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  out.insert(out.end(), text.begin(), text.end());
}

// The texts have blanks, a tab and a newline around them to show the trimming, and the download
// size has eight different bytes, so a wrong byte order cannot go unnoticed.
Announcement Sample() {
  Announcement a;
  a.port = 22005;
  a.maxPlayers = 1000;
  a.name = "  My server\t";
  a.gameMode = "\nfreeroam ";
  a.language = " en ";
  a.url = "zavo.test";
  a.downloadSize = 0x0102030405060708ULL;
  return a;
}

// The record of Sample() with these name, game mode, flags and tail fields.
Bytes Expected(const std::string& name, const std::string& gameMode, std::uint8_t flags, const Bytes& tail = {}) {
  // 0xF5, 0x55 is port 22005 (0x55F5) and 0xE8, 0x03 is 1000 players (0x03E8), both low byte
  // first.
  Bytes out = {0xCC, 2, 0, 0, 0, flags, 0xF5, 0x55, 0xE8, 0x03};
  Text(out, name);
  Text(out, gameMode);
  Text(out, "en");
  Text(out, "zavo.test");
  // Shifting by 0, 8 up to 56 bits writes the lowest byte first: 08, 07 and on to 01.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(0x0102030405060708ULL >> (8 * i)));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(AnnouncementRecord, FieldsFlagsAndCuts) {
  struct Case {
    const char* what;
    std::function<void(Announcement&)> change;
    Bytes expected;
  };
  // The optional fields follow the download size in this order and, unlike the name and game mode,
  // keep their blanks.
  Bytes textAndHost;
  Text(textAndHost, " desc ");
  Text(textAndHost, "http://dl.test");
  const std::string e = "\xC3\xA9";  // two bytes
  const Case cases[] = {
      {"trimmed texts, no optional fields", [](Announcement&) {}, Expected("My server", "freeroam", 0x01)},
      {"voice chat", [](Announcement& a) { a.voiceChat = true; }, Expected("My server", "freeroam", 0x05)},
      {"text and download host, untrimmed, text first",
       [](Announcement& a) {
         // Setting both fields adds 0x02 and 0x08 to the base flag 0x01, giving 0x0B. The case
         // sets them together, so it does not show which bit belongs to which field.
         a.text = " desc ";
         a.downloadHost = "http://dl.test";
       },
       Expected("My server", "freeroam", 0x0B, textAndHost)},
      {"100-byte name and 25-byte game mode",
       [](Announcement& a) {
         // The limits are in bytes: 85 for the name and 20 for the game mode. Longer texts are
         // cut, not refused.
         a.name = std::string(100, 'n');
         a.gameMode = std::string(25, 'g');
       },
       Expected(std::string(85, 'n'), std::string(20, 'g'), 0x01)},
      {"cuts never split a character",
       [&](Announcement& a) {
         // 84 letters and a two-byte character make 86 bytes. A cut at 85 would leave half the
         // character, so all of it goes and 84 bytes remain.
         a.name = std::string(84, 'n') + e;
         // 19 + 2 + 1 = 22 bytes, and the limit of 20 falls inside the two-byte character, so 19
         // remain. The "x" must not move up into the free byte.
         a.gameMode = std::string(19, 'g') + e + "x";
       },
       Expected(std::string(84, 'n'), std::string(19, 'g'), 0x01)},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh sample, so no change carries over into the next.
    Announcement a = Sample();
    c.change(a);
    const std::optional<Bytes> record = qor::BuildAnnouncementRecord(a);
    ASSERT_TRUE(record) << c.what;
    EXPECT_EQ(*record, c.expected) << c.what;
  }
}

TEST(AnnouncementRecord, EmptyNameOrGameModeIsNotListed) {
  // One of the two texts is only whitespace in each pair and the other is valid, so either alone
  // is enough to refuse the record.
  for (const auto& [name, gameMode] : {std::pair{" \t\n", "freeroam"}, std::pair{"x", "   "}}) {
    Announcement a = Sample();
    a.name = name;
    a.gameMode = gameMode;
    EXPECT_FALSE(qor::BuildAnnouncementRecord(a)) << '"' << name << "\" \"" << gameMode << '"';
  }
  // The count is a u16 with its low byte first: 0x1234 is sent as 0x34, 0x12.
  EXPECT_EQ(qor::BuildHeartbeatRecord(0x1234), (Bytes{0xC9, 0x34, 0x12}));
}

TEST(ResolveHost, DottedTextAndItsCache) {
  EXPECT_EQ(qor::ResolveHost("127.0.0.1", "127.0.0.2"), "127.0.0.1");
  EXPECT_EQ(qor::ResolveHost("host.invalid", "127.0.0.3"), "127.0.0.3");
  // Neither resolves: the last success is kept for the process.
  EXPECT_EQ(qor::ResolveHost("host.invalid", "other.invalid"), "127.0.0.3");
}

class Announcer : public ::testing::Test {
 protected:
  const std::uint16_t port = zavo_test::FreeGamePort();
  // Atomic because the test changes it while the announcer's thread may be reading it.
  std::atomic<std::uint16_t> players{0};

  qor::AnnouncerSettings Settings() const {
    qor::AnnouncerSettings s;
    s.announce = true;
    // Both hosts point to this machine, so falling back cannot take a test out to a real service.
    s.primaryHost = s.fallbackHost = "127.0.0.1";
    s.servicePort = port;
    s.bind = "127.0.0.1";
    // Short periods keep the tests quick; the waits in the tests have far longer bounds, so a slow
    // machine does not fail them.
    s.heartbeatPeriod = 300ms;
    s.connectedPoll = 50ms;
    s.reconnectDelay = 200ms;
    return s;
  }
  std::unique_ptr<qor::MasterServer> Start(qor::AnnouncerSettings settings) {
    // The second callback reads `players` through `this`, so the announcer must not outlive the
    // fixture; the tests hold it in a local of the test body.
    return std::make_unique<qor::MasterServer>(
        std::move(settings), [] { return Sample(); }, [this] { return players.load(); });
  }
};

TEST_F(Announcer, AnnouncesThenHeartbeatsFollowThePlayerCount) {
  zavo_test::FakeMasterList master(port);
  // Capturing starts before the announcer does, or its first line could be missed.
  zavo_test::CaptureStdout out;
  auto announcer = Start(Settings());
  // A heartbeat with the old count has arrived before the count changes, so the later 7 proves
  // that the count is read anew.
  ASSERT_TRUE(master.WaitForCount(0xC9, 1));
  players = 7;
  ASSERT_TRUE(master.WaitUntil([](const auto& records) {
    return !records.empty() && records.back().bytes == Bytes{0xC9, 7, 0};
  }));
  // Stopped before records and output are compared, so neither can grow during the checks.
  announcer->Stop();
  EXPECT_FALSE(announcer->IsRunning());

  const auto records = master.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().bytes, Expected("My server", "freeroam", 0x01));
  // One announcement serves the whole connection; the heartbeats do not repeat it.
  EXPECT_EQ(zavo_test::FakeMasterList::CountOf(records, 0xCC), 1u);
  EXPECT_EQ(out.Text(),
            "\033[33m[INFO] \033[0mMasterList: Announcing into master server...\n"
            "\033[32m[DONE] \033[0mMasterList: Connected to master list.\n");
}

TEST_F(Announcer, ReconnectsAndAnnouncesAgainAfterADrop) {
  zavo_test::FakeMasterList master(port);
  zavo_test::CaptureStdout out;
  auto announcer = Start(Settings());
  // The first heartbeat shows that the announcement is through, so the drop hits an established
  // connection and not one still being set up.
  ASSERT_TRUE(master.WaitForCount(0xC9, 1));
  master.DropConnections();
  ASSERT_TRUE(master.WaitForCount(0xCC, 2));
  EXPECT_EQ(master.Accepted(), 2);
  announcer->Stop();
  const std::string text = out.Text();
  const std::size_t lost = text.find("\033[31m[ERROR] \033[0mMasterlist: connection lost...\n");
  ASSERT_NE(lost, std::string::npos) << text;
  // Searching from the loss onwards skips the line of the first connection, so only a renewed one
  // counts.
  EXPECT_NE(text.find("Connected to master list.", lost), std::string::npos) << text;
}

TEST_F(Announcer, StopSwitchEndsTheAnnouncerForGood) {
  zavo_test::FakeMasterList master(port);
  zavo_test::CaptureStdout out;
  qor::AnnouncerSettings settings = Settings();
  // With the switch on, the first lost connection ends the thread, where the previous test sees it
  // reconnect.
  settings.stopSwitch = true;
  auto announcer = Start(settings);
  ASSERT_TRUE(master.WaitForCount(0xC9, 1));
  master.DropConnections();
  // Stop() is not called, so the thread has to end by itself, within 60 seconds (6000 times 10
  // ms).
  for (int i = 0; i < 6000 && announcer->IsRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(announcer->IsRunning());
  EXPECT_EQ(master.Accepted(), 1);
  EXPECT_EQ(zavo_test::FakeMasterList::CountOf(master.Records(), 0xCC), 1u);
  EXPECT_NE(out.Text().find("Masterlist: connection lost...\n"), std::string::npos);
}

TEST_F(Announcer, NoAcceptanceWithTheStopSwitchGivesUp) {
  // Nothing listens on the port.
  zavo_test::CaptureStdout out;
  qor::AnnouncerSettings settings = Settings();
  settings.stopSwitch = true;
  // Shortened so that the wait for an acceptance that cannot come ends after half a second.
  settings.acceptanceWindow = 500ms;
  auto announcer = Start(settings);
  for (int i = 0; i < 6000 && announcer->IsRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(announcer->IsRunning());
  // The message speaks of trying again, but with the switch on the thread has already ended by
  // this point.
  EXPECT_NE(out.Text().find("\033[31m[ERROR] \033[0mMasterList: couldn't connect to master server! Trying again...\n"),
            std::string::npos)
      << out.Text();
}

TEST_F(Announcer, AnnounceOffStartsNothing) {
  zavo_test::CaptureStdout out;
  qor::AnnouncerSettings settings = Settings();
  settings.announce = false;
  auto announcer = Start(settings);
  // Checked straight after construction, without waiting: with announcing off there is no thread
  // that would first have to finish.
  EXPECT_FALSE(announcer->IsRunning());
  EXPECT_EQ(out.Text(), "");
}

}  // namespace

// A connection's way in, as a client makes it: the connection request and
// its answer, the join with the player it creates and the notice the other
// players get, the faults on the way; the peer relay with peer links on; the
// resources-updated broadcast.

#include "ClientMessageTestSupport.h"

#include "server/CaptureStdout.h"
#include "server/network/JoinQueue.h"
#include "server/resources/ResourceTransfer.h"
#include "server/resources/ResourcesUpdated.h"

namespace clientmsgtest {
namespace {

using namespace zavo_bot;

// Peer links on, a download host and an active extrapolation multiplier.
class Settings : public ::testing::Environment {
 public:
  void SetUp() override {
    // The text begins with a comma because it continues a JSON object that already has members.
    // The environment is set up before the first test, so this call comes ahead of the fixtures'
    // calls to Get without settings.
    playertest::Server::Get(R"(, "enable-p2p": true, "fastdl-host": "https://dl.example", )"
                            R"("synchronization-extrapolation-multiplier": 0.5, "port": 30000)");
  }
};
// The variable only gives the registration a place to run before main. GoogleTest takes over the
// object and deletes it.
const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new Settings);

class ConnectionTest : public ClientMessageTest {
 protected:
  void TearDown() override {
    // The queue's entries refer to players and the base tear-down makes those leave, so the queue
    // is emptied first.
    qor::AsyncHandlers::waitingPlayers.clear();
    ClientMessageTest::TearDown();
  }

  // The request from slot `slot`; what it printed.
  static std::string Request(std::uint16_t slot, const ConnectionRequest& request) {
    // The capture has to be in place before the dispatch and is read before it goes out of scope.
    // An empty result means that the request printed nothing.
    zavo_test::CaptureStdout capture;
    Dispatch(slot, EncodeConnectionRequest(request));
    return capture.Text();
  }
  // Builds the full line including its line feed, so a comparison with Request's result also fails
  // on extra output. ToString(false) leaves the port out, which is why it is added by hand.
  static std::string Kick(std::uint16_t slot, const char* why) {
    const RakNet::SystemAddress address = playertest::FakePlayerPeer::AddressOf(slot);
    return std::string("[N] Kicking ") + address.ToString(false) + ":" + std::to_string(address.GetPort()) +
           " due to " + why + "\n";
  }
};

// Follows one accepted request through what it leaves behind: the question to the plug-ins, the
// permission to download resources, and a single answer.
TEST_F(ConnectionTest, AnAcceptedRequestGetsTheServersInformation) {
  ConnectionRequest request;
  request.serial = "SER";
  request.socialClubName = "club";
  request.socialClubId = 77;
  request.platform = 3;  // unknown: taken as 0
  request.clientValue = 0xDEADBEEF;
  EXPECT_EQ(Request(4, request), "");
  const std::string ip = playertest::FakePlayerPeer::AddressOf(4).ToString(false);
  EXPECT_EQ(Events(), std::vector<std::string>{"incoming " + ip + " SER club 77 0"});
  // The permission is kept by address without a port, so it does not depend on the port the
  // download comes from.
  EXPECT_TRUE(::server::ResourceTransfer::GetInstance()->IsRequesterAllowed(ip));

  const std::vector<nettest::Sent> sent = Sends();
  ASSERT_EQ(sent.size(), 1u);
  // No player exists yet at this point, so the answer can only go to the connection's address.
  EXPECT_TRUE(playertest::IsToAddressOnly(sent[0], playertest::FakePlayerPeer::AddressOf(4)));
  EXPECT_EQ(sent[0].priority, HIGH_PRIORITY);
  EXPECT_EQ(sent[0].reliability, RELIABLE);
  const std::optional<Message> accepted = DecodeMessage(sent[0].bytes);
  ASSERT_TRUE(accepted);
  ASSERT_FALSE(accepted->malformed);
  const ServerInfo& info = std::get<ServerInfo>(accepted->body);
  EXPECT_EQ(info.playerId, 4);
  EXPECT_EQ(info.listHash, ::server::ResourceTransfer::GetInstance()->GetListHash());
  EXPECT_EQ(info.downloadHost, std::optional<std::string>("https://dl.example"));
  EXPECT_TRUE(info.settingA);
  EXPECT_EQ(info.factor, std::optional<float>(1.0f)) << "the flag carries 1.0, not the setting";
  EXPECT_EQ(info.voiceSampleRate, 0);
  EXPECT_EQ(info.streamDistance, qor::GetServerConfig()->GetStreamDistance());
  // The client's value comes back unchanged.
  EXPECT_EQ(info.clientValue, 0xDEADBEEF);
  EXPECT_EQ(info.buildStamp, kBuildStamp);
  EXPECT_EQ(info.reserved, 0);
  // The fields in the bracket add up to 347 bits; the 7 is no field but rounds up, giving 44 bytes
  // after the 13 whole ones, 57 in all. The 144 bits are the 18 characters of the download host,
  // so another host changes the sum.
  EXPECT_EQ(sent[0].bytes.size(), 3u + 2 + 8 + (1 + 16 + 144 + 1 + 1 + 32 + 16 + 32 + 32 + 32 + 32 + 8 + 7) / 8);
}

TEST_F(ConnectionTest, RefusedRequestsCloseAndSendNothing) {
  ConnectionRequest wrongVersion;
  // One value on each side of 13, so neither a lower nor a higher version gets through.
  for (std::uint32_t version : {12u, 14u}) {
    wrongVersion.version = version;
    EXPECT_EQ(Request(5, wrongVersion), Kick(5, "client version mismatch.")) << version;
  }
  ConnectionRequest cef;
  cef.cefDebugging = 1;
  EXPECT_EQ(Request(5, cef), Kick(5, "\"allow-cef-debugging\" policy violation."));
  // The version and the debugging setting are checked before OnIncomingConnection, otherwise an
  // "incoming" line would be here.
  EXPECT_TRUE(Events().empty()) << "the plug-ins are not asked";

  Recorder::Get().admit = false;
  EXPECT_EQ(Request(5, ConnectionRequest{}), "") << "a refusing plug-in closes silently";
  // Two versions, the debugging setting and the plug-in's refusal make four closes, all with a
  // notice to the client.
  ASSERT_EQ(Peer().closes.size(), 4u);
  for (const auto& close : Peer().closes) EXPECT_TRUE(close.notify);
  EXPECT_TRUE(Sends().empty());

  // A refused request leaves nothing to join with.
  Peer().Clear();
  Join join;
  join.name = "Eve";
  Dispatch(5, EncodeJoin(join));
  // The join is turned down before a player is created, so the queue stays empty as well.
  EXPECT_EQ(qor::EntityRegistry<qor::Player>::Get().At(5), nullptr);
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_TRUE(qor::AsyncHandlers::waitingPlayers.empty());
}

TEST_F(ConnectionTest, AJoinCreatesThePlayerAndTellsTheOthers) {
  Players others(2);
  // A join only works after an accepted request from the same slot.
  Request(6, ConnectionRequest{});
  // Drops the answer to the request, and the next line its "incoming" event, so only the join's
  // effects are left to compare.
  Sends();
  Events().clear();
  Join join;
  // 120 bytes, of which 96 are kept. The cut name is what the player, the event and the notice to
  // the others all show.
  join.name = std::string(120, 'n');
  join.serial = "S6";
  join.socialClubName = "C6";
  join.socialClubId = 66;
  join.platform = 3;
  join.peerPort = 5555;
  join.wantsPeer = true;
  Dispatch(6, EncodeJoin(join));

  qor::Player* player = qor::EntityRegistry<qor::Player>::Get().At(6);
  ASSERT_NE(player, nullptr);
  const std::string name(96, 'n');
  EXPECT_EQ(player->GetName(), name);
  EXPECT_EQ(player->GetSerial(), "S6");
  EXPECT_EQ(player->GetSocialClubName(), "C6");
  EXPECT_EQ(player->GetSocialClubId(), 66u);
  EXPECT_EQ(player->GetGameType(), 0);
  EXPECT_EQ(player->GetAddress(), playertest::FakePlayerPeer::AddressOf(6));
  EXPECT_EQ(Events(), std::vector<std::string>{"join 6 " + name});
  // The new player waits in the join queue under its slot number, and the second join below must
  // not add another entry.
  ASSERT_EQ(qor::AsyncHandlers::waitingPlayers.size(), 1u);
  EXPECT_EQ(qor::AsyncHandlers::waitingPlayers[0].player, player);
  EXPECT_EQ(qor::AsyncHandlers::waitingPlayers[0].id, 6);

  const std::vector<nettest::Sent> sent = Sends();
  std::vector<const nettest::Sent*> notices;
  // The join may send other packets too, so the notice is picked out by the two bytes after the
  // first. The size is tested first, which keeps the indexing within short packets.
  for (const nettest::Sent& s : sent)
    if (s.bytes.size() >= 3 && s.bytes[1] == 2 && s.bytes[2] == 0) notices.push_back(&s);
  ASSERT_EQ(notices.size(), 1u);
  // In a RakNet broadcast the address names the one system to leave out, not the receiver.
  EXPECT_TRUE(notices[0]->broadcast);
  EXPECT_EQ(notices[0]->address, playertest::FakePlayerPeer::AddressOf(6)) << "everyone but the joiner";
  const std::optional<Message> notice = DecodeMessage(notices[0]->bytes);
  ASSERT_TRUE(notice);
  EXPECT_EQ(std::get<PlayerJoined>(notice->body).id, 6);
  EXPECT_EQ(std::get<PlayerJoined>(notice->body).name, name);

  // A second join closes without a notice and changes nothing.
  Peer().Clear();
  Events().clear();
  join.name = "Other";
  Dispatch(6, EncodeJoin(join));
  // The same object under the same name: the second join neither replaced nor renamed the player.
  EXPECT_EQ(qor::EntityRegistry<qor::Player>::Get().At(6), player);
  EXPECT_EQ(player->GetName(), name);
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_FALSE(Peer().closes[0].notify);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(qor::AsyncHandlers::waitingPlayers.size(), 1u);

  // And a second request from a joined slot closes too, with a notice.
  Peer().Clear();
  EXPECT_EQ(Request(6, ConnectionRequest{}), "");
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_TRUE(Peer().closes[0].notify);
}

TEST_F(ConnectionTest, ALongNameIsCutWithoutSplittingACharacter) {
  Request(7, ConnectionRequest{});
  Join join;
  // The character takes bytes 96 and 97. A plain cut at 96 would keep its first half and leave
  // broken UTF-8, so the name ends at 95.
  join.name = std::string(95, 'a') + "\xC3\xA9" + "tail";  // the two-byte character straddles byte 96
  Dispatch(7, EncodeJoin(join));
  qor::Player* player = qor::EntityRegistry<qor::Player>::Get().At(7);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetName(), std::string(95, 'a'));
}

TEST_F(ConnectionTest, PeerRelayGoesOnlyToJoinedPlayersEachOnce) {
  Players players(4);
  Sends();
  const Bytes payload = {0xAA, 0xBB, 0xCC};
  // Slot 2 is listed twice and slot 9 is empty, so two receivers remain of four entries.
  Dispatch(1, EncodePeerRelay(std::vector<std::uint16_t>{2, 2, 9, 3}, payload));
  const std::vector<nettest::Sent> sent = Sends();
  ASSERT_EQ(sent.size(), 1u);
  // The 1, 0 is the sender's slot, low byte first, put there by the server. The list of receivers
  // is not passed on, and the payload follows unchanged.
  EXPECT_EQ(sent[0].bytes, (Bytes{0xD2, 113, 0, 1, 0, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(SortedTargets(sent[0]), (std::vector<std::uint16_t>{2, 3}));

  Dispatch(1, EncodePeerRelay(std::vector<std::uint16_t>{9, 11}, payload));  // nobody joined there
  // Slot 2 was reached a moment ago, so here it is the length of the list that gets the relay
  // dropped, before repeated entries are merged.
  Dispatch(1, EncodePeerRelay(std::vector<std::uint16_t>(20, 2), payload));  // as many as maxplayers
  Dispatch(1, EncodePeerRelay({}, payload));
  EXPECT_TRUE(Sends().empty());
  // Useless lists are ignored; they are no reason to close a joined player's connection.
  EXPECT_TRUE(Peer().closes.empty());

  // With peer links on, a relay from a slot without a player closes it.
  Dispatch(9, EncodePeerRelay(std::vector<std::uint16_t>{2}, payload));
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_TRUE(Peer().closes[0].notify);
  EXPECT_TRUE(Sends().empty());
}

TEST_F(ConnectionTest, ResourcesUpdatedGoesToEveryone) {
  qor::SendResourcesUpdated();
  const std::vector<nettest::Sent> sent = Sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].broadcast);
  // The unassigned address excludes nobody, unlike the join notice, which names the joiner.
  EXPECT_EQ(sent[0].address, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  const std::optional<Message> message = DecodeMessage(sent[0].bytes);
  ASSERT_TRUE(message && !message->malformed);
  EXPECT_EQ(message->id, 127);
  // Decodes to the same structure as the answer to a connection request, so the checks match those
  // made there, down to the factor of 1.0.
  const ServerInfo& info = std::get<ServerInfo>(message->body);
  EXPECT_EQ(info.downloadHost, std::optional<std::string>("https://dl.example"));
  EXPECT_EQ(info.factor, std::optional<float>(1.0f));
  EXPECT_EQ(info.buildStamp, kBuildStamp);
}

}  // namespace
}  // namespace clientmsgtest

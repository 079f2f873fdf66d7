// Controller notices with the switch that tells only the old and the new
// controller.

#include <memory>

#include "ControllerTestSupport.h"
#include "server/ScratchDir.h"
#include "server/ServerConfig.h"

namespace {

using worldtest::SendPath;

// The configuration the server would load at start, before any notice.
class NoticeConfig : public ::testing::Environment {
 public:
  // The switch is read from a real file, so the directory and the file must exist before the
  // configuration is built from it.
  void SetUp() override {
    dir_ = std::make_unique<zavo_test::ScratchDir>();
    dir_->Write("conf.json", R"({ "entity-controller-notices": true })");
    config_ = std::make_unique<qor::ServerConfig>(dir_->File("conf.json"));
  }
  void TearDown() override {
    // Released before the directory that holds its file.
    config_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<zavo_test::ScratchDir> dir_;
  std::unique_ptr<qor::ServerConfig> config_;
};

// Registered during static initialisation, ahead of the test run. It covers the whole test
// program, so tests that expect the default setting need a program of their own. GoogleTest owns
// and deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NoticeConfig);

class ControllerNoticeTest : public worldtest::ControllerFixture {};

TEST_F(ControllerNoticeTest, TheFirstControllerAloneHearsOfIt) {
  ped->SetController(4, 1);
  vehicle->SetController(6, 1);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 2u);
  // The ped's notice carries its state block because the receiver is the new controller; the
  // vehicle's is bare.
  EXPECT_EQ(sent[0].bytes, WithState(Notice(*ped, 4, 1)));
  EXPECT_EQ(sent[0].targets, (std::vector<std::uint16_t>{4}));
  EXPECT_EQ(sent[1].bytes, Notice(*vehicle, 6, 1));
  EXPECT_EQ(sent[1].targets, (std::vector<std::uint16_t>{6}));
  for (const auto& s : sent) {
    EXPECT_EQ(s.priority, HIGH_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  }
}

TEST_F(ControllerNoticeTest, AControllerThatIsNoPlayerIsDropped) {
  vehicle->SetController(9, 1);
  // Flush also returns records that are not sends. The one left here shows that the notice was
  // queued and then dropped, while the controller itself was still stored.
  const auto all = SendPath::Get().Flush();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].IsSend());
  EXPECT_EQ(vehicle->GetController(), 9);
}

TEST_F(ControllerNoticeTest, AHandOverTellsTheNewAndTheOldController) {
  vehicle->SetController(4, 1);
  // Clears the first notice, so that only the hand-over is looked at below.
  SendPath::Get().Flush();
  vehicle->SetControllerFromWorker(6, 1);
  auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 1u);
  // One message for both, with the new controller first; these targets are not sorted by id.
  EXPECT_EQ(sent[0].targets, (std::vector<std::uint16_t>{6, 4}));

  // Giving up control: only the old controller is somebody to tell.
  vehicle->SetController(0xFFFF, 0);
  sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Notice(*vehicle, 0xFFFF, 0));
  EXPECT_EQ(sent[0].targets, (std::vector<std::uint16_t>{6}));
}

}  // namespace

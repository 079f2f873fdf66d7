// Chat, commands, remote events, procedure calls and the client's answers to
// the server's procedure calls.

#include <new>
#include <string>

#include "server/ServerConfig.h"
#include "server/PluginManager.h"
#include "server/network/ClientMessageSender.h"
#include "server/network/ClientMessages.h"
#include "server/network/SendQueues.h"
#include "server/world/ArgumentReader.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

constexpr std::uint64_t kArgumentLimitKey = 0x670fb24051fd5b25ULL;
constexpr int kDefaultArgumentLimit = 200;
constexpr std::uint8_t kRejectedByClient = 3;
constexpr std::uint8_t kResolvedWithValue = 2;

int ReadArgumentLimit() {
  const ServerConfig* config = GetServerConfig();
  return ClampArgumentLimit(config != nullptr ? config->GetInt(config->GetDocument(), kArgumentLimitKey,
                                                               kDefaultArgumentLimit)
                                              : kDefaultArgumentLimit);
}

// Null cells for one message, from the send-buffer ring: they live until the
// ring comes round, so nothing is freed but the bytes they take.
zavo::arg_t* TakeCells(int count) {
  auto* cells = reinterpret_cast<zavo::arg_t*>(AllocateSendBuffer(static_cast<std::size_t>(count) * sizeof(zavo::arg_t)));
  for (int i = 0; i < count; ++i) new (cells + i) zavo::arg_t();
  return cells;
}

// Releases the texts and buffers the cells took, also when a listener throws.
class OwnedCells {
 public:
  OwnedCells(zavo::arg_t* cells, int count, const bool& owns) : cells_(cells), count_(count), owns_(owns) {}
  ~OwnedCells() {
    if (!owns_) return;
    for (int i = 0; i < count_; ++i) cells_[i].SetNull();
  }
  OwnedCells(const OwnedCells&) = delete;
  OwnedCells& operator=(const OwnedCells&) = delete;

 private:
  zavo::arg_t* cells_;
  int count_;
  const bool& owns_;
};

// Reads the count and the values that follow it and hands the list to
// `raise`; closes the connection instead when the count passes the limit.
template <class Raise>
void WithArguments(RakNet::BitStreamView& in, std::uint16_t sender, int limit, Raise&& raise) {
  std::uint16_t count = 0;
  in.Read(count);
  if (count > limit) {
    CloseSender(sender, true);
    return;
  }
  if (count == 0) {
    raise(zavo::args_t{});
    return;
  }
  zavo::arg_t* cells = TakeCells(count);
  bool owns = false;
  const OwnedCells release(cells, count, owns);
  const int n = ReadArguments(in, cells, 0, count, owns);
  raise(zavo::args_t{static_cast<std::uint64_t>(n), n > 0 ? cells : nullptr});
}

// Chat and commands: the player and the wide text.
void RaiseWithText(RakNet::BitStreamView& in, std::uint16_t sender,
                   void (PluginManager::*raise)(zavo::IPlayer*, const std::u16string&)) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::u16string text;
  ReadWideString(in, text);
  (PluginManager::GetInstance()->*raise)(player, text);
}

}  // namespace

void HandleChatMessage(RakNet::BitStreamView& in, std::uint16_t sender) {
  RaiseWithText(in, sender, &PluginManager::OnPlayerChat);
}

void HandleCommand(RakNet::BitStreamView& in, std::uint16_t sender) {
  RaiseWithText(in, sender, &PluginManager::OnPlayerCommand);
}

void HandleRemoteEvent(RakNet::BitStreamView& in, std::uint16_t sender) {
  static const int limit = ReadArgumentLimit();
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::uint64_t hash = 0;
  in.Read(hash);
  WithArguments(in, sender, limit, [&](const zavo::args_t& args) {
    PluginManager::GetInstance()->OnPlayerRemoteEvent(player, hash, args);
  });
}

void HandleCallProcedure(RakNet::BitStreamView& in, std::uint16_t sender) {
  static const int limit = ReadArgumentLimit();
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::uint64_t hash = 0;
  std::int32_t callId = 0;
  in.Read(hash);
  in.Read(callId);
  WithArguments(in, sender, limit, [&](const zavo::args_t& args) {
    PluginManager::GetInstance()->OnReceiveRpc(player, hash, callId, args);
  });
}

void HandleProcedureResult(RakNet::BitStreamView& in, std::uint16_t sender) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::int32_t callId = 0;
  in.Read(callId);
  // A late answer to an expired or cancelled call ends here.
  if (!player->RemovePendingProc(callId)) return;
  std::uint8_t status = 0;
  in.Read(status);
  PluginManager* manager = PluginManager::GetInstance();
  if (status == 0) {
    manager->OnRejectRpc(player, 0, callId, kRejectedByClient);
    return;
  }
  if (status != kResolvedWithValue) {
    manager->OnResolveRpc(player, 0, callId, zavo::args_t{});
    return;
  }
  zavo::arg_t* cell = TakeCells(1);
  bool owns = false;
  const OwnedCells release(cell, 1, owns);
  const int n = ReadArguments(in, cell, 0, 1, owns);
  manager->OnResolveRpc(player, 0, callId, zavo::args_t{static_cast<std::uint64_t>(n), n > 0 ? cell : nullptr});
}

}  // namespace qor

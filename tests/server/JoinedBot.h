#pragma once
// A protocol test client brought into a server process started by a test the
// way a player comes in: the connection, the connection request and its
// answer, the join message; and for tests that want the player in the world,
// the world loaded and ready reported after it.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "server/plugins/ServerProcess.h"
#include "tools/bot/Bot.h"

namespace zavo_test {

// Connects `bot` to the server on 127.0.0.1:`port` and joins as `name`. A
// failure says which step did not come; `info`, when given, receives the
// server's answer to the connection request.
inline ::testing::AssertionResult JoinAs(zavo_bot::Bot& bot, std::uint16_t port, const std::string& name,
                                         std::optional<zavo_bot::ServerInfo>* info = nullptr) {
  if (!bot.Connect("127.0.0.1", port))
    return ::testing::AssertionFailure() << name << " did not connect to 127.0.0.1:" << port;
  std::optional<zavo_bot::ServerInfo> answer = bot.HandshakeAndJoin({.name = name});
  if (!answer) return ::testing::AssertionFailure() << name << "'s connection request got no answer";
  if (info != nullptr) *info = std::move(answer);
  return ::testing::AssertionSuccess();
}

// JoinAs, then the world loaded as a client loads it and ready reported;
// `beforeReady` runs between the two. Returns the player's id, 0xFFFF when
// the join failed.
inline std::uint16_t JoinAndEnterWorld(zavo_bot::Bot& bot, const ServerProcess& server, std::uint16_t port,
                                       const std::string& name, const std::function<void()>& beforeReady = nullptr) {
  std::optional<zavo_bot::ServerInfo> info;
  EXPECT_TRUE(JoinAs(bot, port, name, &info)) << server.Output();
  const zavo_bot::Bot::World world = bot.LoadWorld(zavo_bot::kPatience, false);
  EXPECT_EQ(world.error, "");
  if (beforeReady) beforeReady();
  bot.Send(zavo_bot::EncodeReady());
  return info ? info->playerId : 0xFFFF;
}

}  // namespace zavo_test

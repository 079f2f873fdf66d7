// zavo-bot: a scripted game client for trying a server by hand or from tests.
// What it takes and prints is its usage text, kUsage below.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/bot/Bot.h"
#include "tools/bot/Load.h"
#include "tools/common/Usage.h"

namespace {

using zavo_bot::Arg;
using zavo_bot::Bytes;

constexpr char kUsage[] =
    "usage: zavo-bot --port N [--host IP] [--bind IP] [--name NAME] [--serial S]\n"
    "         [--social-club NAME] [--version N] [--token-id N --token-hex HEX]\n"
    "         [--answer-procs STATUS] [--no-join] [--load] [--wait-ms N] ACTION...\n"
    "       zavo-bot --port N --bots COUNT [--threads T] [--seconds S] [--crowd]\n"
    "         [--side METRES] [--hz RATE] [--connect-rate PER_SECOND] [--seed N]\n"
    "         [--abrupt]\n"
    "\n"
    "--load: after the join, waits for the join snapshot's message 3, fetches\n"
    "its blob from the download service, checks it and reports ready, as a\n"
    "client does once it has loaded the world.\n"
    "\n"
    "Actions, sent in order after the join:\n"
    "  --chat TEXT        --command TEXT       --ready     --spawned\n"
    "  --event NAME[,ARG...]                   --proc NAME[,ARG...]\n"
    "An ARG is TYPE:VALUE with TYPE one of i32, i64, bool, f, s, json, bin (hex),\n"
    "null (no value) or entity kind number as e<KIND>:ID.\n"
    "\n"
    "Output, one line each, flushed at once:\n"
    "  connected | refused\n"
    "  world cycle=N parts=11 | world error: WHY   (with --load)\n"
    "  recv ID ...        (every game message, batches taken apart)\n"
    "  closed | lost      (the server ended the connection)\n"
    "After the actions it listens for --wait-ms (default 1000), sends the quit\n"
    "message and disconnects. Exit status 0 when it connected, else 1.\n"
    "\n"
    "Load mode, many bots from this one process (the second form above):\n"
    "Each bot joins fully (message 3, the blob, ready), then walks slowly and\n"
    "reports its on-foot sync at RATE (default 20) per second: spread at random\n"
    "over a square of METRES (default 5000) or, with --crowd, all in one spot.\n"
    "After every bot joined it measures for S seconds (default 10) and prints\n"
    "  load bots=.. joined=.. join_s=.. window_s=.. sync_out_per_s=..\n"
    "       relays_in_per_s=.. bots_with_relays=.. cpu_pct=.. longest_round_ms=..\n"
    "       window_longest_round_ms=..\n"
    "(cpu_pct: the bot process's CPU in the window, 100 = one core;\n"
    "longest_round_ms: the longest a bot went without a turn of its driver\n"
    "thread, joins included), then one\n"
    "\"failed ...\" line per bot that did not join or was dropped. Exit status 0\n"
    "when every bot joined and stayed. The bots then leave as players who quit\n"
    "(the quit message and a disconnection); with --abrupt they vanish as a\n"
    "killed game does, and the server frees their slots when they time out.\n";

[[noreturn]] void Usage(const std::string& problem) { zavo_tools::UsageError("zavo-bot", problem, kUsage); }

unsigned long long Number(const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') Usage("expected a number: " + text);
  return value;
}

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = cp << 6 | (text[i + k] & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) Usage("odd hex length");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

Arg ParseArg(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string type = text.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (type == "i32") return Arg::Int32(static_cast<std::int32_t>(std::stol(value)));
  if (type == "i64") return Arg::Int64(std::stoll(value));
  if (type == "bool") return Arg::Boolean(static_cast<std::uint8_t>(Number(value)));
  if (type == "f") return Arg::Float(std::stof(value));
  if (type == "s") return Arg::String(value);
  if (type == "json") return Arg::Object(value);
  if (type == "bin") return Arg::Binary(FromHex(value));
  if (type == "null") return Arg::Null();
  if (type.size() > 1 && type[0] == 'e')
    return Arg::Entity(static_cast<std::uint8_t>(Number(type.substr(1))), static_cast<std::uint16_t>(Number(value)));
  Usage("unknown argument type: " + type);
}

// NAME,ARG,ARG...
std::pair<std::string, std::vector<Arg>> ParseCall(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<Arg> args;
  for (std::size_t i = 1; i < parts.size(); ++i) args.push_back(ParseArg(parts[i]));
  return {parts[0], args};
}

void Print(const zavo_bot::Event& event) {
  switch (event.kind) {
    case zavo_bot::Event::kMessage:
      std::printf("recv %s\n", zavo_bot::Describe(event.message).c_str());
      break;
    case zavo_bot::Event::kClosed:
      std::printf("closed\n");
      break;
    case zavo_bot::Event::kLost:
      std::printf("lost\n");
      break;
    case zavo_bot::Event::kTransport:
      break;
  }
}

int RunLoadMode(zavo_bot::LoadPlan plan, const std::string& host, const std::string& bind, std::uint16_t port) {
  plan.host = host;
  plan.bind = bind;
  plan.port = port;
  const zavo_bot::LoadReport report =
      zavo_bot::RunLoad(plan, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  const double seconds = report.seconds > 0 ? report.seconds : 1;
  std::printf(
      "load bots=%u joined=%u join_s=%.1f window_s=%.1f sync_out_per_s=%.0f relays_in_per_s=%.0f "
      "bots_with_relays=%u relays_per_bot_min=%.1f relays_per_bot_median=%.1f cpu_pct=%.0f longest_round_ms=%.0f "
      "window_longest_round_ms=%.0f\n",
      report.bots, report.joined, report.joinSeconds, report.seconds, report.syncSent / seconds,
      report.relaysReceived / seconds, report.botsWithRelays, report.relaysPerBotMin, report.relaysPerBotMedian,
      100 * report.cpuSeconds / seconds, 1000 * report.longestRoundSeconds,
      1000 * report.longestWindowRoundSeconds);
  for (const std::string& failure : report.failures) std::printf("failed %s\n", failure.c_str());
  return report.joined == report.bots && report.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string host = "127.0.0.1";
  std::string bind = "127.0.0.1";
  std::uint16_t port = 0;
  bool join = true;
  bool load = false;
  long waitMs = 1000;
  zavo_bot::ConnectionRequest request;
  zavo_bot::Join joinMessage;
  joinMessage.name = "bot";
  std::optional<zavo_bot::Bot::Answer> answer;
  std::vector<Bytes> actions;
  std::int32_t nextCallId = 1;
  zavo_bot::LoadPlan plan;
  bool loadMode = false;

  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (zavo_tools::IsHelpOption(name)) zavo_tools::PrintUsage(kUsage);
    if (name == "--no-join") { join = false; continue; }
    if (name == "--load") { load = true; continue; }
    if (name == "--ready") { actions.push_back(zavo_bot::EncodeReady()); continue; }
    if (name == "--spawned") { actions.push_back(zavo_bot::EncodeSpawned()); continue; }
    if (name == "--crowd") { plan.crowd = true; continue; }
    if (name == "--abrupt") { plan.abrupt = true; continue; }
    if (i + 1 >= argc) Usage("an option lacks its value: " + name);
    const std::string value = argv[++i];
    if (name == "--port") port = static_cast<std::uint16_t>(Number(value));
    else if (name == "--host") host = value;
    else if (name == "--bind") bind = value;
    else if (name == "--name") joinMessage.name = value;
    else if (name == "--serial") request.serial = joinMessage.serial = value;
    else if (name == "--social-club") request.socialClubName = joinMessage.socialClubName = value;
    else if (name == "--version") request.version = static_cast<std::uint32_t>(Number(value));
    else if (name == "--token-id") {
      if (!joinMessage.token) joinMessage.token.emplace();
      joinMessage.token->id = static_cast<std::uint32_t>(Number(value));
    } else if (name == "--token-hex") {
      if (!joinMessage.token) joinMessage.token.emplace();
      joinMessage.token->bytes = FromHex(value);
    } else if (name == "--answer-procs") answer = zavo_bot::Bot::Answer{static_cast<std::uint8_t>(Number(value)), {}};
    else if (name == "--wait-ms") waitMs = static_cast<long>(Number(value));
    else if (name == "--bots") {
      plan.bots = static_cast<unsigned>(Number(value));
      loadMode = true;
    }
    else if (name == "--threads") plan.threads = static_cast<unsigned>(Number(value));
    else if (name == "--seconds") plan.duration = std::chrono::milliseconds(Number(value) * 1000);
    else if (name == "--side") plan.side = static_cast<float>(Number(value));
    else if (name == "--hz") plan.syncHz = static_cast<double>(Number(value));
    else if (name == "--connect-rate") plan.connectPerSecond = static_cast<unsigned>(Number(value));
    else if (name == "--seed") plan.seed = static_cast<std::uint32_t>(Number(value));
    else if (name == "--chat") actions.push_back(zavo_bot::EncodeChat(Utf16(value)));
    else if (name == "--command") actions.push_back(zavo_bot::EncodeCommand(Utf16(value)));
    else if (name == "--event") {
      const auto [event, args] = ParseCall(value);
      actions.push_back(zavo_bot::EncodeRemoteEvent(zavo_bot::NameHash(event), args));
    } else if (name == "--proc") {
      const auto [proc, args] = ParseCall(value);
      actions.push_back(zavo_bot::EncodeCallProcedure(zavo_bot::NameHash(proc), nextCallId++, args));
    } else Usage("unknown option: " + name);
  }
  if (port == 0) Usage("--port is needed");
  if (plan.bots > 0 && loadMode) return RunLoadMode(plan, host, bind, port);

  zavo_bot::Bot bot(bind);
  if (!bot.Connect(host, port)) {
    std::printf("refused\n");
    return 1;
  }
  std::printf("connected\n");
  bot.AnswerProcedures(answer);
  bot.Send(zavo_bot::EncodeConnectionRequest(request));
  if (join) bot.Send(zavo_bot::EncodeJoin(joinMessage));
  if (join && load) {
    const zavo_bot::Bot::World world = bot.LoadWorld();
    if (world.error.empty()) {
      std::printf("world cycle=%d parts=%zu\n", world.header->cycle, world.snapshot.parts.size());
    } else {
      std::printf("world error: %s\n", world.error.c_str());
    }
  }
  for (const Bytes& action : actions) bot.Send(action);

  const auto deadline = std::chrono::steady_clock::now() + zavo_bot::Millis(waitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<zavo_bot::Millis>(deadline - std::chrono::steady_clock::now());
    std::optional<zavo_bot::Event> event = bot.Next(left);
    if (!event) break;
    Print(*event);
    if (event->kind == zavo_bot::Event::kClosed || event->kind == zavo_bot::Event::kLost) return 0;
  }
  bot.Send(zavo_bot::EncodeQuit());
  bot.Disconnect();
  return 0;
}

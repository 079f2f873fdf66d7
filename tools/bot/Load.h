#pragma once
// A load of many bots from one process: each bot is a transport connection
// of its own (its own UDP port, as every game client has), joins fully
// (connection request and join, message 3, the blob from "/hnds/", ready)
// and then walks slowly, reporting its on-foot sync at a fixed rate, while it
// counts the relays of the others' movement it receives.
//
// The bots' peers run no threads: a few driver threads step them in turn,
// so a thousand bots cost the machine a few threads rather than two
// thousand, and the bot process stays far from being the bottleneck.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zavo_bot {

struct LoadPlan {
  std::string host = "127.0.0.1";
  std::string bind = "127.0.0.1";
  // Each bot binds an address of its own, as every game client comes from
  // one: bot i takes the bind address plus i, when the bind address is a
  // loopback one (all of 127.0.0.0/8 is). The server holds only a few
  // unfinished handshakes per address, so bots sharing one would queue up.
  bool ownAddresses = true;
  std::uint16_t port = 0;
  unsigned bots = 100;
  unsigned threads = 4;
  // Where the bots walk: spread at random over a square of `side` metres
  // centred on the origin, or, with `crowd`, all within a few metres of it.
  bool crowd = false;
  float side = 5000;
  float speed = 1.5f;     // metres per second
  double syncHz = 20;     // on-foot sync reports per second and bot
  unsigned connectPerSecond = 100;  // new connection attempts, all threads together
  std::chrono::milliseconds joinTimeout{60000};
  // How long the load runs once every bot has joined (or failed), and how
  // long before that window opens: a player the server has just taken in
  // stands at the origin with the other newcomers, streamed to them, until a
  // stream pass sees the position its first reports gave.
  std::chrono::milliseconds duration{10000};
  std::chrono::milliseconds settle{0};
  std::uint32_t seed = 1;
  // How the bots leave at the end: as a player who quits (the quit message,
  // then the transport's disconnection notice, so the server frees the slot
  // at once), or, with `abrupt`, as a game that was killed (nothing sent; the
  // server frees the slot when the connection times out).
  bool abrupt = false;
};

struct LoadReport {
  unsigned bots = 0;
  unsigned joined = 0;                 // ready sent and still connected at the end
  std::vector<std::string> failures;   // one line per bot that failed, why
  double joinSeconds = 0;              // from the first attempt until all joined or failed
  // The measured window, after the joins: its length, what the bots sent and
  // received in it, and the bot process's own CPU time in it.
  double seconds = 0;
  std::uint64_t syncSent = 0;
  std::uint64_t relaysReceived = 0;
  unsigned botsWithRelays = 0;         // bots that received at least one relay in the window
  // Relays per second of the bots playing at the end: the fewest and the median.
  double relaysPerBotMin = 0;
  double relaysPerBotMedian = 0;
  double cpuSeconds = 0;
  // The longest a bot waited between two turns of its driver thread, joins
  // included: a bot left unstepped this long answers nothing, so
  // well below the transport's time-outs or the load tool is the bottleneck.
  double longestRoundSeconds = 0;
  double longestWindowRoundSeconds = 0;  // the same inside the measured window
};

// Runs the plan; `log` (when set) gets a line at each phase.
LoadReport RunLoad(const LoadPlan& plan, const std::function<void(const std::string&)>& log = nullptr);

}  // namespace zavo_bot

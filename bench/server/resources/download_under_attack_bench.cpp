// A player's download while the service is attacked, timed from outside: the
// real server process with its default limits; 300 connections from one
// address that each send half a request and are opened again as soon as the
// server closes them; a wrk flood of the list and the files from another
// address; and a player from a fresh address who opens a connection and
// fetches the file list and a 1 MiB file on it, again and again. Reports the
// player's slowest and median time (the goal: within 2 s). A fetch that is
// not byte for byte the answer given before the attack, or a wrk socket
// error or answer other than 200, fails the run.
//
// Needs wrk and taskset (scripts/install-deps --bench); skipped without
// them. The server runs on ZAVO_BENCH_SERVER_CPUS (default 0-3), wrk, the
// attacker and the player on ZAVO_BENCH_CLIENT_CPUS (default 4-7);
// ZAVO_BENCH_SECONDS sets the length of the flood (default 8).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "PackageList.h"
#include "SyntheticTables.h"
#include "bench/server/resources/PinnedTools.h"
#include "tests/server/ScratchDir.h"
#include "tests/server/plugins/ServerProcess.h"
#include "tests/server/resources/Loopback.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zavo_bench::Run;
using zavo_bench::Setting;

constexpr int kAttackConnections = 300;
constexpr char kAttacker[] = "127.0.0.2";
constexpr char kPlayer[] = "127.0.0.3";

void PinTo(const std::string& list) {
  const cpu_set_t set = zavo_bench::ParseCpus(list);
  sched_setaffinity(0, sizeof set, &set);
}

// One whole answer (head and Content-Length bytes); empty when the
// connection ends first or stays silent for 10 s.
std::string ReadAnswer(int fd) {
  std::string bytes;
  std::size_t total = std::string::npos;
  char buffer[65536];
  while (bytes.size() < total) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return {};
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (total == std::string::npos) {
      const std::size_t end = bytes.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::size_t at = bytes.find("Content-Length: ");
      if (at == std::string::npos || at > end) return {};
      total = end + 4 + std::stoull(bytes.substr(at + 16));
    }
  }
  return bytes;
}

std::string Request(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// The list and then the file on one new connection from `source`; both
// answers, or empty ones.
std::pair<std::string, std::string> Fetch(unsigned port, const char* source, const std::string& file) {
  const int fd = zavo_test::Connect(port, "127.0.0.1", source);
  if (fd < 0) return {};
  const std::string list = Request("/list2");
  std::pair<std::string, std::string> answers;
  if (send(fd, list.data(), list.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(list.size()))
    answers.first = ReadAnswer(fd);
  const std::string get = Request(file);
  if (!answers.first.empty() && send(fd, get.data(), get.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get.size()))
    answers.second = ReadAnswer(fd);
  close(fd);
  return answers;
}

// Keeps `kAttackConnections` half-sent requests open from one address,
// opening a new one for each the server closes, until stopped.
class Attacker {
 public:
  explicit Attacker(unsigned port) : port_(port), thread_([this] { Run(); }) {}
  ~Attacker() {
    stop_ = true;
    thread_.join();
  }
  long long Reopened() const { return reopened_; }

 private:
  int Open() {
    const int fd = zavo_test::Connect(port_, "127.0.0.1", kAttacker);
    static constexpr char kHalf[] = "GET /list2 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (fd >= 0) send(fd, kHalf, sizeof kHalf - 1, MSG_NOSIGNAL);
    return fd;
  }
  void Run() {
    std::vector<pollfd> fds;
    for (int i = 0; i < kAttackConnections; ++i) fds.push_back({Open(), POLLIN, 0});
    while (!stop_) {
      poll(fds.data(), fds.size(), 50);
      for (pollfd& p : fds) {
        if (p.fd >= 0 && p.revents == 0) continue;
        char buffer[4096];
        if (p.fd >= 0 && recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;
        if (p.fd >= 0) close(p.fd);
        p.fd = Open();
        ++reopened_;
      }
    }
    for (pollfd& p : fds)
      if (p.fd >= 0) close(p.fd);
  }

  unsigned port_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> reopened_{0};
  std::thread thread_;
};

void BM_PlayerFetchUnderAttack(benchmark::State& state) {
  if (!zavo_bench::Have("wrk") || !zavo_bench::Have("taskset")) {
    state.SkipWithError("wrk or taskset missing (scripts/install-deps --bench)");
    return;
  }
  const std::string serverCpus = Setting("ZAVO_BENCH_SERVER_CPUS", "0-3");
  const std::string clientCpus = Setting("ZAVO_BENCH_CLIENT_CPUS", "4-7");
  const std::string seconds = Setting("ZAVO_BENCH_SECONDS", "8");

  zavo_test::ScratchDir dir;
  const unsigned port = zavo_test::FreeGamePort();
  const unsigned http = port + 1;
  fs::create_directories(dir.Path() / "bin");
  zavo_tools::WriteSyntheticTables((dir.Path() / "bin" / "enc.dat").string());
  fs::create_directories(dir.Path() / "client_packages");
  std::mt19937_64 random(1);
  const auto write = [&](const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    dir.Write("client_packages/" + name, bytes);
  };
  for (int i = 0; i < 50; ++i) write("s" + std::to_string(i) + ".bin", 1024 + random() % (15 * 1024));
  write("large.bin", 1u << 20);
  // The service's own limits: nothing set beyond the port.
  dir.Write("conf.json", R"({"enable-nodejs": false, "port": )" + std::to_string(port) + "}");

  PinTo(serverCpus);  // the server inherits these CPUs
  zavo_test::ServerProcess server(ZAVO_SERVER_EXE, dir.Path());
  PinTo(clientCpus);
  if (!server.WaitFor("Client-side packages weight")) {
    state.SkipWithError(("the server did not start: " + server.Output()).c_str());
    return;
  }
  const std::string listBody = dir.Read("client_packages/.listcache");
  const auto list = zavo_tools::ReadPackageList(
      std::span(reinterpret_cast<const std::uint8_t*>(listBody.data()), listBody.size()));
  if (!list) {
    state.SkipWithError("the file list cannot be read");
    return;
  }
  std::string file;
  std::ofstream script(dir.Path() / "flood.lua");
  script << "local paths = {\"/list2\",";
  for (std::size_t n = 0; n < list->records.size(); ++n) {
    script << "\"/file/" << n << "\",";
    if (list->records[n].name == "large.bin") file = "/file/" + std::to_string(n);
  }
  script << "}\nlocal i = 0\nrequest = function()\n  i = i % #paths + 1\n  return wrk.format(nil, paths[i])\nend\n";
  script.close();
  // The answers without an attack: each fetch under attack must be these.
  const auto expected = Fetch(http, kPlayer, file);
  if (expected.first.empty() || expected.second.empty()) {
    state.SkipWithError("no answer before the attack");
    return;
  }

  std::vector<double> times;
  std::string flood, wrong;
  long long reopened = 0;
  for (auto _ : state) {
    // The flood comes from 127.0.0.1, within one address's connections; its
    // connections open first, as a busy server's players are already there.
    std::thread wrk([&] {
      flood = Run("taskset -c " + clientCpus + " wrk -t2 -c16 -d" + seconds + "s --timeout 10s -s " +
                  (dir.Path() / "flood.lua").string() + " http://127.0.0.1:" + std::to_string(http) + " 2>&1");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Attacker attacker(http);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto end = Clock::now() + std::chrono::seconds(std::stoi(seconds) - 2);
    while (Clock::now() < end) {
      const auto start = Clock::now();
      const auto answers = Fetch(http, kPlayer, file);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (answers != expected)
        wrong = "fetch " + std::to_string(times.size()) + ": " + std::to_string(answers.first.size()) + " and " +
                std::to_string(answers.second.size()) + " bytes, not the answers before the attack";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    wrk.join();
    reopened = attacker.Reopened();
  }
  std::sort(times.begin(), times.end());
  std::smatch match;
  double floodRate = 0;
  if (std::regex_search(flood, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) floodRate = std::stod(match[1]);
  state.counters["player_max_ms"] = times.empty() ? 0 : times.back();
  state.counters["player_median_ms"] = times.empty() ? 0 : times[times.size() / 2];
  state.counters["player_fetches"] = static_cast<double>(times.size());
  state.counters["attacker_reopened"] = static_cast<double>(reopened);
  state.counters["flood_req_s"] = floodRate;
  state.SetLabel("server CPUs " + serverCpus + ", clients " + clientCpus);
  std::string failure = wrong;
  if (std::regex_search(flood, match, std::regex(R"(Socket errors:[^\n]*)"))) failure += " flood " + match[0].str();
  if (std::regex_search(flood, match, std::regex(R"(Non-2xx or 3xx responses:[^\n]*)")))
    failure += " flood " + match[0].str();
  if (floodRate == 0) failure += " no flood: " + flood;
  if (!times.empty() && times.back() > 2000) failure += " a fetch took longer than 2 s";
  if (!failure.empty()) state.SkipWithError(failure.c_str());
}
BENCHMARK(BM_PlayerFetchUnderAttack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

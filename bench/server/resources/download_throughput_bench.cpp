// Download throughput over keep-alive HTTP: the download service (the same
// code and set-up as in the server: its HTTP server, the handler, the served
// set of a real scan) beside Debian's nginx serving the same sent bytes from
// files (sendfile, keep-alive, no access log), both driven by wrk in the
// same run. The service's threads and nginx's workers run on the same CPUs,
// as many of each as there are CPUs; wrk runs on the others. Each row reports
// both sides, their ratio, the CPU time each spent per request and wrk's per
// request of each (reader_cpu_ratio); a run in which either side had a socket
// error or an answer other than 200 fails.
//
// Rows: 200 small files (1-16 KiB) requested in turn on 64 and 1000
// connections, one 4 MiB file on 200 connections, one 32 MiB file on 16.
//
// Needs nginx and wrk (scripts/install-deps --bench); skipped without them.
// ZAVO_BENCH_SECONDS sets the length of each wrk run (default 4),
// ZAVO_BENCH_SERVER_CPUS and ZAVO_BENCH_CLIENT_CPUS the CPU lists (default
// 0-3 and 4-7).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "SyntheticTables.h"
#include "bench/server/resources/PinnedTools.h"
#include "server/ServerConfig.h"
#include "server/resources/ResourceTransfer.h"
#include "tests/server/ScratchDir.h"
#include "tests/server/resources/Loopback.h"

namespace {

namespace fs = std::filesystem;
using server::ResourceTransfer;
using zavo_bench::Have;
using zavo_bench::ParseCpus;
using zavo_bench::Run;

constexpr int kSmallFiles = 200;

// CPU seconds of a process and its direct children (nginx's workers).
double ProcessTreeCpuSeconds(pid_t root) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command name in parentheses: state, ppid, ... utime is
    // field 14 and stime 15 of the whole line.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    long long ppid = 0;
    fields >> state >> ppid;
    if (pid != root && ppid != root) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    total += static_cast<double>(utime + stime) / tick;
  }
  closedir(proc);
  return total;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double OwnCpuSeconds() { return CpuSeconds(RUSAGE_SELF); }

struct Servers {
  zavo_test::ScratchDir dir;
  unsigned port = zavo_test::FreeGamePort();
  unsigned nginxPort = zavo_test::FreeGamePort();  // free for TCP, as the service's own
  std::string serverCpus = zavo_bench::Setting("ZAVO_BENCH_SERVER_CPUS", "0-3");
  std::string clientCpus = zavo_bench::Setting("ZAVO_BENCH_CLIENT_CPUS", "4-7");
  int serverCpuCount = 0;
  int clientCpuCount = 0;
  std::unique_ptr<qor::ServerConfig> config;
  pid_t nginx = -1;
  pid_t guard = -1;     // ends nginx's process group when this process ends
  int aliveWriter = -1;  // held open while this process lives
  std::vector<int> small;  // file numbers of the small files
  int large4 = -1, large32 = -1;
  std::vector<std::size_t> sizes;  // sent bytes by file number

  Servers() {
    const cpu_set_t server = ParseCpus(serverCpus);
    serverCpuCount = CPU_COUNT(&server);
    const cpu_set_t client = ParseCpus(clientCpus);
    clientCpuCount = CPU_COUNT(&client);
    // The service's threads start from this thread and keep its CPUs.
    sched_setaffinity(0, sizeof server, &server);

    // nginx's workers give up root: they must be able to read the files.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::current_path(dir.Path());
    fs::create_directories("bin");
    zavo_tools::WriteSyntheticTables("bin/enc.dat");
    fs::create_directories("client_packages");
    std::mt19937_64 random(1);
    // Random bytes: sent about as large as they are.
    const auto write = [&](const std::string& name, std::size_t size) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      std::ofstream(fs::path("client_packages") / name, std::ios::binary) << bytes;
    };
    for (int i = 0; i < kSmallFiles; ++i) write("s" + std::to_string(i) + ".bin", 1024 + random() % (15 * 1024));
    write("large4.bin", 4u << 20);
    write("large32.bin", 32u << 20);
    std::ofstream("conf.json") << R"({"enable-nodejs": false, "port": )" << port
                               << R"(, "http-threads": 250, "http-connections-per-address": 100000})";
    config = std::make_unique<qor::ServerConfig>("conf.json");
    ResourceTransfer* transfer = ResourceTransfer::GetInstance();
    transfer->Scan("client_packages");
    transfer->Start();
    // Measured as served for good: the large files in files of their own.
    transfer->WaitForSealing();

    // nginx serves the same sent bytes under the same paths.
    fs::create_directories("nginx/root/file");
    fs::create_directories("nginx/logs");
    const auto set = transfer->GetServedSet();
    for (std::size_t n = 0; n < set->resources.size(); ++n) {
      const auto& file = *set->resources[n];
      std::ofstream(fs::path("nginx/root/file") / std::to_string(n), std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data->data()), static_cast<std::streamsize>(file.data->size()));
      sizes.push_back(file.data->size());
      if (file.name == "large4.bin") large4 = static_cast<int>(n);
      else if (file.name == "large32.bin") large32 = static_cast<int>(n);
      else if (file.name.starts_with("s")) small.push_back(static_cast<int>(n));
    }
    std::ofstream script("small.lua");
    script << "local paths = {";
    for (int n : small) script << "\"/file/" << n << "\",";
    script << "}\nlocal i = 0\nrequest = function()\n  i = i % #paths + 1\n  return wrk.format(nil, paths[i])\nend\n";
    script.close();

    const fs::path prefix = fs::absolute("nginx");
    std::ofstream(prefix / "nginx.conf")
        << "worker_processes " << serverCpuCount << ";\n"
           "worker_rlimit_nofile 20000;\n"
           "pid " << (prefix / "nginx.pid").string() << ";\n"
           "error_log " << (prefix / "logs/error.log").string() << ";\n"
           "events { worker_connections 8192; }\n"
           "http {\n"
           "  access_log off;\n"
           "  sendfile on;\n"
           "  tcp_nopush on;\n"
           "  tcp_nodelay on;\n"
           "  keepalive_timeout 15s;\n"
           "  keepalive_requests 1000000;\n"
           "  default_type application/octet-stream;\n"
           "  client_body_temp_path " << (prefix / "tmp").string() << ";\n"
           "  proxy_temp_path " << (prefix / "tmp").string() << ";\n"
           "  fastcgi_temp_path " << (prefix / "tmp").string() << ";\n"
           "  uwsgi_temp_path " << (prefix / "tmp").string() << ";\n"
           "  scgi_temp_path " << (prefix / "tmp").string() << ";\n"
           "  server {\n"
           "    listen 127.0.0.1:" << nginxPort << " backlog=4096;\n"
           "    root " << (prefix / "root").string() << ";\n"
           "  }\n"
           "}\n";
    // nginx runs in a process group of its own, its output not on this
    // process's (an nginx left behind once held the caller's pipe open), and
    // a guard process ends the group when this process ends in any way: it
    // waits for the end of a pipe only this process holds.
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    nginx = fork();
    if (nginx == 0) {
      setpgid(0, 0);
      const int quiet = open("nginx/logs/output", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (quiet >= 0) {
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
      }
      // The workers inherit this thread's CPUs: the service's.
      execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (prefix / "nginx.conf").c_str(), "-g", "daemon off;",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (nginx > 0) {
      setpgid(nginx, nginx);  // either side may run first
      guard = fork();
    }
    if (guard == 0) {
      close(alive[1]);
      char byte;
      while (read(alive[0], &byte, 1) < 0 && errno == EINTR) {
      }
      kill(-nginx, SIGTERM);
      _exit(0);
    }
    close(alive[0]);
    aliveWriter = alive[1];
    // Both answer before any run starts.
    for (unsigned p : {port + 1, nginxPort})
      if (const int fd = zavo_test::Connect(p); fd >= 0) close(fd);
  }
  ~Servers() {
    // The service's threads end before the config and the files they read.
    ResourceTransfer::GetInstance()->Stop();
    if (nginx > 0) {
      kill(-nginx, SIGTERM);
      waitpid(nginx, nullptr, 0);
    }
    if (aliveWriter >= 0) close(aliveWriter);
    if (guard > 0) waitpid(guard, nullptr, 0);
  }
};

Servers& Shared() {
  static Servers servers;
  return servers;
}

struct WrkResult {
  double requestsPerSecond = 0;
  double cpuSeconds = 0;
  double readerCpuSeconds = 0;  // wrk's
  long long requests = 0;
  std::string errors;  // empty when there were none
};

WrkResult Wrk(const Servers& servers, unsigned port, const std::string& path, int connections,
              const std::function<double()>& cpu) {
  const char* seconds = std::getenv("ZAVO_BENCH_SECONDS");
  const std::string target = "http://127.0.0.1:" + std::to_string(port);
  const std::string command = "taskset -c " + servers.clientCpus + " wrk -t" +
                              std::to_string(std::min(servers.clientCpuCount, connections)) + " -c" +
                              std::to_string(connections) + " -d" + (seconds ? seconds : "4") +
                              "s --timeout 10s " +
                              (path.empty() ? "-s small.lua " + target : target + path) + " 2>&1";
  const double cpuBefore = cpu();
  // wrk (and its shell) are the only children waited for while it runs.
  const double readerBefore = CpuSeconds(RUSAGE_CHILDREN);
  const std::string out = Run(command);
  WrkResult result;
  result.cpuSeconds = cpu() - cpuBefore;
  result.readerCpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - readerBefore;
  std::smatch match;
  if (std::regex_search(out, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    result.requestsPerSecond = std::stod(match[1]);
  if (std::regex_search(out, match, std::regex(R"(([0-9]+) requests in)"))) result.requests = std::stoll(match[1]);
  if (std::regex_search(out, match, std::regex(R"(Socket errors:[^\n]*)"))) result.errors = match[0];
  // Only whole right answers count.
  if (std::regex_search(out, match, std::regex(R"(Non-2xx or 3xx responses:[^\n]*)")))
    result.errors += " " + match[0].str();
  if (result.requests == 0) result.errors += " no answers: " + out;
  return result;
}

// Arguments: what (0: the small files in turn, 1: 4 MiB, 2: 32 MiB),
// connections.
void BM_Download(benchmark::State& state) {
  if (!Have("nginx") || !Have("wrk") || !Have("taskset")) {
    state.SkipWithError("nginx, wrk or taskset missing (scripts/install-deps --bench)");
    return;
  }
  Servers& servers = Shared();
  const int what = static_cast<int>(state.range(0));
  const int connections = static_cast<int>(state.range(1));
  const int file = what == 1 ? servers.large4 : what == 2 ? servers.large32 : -1;
  const std::string path = file < 0 ? "" : "/file/" + std::to_string(file);
  double bytesPerRequest = 0;
  if (file >= 0) {
    bytesPerRequest = static_cast<double>(servers.sizes.at(file));
  } else {
    for (int n : servers.small) bytesPerRequest += static_cast<double>(servers.sizes.at(n));
    bytesPerRequest /= static_cast<double>(servers.small.size());
  }
  WrkResult service, nginx;
  for (auto _ : state) {
    service = Wrk(servers, servers.port + 1, path, connections, OwnCpuSeconds);
    nginx = Wrk(servers, servers.nginxPort, path, connections, [&] { return ProcessTreeCpuSeconds(servers.nginx); });
  }
  const double megabytes = bytesPerRequest / 1048576.0;
  const auto perCpu = [](const WrkResult& r) { return r.cpuSeconds > 0 ? r.requests / r.cpuSeconds : 0; };
  state.counters["service_req_s"] = service.requestsPerSecond;
  state.counters["nginx_req_s"] = nginx.requestsPerSecond;
  state.counters["service_MB_s"] = service.requestsPerSecond * megabytes;
  state.counters["nginx_MB_s"] = nginx.requestsPerSecond * megabytes;
  state.counters["ratio"] = nginx.requestsPerSecond > 0 ? service.requestsPerSecond / nginx.requestsPerSecond : 0;
  state.counters["service_req_cpu_s"] = perCpu(service);
  state.counters["nginx_req_cpu_s"] = perCpu(nginx);
  state.counters["cpu_ratio"] = perCpu(nginx) > 0 ? perCpu(service) / perCpu(nginx) : 0;
  // How much the reader pays per request: with the servers far from busy,
  // wrk's reading sets the MB/s of the large rows.
  const auto perReaderCpu = [](const WrkResult& r) {
    return r.readerCpuSeconds > 0 ? static_cast<double>(r.requests) / r.readerCpuSeconds : 0;
  };
  state.counters["reader_cpu_ratio"] =
      perReaderCpu(nginx) > 0 ? perReaderCpu(service) / perReaderCpu(nginx) : 0;
  const std::string label = (what == 0 ? "small files " : what == 1 ? "4MiB " : "32MiB ") +
                            std::to_string(connections) + " conns, server CPUs " + servers.serverCpus +
                            ", wrk CPUs " + servers.clientCpus;
  state.SetLabel(label);
  if (!service.errors.empty() || !nginx.errors.empty())
    state.SkipWithError((label + (service.errors.empty() ? "" : "; service " + service.errors) +
                         (nginx.errors.empty() ? "" : "; nginx " + nginx.errors))
                            .c_str());
}
BENCHMARK(BM_Download)
    ->Args({0, 64})
    ->Args({0, 1000})
    ->Args({1, 200})
    ->Args({2, 16})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

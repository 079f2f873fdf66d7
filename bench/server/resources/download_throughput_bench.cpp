// Download throughput of one client package file over keep-alive HTTP: the
// download service beside Debian's nginx serving the same sent bytes from
// files (sendfile, keep-alive, no access log), both driven by wrk with 4
// threads in the same run. Each row reports both and their ratio.
//
// Needs nginx and wrk (scripts/install-deps --bench); skipped without them.
// ZAVO_BENCH_SECONDS sets the length of each wrk run (default 4).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include "SyntheticTables.h"
#include "server/ServerConfig.h"
#include "server/resources/ResourceTransfer.h"
#include "tests/server/ScratchDir.h"
#include "tests/server/resources/Loopback.h"

namespace {

namespace fs = std::filesystem;
using server::ResourceTransfer;

constexpr int kHttpThreads = 250;

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool Have(const char* tool) { return !Run(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

struct Servers {
  zavo_test::ScratchDir dir;
  unsigned port = zavo_test::FreeGamePort();
  unsigned nginxPort = zavo_test::FreeGamePort();
  std::unique_ptr<qor::ServerConfig> config;
  pid_t nginx = -1;
  std::vector<std::size_t> sizes;  // sent bytes of /file/0 and /file/1

  Servers() {
    // nginx's workers give up root: they must be able to read the files.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::current_path(dir.Path());
    fs::create_directories("bin");
    zavo_tools::WriteSyntheticTables("bin/enc.dat");
    fs::create_directories("client_packages");
    std::mt19937_64 random(1);
    // Random bytes: sent about as large (4 MiB and 64 KiB).
    for (const auto& [name, size] : {std::pair{"a_large.bin", 4u << 20}, std::pair{"b_small.bin", 64u << 10}}) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      std::ofstream(fs::path("client_packages") / name, std::ios::binary) << bytes;
    }
    std::ofstream("conf.json") << R"({"enable-nodejs": false, "port": )" << port << R"(, "http-threads": )"
                               << kHttpThreads << "}";
    config = std::make_unique<qor::ServerConfig>("conf.json");
    ResourceTransfer* transfer = ResourceTransfer::GetInstance();
    transfer->Scan("client_packages");
    transfer->Start();

    // nginx serves the same sent bytes under the same paths.
    fs::create_directories("nginx/root/file");
    fs::create_directories("nginx/logs");
    const auto set = transfer->GetServedSet();
    for (std::size_t n = 0; n < set->resources.size(); ++n) {
      const auto& data = *set->resources[n]->data;
      std::ofstream(fs::path("nginx/root/file") / std::to_string(n), std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      sizes.push_back(data.size());
    }
    const fs::path prefix = fs::absolute("nginx");
    std::ofstream(prefix / "nginx.conf")
        << "worker_processes 4;\n"
           "pid " << (prefix / "nginx.pid").string() << ";\n"
           "error_log " << (prefix / "logs/error.log").string() << ";\n"
           "events { worker_connections 4096; }\n"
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
           "    listen 127.0.0.1:" << nginxPort << ";\n"
           "    root " << (prefix / "root").string() << ";\n"
           "  }\n"
           "}\n";
    nginx = fork();
    if (nginx == 0) {
      execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (prefix / "nginx.conf").c_str(), "-g", "daemon off;",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Both answer before any run starts.
    // Both answer before any run starts.
    for (unsigned p : {port + 1, nginxPort})
      if (const int fd = zavo_test::Connect(p); fd >= 0) close(fd);
  }
  ~Servers() {
    if (nginx > 0) {
      kill(nginx, SIGTERM);
      waitpid(nginx, nullptr, 0);
    }
  }
};

Servers& Shared() {
  static Servers servers;
  return servers;
}

struct WrkResult {
  double requestsPerSecond = 0;
  std::string errors;
};

WrkResult Wrk(unsigned port, int file, int connections) {
  const char* seconds = std::getenv("ZAVO_BENCH_SECONDS");
  const std::string out = Run("wrk -t4 -c" + std::to_string(connections) + " -d" + (seconds ? seconds : "4") +
                              "s http://127.0.0.1:" + std::to_string(port) + "/file/" + std::to_string(file) +
                              " 2>&1");
  WrkResult result;
  std::smatch match;
  if (std::regex_search(out, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    result.requestsPerSecond = std::stod(match[1]);
  if (std::regex_search(out, match, std::regex(R"(Socket errors:[^\n]*)"))) result.errors = match[0];
  // Only whole right answers count.
  if (std::regex_search(out, match, std::regex(R"(Non-2xx or 3xx responses:[^\n]*)")))
    result.errors += " " + match[0].str();
  return result;
}

// Arguments: file (0: 4 MiB, 1: 64 KiB), connections.
void BM_Download(benchmark::State& state) {
  if (!Have("nginx") || !Have("wrk")) {
    state.SkipWithError("nginx or wrk missing (scripts/install-deps --bench)");
    return;
  }
  Servers& servers = Shared();
  const int file = static_cast<int>(state.range(0));
  const int connections = static_cast<int>(state.range(1));
  WrkResult service, nginx;
  for (auto _ : state) {
    service = Wrk(servers.port + 1, file, connections);
    nginx = Wrk(servers.nginxPort, file, connections);
  }
  const double megabytes = static_cast<double>(servers.sizes.at(file)) / 1048576.0;
  state.counters["service_req_s"] = service.requestsPerSecond;
  state.counters["nginx_req_s"] = nginx.requestsPerSecond;
  state.counters["service_MB_s"] = service.requestsPerSecond * megabytes;
  state.counters["nginx_MB_s"] = nginx.requestsPerSecond * megabytes;
  state.counters["ratio"] = nginx.requestsPerSecond > 0 ? service.requestsPerSecond / nginx.requestsPerSecond : 0;
  state.SetLabel((file == 0 ? "4MiB " : "64KiB ") + std::to_string(connections) + " conns" +
                 (service.errors.empty() ? "" : " service " + service.errors) +
                 (nginx.errors.empty() ? "" : " nginx " + nginx.errors));
}
// 16, 64 and 200 connections lie within the 250 worker threads; 300 shows
// what happens beyond them.
BENCHMARK(BM_Download)
    ->ArgsProduct({{0, 1}, {16, 64, 200, 300}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

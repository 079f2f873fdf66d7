#pragma once
// The process-wide server object. Creating it loads the configuration (the
// file named by --config, default conf.json), prints the start banner and
// creates the network object. It is created on first use, on the main thread,
// and never destroyed.

#include <memory>
#include <ostream>
#include <string>

#include "server/network/Network.h"

namespace qor {

class ServerConfig;
class MasterServer;

class Server {
 public:
  static Server* GetInstance();

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const ServerConfig& GetConfig() const { return *config_; }
  server::Network& GetNetwork() { return *network_; }

  // Starts what must run before the network accepts connections: the
  // client-package scan and download service, then the master-list announcer.
  void StartServices();

 private:
  Server();

  std::unique_ptr<server::Network> network_;
  std::unique_ptr<ServerConfig> config_;
  std::unique_ptr<MasterServer> master_;
};

// The start banner for this configuration; `csharp` is the `csharp` setting.
void WriteBanner(std::ostream& out, const ServerConfig& config, const std::string& csharp);

}  // namespace qor

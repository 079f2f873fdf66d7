/*
 * Builds the single server object and prints its start banner. Construction runs in a fixed order:
 * configuration, publication in g_server, banner, network; the banner and the network both read
 * the configuration. StartServices is a separate, later call that scans and serves the client
 * packages and then creates the master-list announcer, which draws on the configuration, the
 * transfer's total size and the player count.
 */
#include "server/Server.h"

#include <iostream>
#include <sstream>

#include "server/CommandLine.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/MainLoop.h"
#include "server/common/Console.h"
#include "server/network/MasterServer.h"
#include "server/resources/ResourceTransfer.h"

namespace qor {

namespace {

Server* g_server = nullptr;

constexpr char kRule[] = "[============================================================]";

const char* EnabledText(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

Server* Server::GetInstance() {
  if (!g_server) new Server();  // the constructor publishes itself
  return g_server;
}

Server::Server() {
  const CommandLine* options = CommandLine::GetInstance();
  const std::string path = options ? options->Get(kConfigOption, "conf.json") : std::string("conf.json");
  config_ = std::make_unique<ServerConfig>(path);
  // Set before the network is built, so that a GetInstance call made during the rest of
  // construction returns this object instead of constructing another. GetNetwork is not usable
  // until the last line has run.
  g_server = this;
  WriteBanner(std::cout, *config_, config_->GetString(config_->GetDocument(), config_key::kCSharp, "disabled"));
  network_ = std::make_unique<server::Network>(server::NetworkSettings::FromConfig(*config_));
}

// Defined here because the header only forward-declares ServerConfig and MasterServer, and
// unique_ptr needs the complete types to delete them.
Server::~Server() = default;

void Server::StartServices() {
  auto* transfer = server::ResourceTransfer::GetInstance();
  transfer->Scan(config_->GetClientPackagesFolder());
  transfer->Start();
  // Both callbacks read the current values each time they are called. The first keeps using this
  // object and transfer, which must therefore outlive the announcer.
  master_ = std::make_unique<MasterServer>(
      AnnouncerSettings::FromConfig(*config_),
      [this, transfer] { return AnnouncementFromConfig(*config_, transfer->GetTotalSize()); },
      [] { return g_playerCount.load(); });
}

void WriteBanner(std::ostream& out, const ServerConfig& config, const std::string& csharp) {
  constexpr const char* hi = console::kValue;
  constexpr const char* reset = console::kReset;
  std::ostringstream distance;  // the stream's default float format, whatever `out` was set to
  distance << config.GetStreamDistance();
  const std::string& bind = config.GetBind();

  out << hi << "[INFO] " << reset << "Starting " << "ZAVO Multiplayer " << "server...\n" << reset;
  out << hi << '\n' << kRule << '\n' << hi << hi << "||\n" << hi << "||";
  out << hi << "\tMaxPlayers\t\t" << reset << static_cast<unsigned>(config.GetMaxPlayers());
  // The rate is an 8-bit integer, which a stream would print as a character: without the cast, 40
  // would come out as an opening parenthesis.
  out << hi << "\n||" << "\tSync rate\t\t" << reset << static_cast<unsigned>(config.GetSyncRate()) << "ms";
  out << hi << "\n||\tName\t\t\t" << reset << config.GetName();
  out << hi << "\n||\tGamemode\t\t" << reset << config.GetGamemode();
  out << hi << "\n||\tStreaming distance\t" << reset << distance.str();
  out << hi << "\n||\tAnnouncement\t\t" << reset << EnabledText(config.IsAnnounceEnabled());
  out << hi << "\n||\tVoice chat\t\t" << reset << EnabledText(config.IsVoiceChatEnabled());
  out << hi << "\n||\tAddress\t\t\t" << reset << (bind.empty() ? std::string("127.0.0.1") : bind) << ':'
      << static_cast<unsigned>(config.GetPort());
  out << hi << "\n||\tConnection limits\t" << reset << EnabledText(config.AreConnectionLimitsEnabled());
  out << hi << "\n||\tNodeJS\t\t\t" << reset << EnabledText(config.IsNodeJsEnabled());
  out << hi << "\n||\tC#\t\t\t" << reset << csharp;
  out << hi << "\n||\n" << kRule << '\n' << '\n' << reset << '\n' << std::flush;
}

}  // namespace qor

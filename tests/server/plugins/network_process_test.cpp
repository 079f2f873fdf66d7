// The game port as an owner and his players meet it: the start-up lines with
// and without sockets.conf, the failures, connections and disconnections in
// the console, the packet-limit ban, and a plug-in that creates an entity
// before the network is up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/FreePort.h"
#include "server/ScratchDir.h"
#include "server/common/Console.h"
#include "server/plugins/GameClient.h"
#include "server/plugins/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using qor::console::kDone;
using qor::console::kError;
using qor::console::kInfo;

constexpr char kServer[] = ZAVO_SERVER_EXE;

// Gives each test a directory and a port of its own. A test writes its configuration there first
// and then starts the server on that directory, since the files have to exist when the process
// reads them.
class NetworkProcessTest : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  const std::uint16_t port = zavo_test::FreeGamePort();
  // Members are initialised in the order of their declaration, so this must stay below port.
  const std::string portText = std::to_string(port);

  // The extra text goes in just before the closing brace, so it must start with a comma, as in ",
  // \"max-packets-per-second\": 100".
  void Configure(const std::string& extra = "") {
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"port\": " + portText + extra + "}");
  }
  std::string Ready() const { return std::string(kDone) + "The server is ready to accept connections.\n"; }
  // The text expected without a sockets.conf. It ends with the ready line, so a single search also
  // proves that the lines follow each other directly.
  std::string Started(const std::string& address) const {
    return std::string(kInfo) + "Initializing networking..." + kDone + "Networking has been started: (IPv4-only) at " +
           address + "\n" + Ready();
  }
  // Stops a running server and checks that it ends cleanly.
  static void Stop(zavo_test::ServerProcess& server) {
    // The output is checked only after Finish, because the closing line is written while the
    // server shuts down.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
    EXPECT_NE(server.Output().find("The server has been terminated.\n"), std::string::npos);
  }
};

TEST_F(NetworkProcessTest, WithoutSocketListBindsEveryInterfaceOnThePort) {
  Configure();
  zavo_test::ServerProcess server(kServer, dir.Path());
  // The awaited line is the last part of the text searched for next, so that text is complete by
  // then.
  ASSERT_TRUE(server.WaitFor(Ready())) << server.Output();
  EXPECT_NE(server.Output().find(Started("0.0.0.0:" + portText)), std::string::npos) << server.Output();
  Stop(server);
}

TEST_F(NetworkProcessTest, SocketListBindsTheLinesThatParse) {
  struct Case {
    std::string list;
    std::string shown;
  } cases[] = {
      {"0.0.0.0:" + portText + "\n0.0.0.0:x\n", "0.0.0.0:" + portText},
      // The port is cut to 16 bits: 65536 more is the same port.
      {"127.0.0.1:" + std::to_string(port + 65536) + "\n", "127.0.0.1:" + portText},
  };
  // Either list leaves one usable line, hence "Sockets parsed: 1" below. In the first, the port x
  // is no number and its line is skipped. In the second, a port of 7777 would be written as 73313,
  // which is 7777 again in 16 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Configure();
    dir.Write("sockets.conf", c.list);
    zavo_test::ServerProcess server(kServer, dir.Path());
    ASSERT_TRUE(server.WaitFor(Ready())) << server.Output();
    EXPECT_NE(server.Output().find(std::string(kInfo) + "Initializing networking... - \033[32mOK\033[0m: (IPv4-only) at " +
                                   c.shown + "\n" + kInfo + "Sockets parsed: 1\n" + Ready()),
              std::string::npos)
        << server.Output();
    Stop(server);
  }
}

TEST_F(NetworkProcessTest, SocketListWithoutUsableLineEndsTheServer) {
  for (const char* list : {"", "nothing here\n:x\n"}) {
    SCOPED_TRACE(list);
    Configure();
    dir.Write("sockets.conf", list);
    zavo_test::ServerProcess server(kServer, dir.Path());
    // No signal is sent here: the server has to end by itself, with exit code 1.
    EXPECT_EQ(server.Finish(), 1);
    const std::string failed = std::string(kInfo) + "Initializing networking... - \033[31mFAILED: \033[0m" +
                               "Network failed to start.  Terminating..\n" + kError + "Sockets parsed: 0\n";
    const std::string& out = server.Output();
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw instead of the test failing with the output shown.
    ASSERT_GE(out.size(), failed.size()) << out;
    // Compares the end of the output, so nothing may be printed after the failure.
    EXPECT_EQ(out.substr(out.size() - failed.size()), failed);
  }
}

// The line names the socket that cannot be opened and the system's reason.
TEST_F(NetworkProcessTest, TakenPortEndsTheServer) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The server words the failure differently for a single address and for a socket list, so each
  // case builds on one of these two beginnings.
  const std::string single = std::string(kInfo) + "Initializing networking..." + kError + "Networking failed to start: ";
  const std::string listed = std::string(kInfo) + "Initializing networking... - \033[31mFAILED: \033[0mNetwork failed to start: ";
  struct Case {
    std::string extra, socketList, failed;
  } cases[] = {
      {"", "", single + "UDP 0.0.0.0:" + portText + ": Address already in use.  Terminating..\n"},
      {", \"bind\": \"192.0.2.1\"", "", single + "UDP 192.0.2.1:" + portText + ": Cannot assign requested address.  Terminating..\n"},
      {", \"bind\": \"my-server\"", "", single + "UDP my-server:" + portText + ": not an IPv4 address.  Terminating..\n"},
      // Port 0 (any free port) opens: the second line is the one named.
      {"", "127.0.0.1:0\n127.0.0.1:" + portText + "\n",
       listed + "UDP 127.0.0.1:" + portText + ": Address already in use.  Terminating..\n" + kError + "Sockets parsed: 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    Configure(c.extra);
    // The cases share one directory, and a sockets.conf left there would send a single-address
    // case down the list route. Removing a file that does not exist is no error.
    fs::remove(dir.Path() / "sockets.conf");
    if (!c.socketList.empty()) dir.Write("sockets.conf", c.socketList);
    zavo_test::ServerProcess server(kServer, dir.Path());
    EXPECT_EQ(server.Finish(), 1);
    const std::string& out = server.Output();
    ASSERT_GE(out.size(), c.failed.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.failed.size()), c.failed);
  }
  close(holder);
}

TEST_F(NetworkProcessTest, ConnectionsAndDisconnectionsAreLogged) {
  Configure();
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor(Ready())) << server.Output();
  {
    zavo_test::GameClient client;
    ASSERT_EQ(client.Connect(port), ID_CONNECTION_REQUEST_ACCEPTED);
    EXPECT_TRUE(server.WaitFor("[N] Incoming connection from 127.0.0.1\n")) << server.Output();
    client.Disconnect();
    // This line carries the client's own port, whereas the connection line shows the address
    // alone.
    EXPECT_TRUE(server.WaitFor("[N] 127.0.0.1:" + std::to_string(client.Port()) + " has been disconnected.\n"))
        << server.Output();
  }
  Stop(server);
}

TEST_F(NetworkProcessTest, ConnectionLogCanBeSwitchedOff) {
  Configure(", \"enable-player-connection-logging\": false");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor(Ready())) << server.Output();
  {
    zavo_test::GameClient client;
    ASSERT_EQ(client.Connect(port), ID_CONNECTION_REQUEST_ACCEPTED);
    client.Disconnect();
    // The server has taken the disconnection once a new client gets in.
    zavo_test::GameClient second;
    ASSERT_EQ(second.Connect(port), ID_CONNECTION_REQUEST_ACCEPTED);
  }
  // The server is stopped before the search, so the absence of the log lines is checked against
  // its whole output.
  Stop(server);
  EXPECT_EQ(server.Output().find("[N] "), std::string::npos) << server.Output();
}

// A flooder on 127.0.0.2 sends two blocks of L = 5 x 100 packets at once:
// closed and banned at the 1000th. With the default setting nothing counts.
TEST_F(NetworkProcessTest, PacketFloodIsBannedOnlyWhenTheLimitIsSet) {
  for (bool limited : {true, false}) {
    SCOPED_TRACE(limited);
    Configure(limited ? ", \"max-packets-per-second\": 100" : "");
    zavo_test::ServerProcess server(kServer, dir.Path());
    ASSERT_TRUE(server.WaitFor(Ready())) << server.Output();
    {
      zavo_test::GameClient flooder("127.0.0.2");
      ASSERT_EQ(flooder.Connect(port), ID_CONNECTION_REQUEST_ACCEPTED);
      // The second byte wraps at 256, so packet 256 carries 0 again. Only the number of packets
      // matters here.
      for (int i = 0; i < 1000; ++i) flooder.Send({200, static_cast<std::uint8_t>(i)});
      // The 500 in the message is the block size, 5 x 100, and not the configured 100.
      const std::string ban = "Player 127.0.0.2 got banned for 10 minutes for violating packet limit rule (500)\n";
      if (limited) {
        ASSERT_TRUE(server.WaitFor(ban)) << server.Output();
        EXPECT_TRUE(server.WaitFor("has been disconnected.\n")) << server.Output();
        // A new client from the same address is turned away, which shows that the ban outlasts the
        // closed connection.
        zavo_test::GameClient again("127.0.0.2");
        EXPECT_EQ(again.Connect(port), ID_CONNECTION_BANNED);
      } else {
        // Without a limit the server does not close the connection, so the client leaves by
        // itself, and its disconnection line marks the point from which the output is searched for
        // a ban.
        flooder.Disconnect();
        ASSERT_TRUE(server.WaitFor("has been disconnected.\n")) << server.Output();
        EXPECT_EQ(server.Output().find("got banned"), std::string::npos);
      }
    }
    Stop(server);
  }
}

TEST_F(NetworkProcessTest, PluginCreatesAVehicleWhileInitialising) {
  Configure(", \"fixture-create-vehicle\": 1");
  fs::create_directory(dir.Path() / "plugins");
  // The plug-in prints the name of its own file, so the name chosen for the copy is the prefix
  // expected below.
  fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor(Ready())) << server.Output();
  // The id is 0 because this is the first vehicle created on a fresh server.
  EXPECT_NE(server.Output().find("recorder.so: vehicle 0\n"), std::string::npos) << server.Output();
  Stop(server);
}

}  // namespace

// The network's settings after their range rules, the thread counts handed to
// the transport and the reading of sockets.conf.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "server/network/Network.h"

namespace {

using server::NetworkSettings;

TEST(NetworkSettings, RangeRules) {
  struct Case {
    int in;
    std::uint32_t timeout;
    std::uint32_t datagram;
    int receive;
  } cases[] = {
      // network-timeout, min-packet-length, net-recv-threads
      {2999, 20000, 0, 10},
      {3000, 3000, 0, 10},
      {60000, 60000, 0, 10},
      {60001, 20000, 0, 10},
      {450, 20000, 450, 10},
      {451, 20000, 0, 10},
      {-1, 20000, 0, 0},
      {-3, 20000, 0, 0},
      {11, 20000, 11, 10},
      {7, 20000, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(server::NormalizeNetworkTimeout(c.in), c.timeout);
    EXPECT_EQ(server::NormalizeMinimumDatagramLength(c.in), c.datagram);
    EXPECT_EQ(server::NormalizeReceiveThreads(c.in), c.receive);
  }
}

// The handshake variant caps the thread counts at 16, but only for a socket
// list; the single socket takes broadcast-threads as configured and one
// receive thread.
TEST(NetworkSettings, ThreadCountsForTheTransport) {
  struct Case {
    bool aes;
    int send;
    int receive;
    int listSend;
    int listReceive;
  } cases[] = {
      {true, 20, 11, 16, 10},
      {false, 20, 11, 20, 10},
      {true, 8, 4, 8, 4},
      {true, 0, -3, 0, 0},
  };
  for (const Case& c : cases) {
    NetworkSettings s;
    s.aesHandshake = c.aes;
    s.sendThreads = c.send;
    s.receiveThreads = c.receive;
    const server::SocketThreads list = server::ThreadsForSocketList(s);
    const server::SocketThreads single = server::ThreadsForSingleSocket(s);
    EXPECT_EQ(list.send, c.listSend);
    EXPECT_EQ(list.receive, c.listReceive);
    EXPECT_EQ(single.send, c.send);
    EXPECT_EQ(single.receive, 0);
  }
}

TEST(SocketList, KeepsTheLinesWhosePortParses) {
  using namespace std::string_literals;
  std::istringstream in(
      "0.0.0.0:22005\n"
      "0.0.0.0:x\n"
      "127.0.0.1:70000\n"
      "10.0.0.1:  22006 trailing\n"
      "22007\n"                          // no colon: the whole line is address and port
      "1.2.3.4:99999999999999999999\n"   // does not fit 64 bits
      "1.2.3.4:-5\n"
      "\n"
      "a-host-name-much-longer-than-the-descriptor:1\n"
      "127.0.0.1\0junk:22008\n"s);  // would bind 127.0.0.1, not what the line says
  const auto entries = server::ParseSocketList(in);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].address, "0.0.0.0");
  EXPECT_EQ(entries[0].port, 22005);
  EXPECT_EQ(entries[1].address, "127.0.0.1");
  EXPECT_EQ(entries[1].port, 4464);
  EXPECT_EQ(entries[2].address, "10.0.0.1");
  EXPECT_EQ(entries[2].port, 22006);
  EXPECT_EQ(entries[3].address, "22007");
  EXPECT_EQ(entries[3].port, 22007);
}

}  // namespace

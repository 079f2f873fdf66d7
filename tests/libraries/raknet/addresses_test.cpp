/*
 * Pins how addresses, GUIDs and socket descriptors behave as values, as bytes in a bit stream and
 * as text. Most expectations are literal bytes or strings, so a change of wire layout, hash input
 * or text format fails here even if writer and reader still agree with each other. Addr builds the
 * addresses the cases compare against, and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"
#include "raknet/RakNetTypes.h"
#include "raknet/SuperFastHash.h"

using namespace RakNet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The parse result is dropped, so pass well-formed numeric addresses here.
SystemAddress Addr(const char* ip, std::uint16_t port) {
  SystemAddress a;
  a.FromStringExplicitPort(ip, port);
  return a;
}

TEST(SystemAddressValue, DefaultsAndPorts) {
  const SystemAddress a;
  EXPECT_EQ(a.address.addr4.sin_family, AF_INET);
  EXPECT_EQ(a.address.addr4.sin_addr.s_addr, 0u);
  EXPECT_EQ(a.GetPort(), 0);
  EXPECT_EQ(a.debugPort, 0);
  EXPECT_EQ(a.systemIndex, 0xFFFF);
  EXPECT_EQ(a, UNASSIGNED_SYSTEM_ADDRESS);
  EXPECT_EQ(SystemAddress::size(), 7);
  EXPECT_EQ(a.GetIPVersion(), 4);

  // Whichever setter is used, debugPort has to follow in host order, and CopyPort has to bring
  // both values along.
  SystemAddress b;
  b.SetPortHostOrder(5000);
  EXPECT_EQ(b.GetPortNetworkOrder(), htons(5000));
  EXPECT_EQ(b.debugPort, 5000);
  b.SetPortNetworkOrder(htons(22005));
  EXPECT_EQ(b.GetPort(), 22005);
  EXPECT_EQ(b.debugPort, 22005);
  SystemAddress c;
  c.CopyPort(b);
  EXPECT_EQ(c.GetPort(), 22005);
  EXPECT_EQ(c.debugPort, 22005);

  const RakNetGUID g;
  EXPECT_EQ(g.g, ~std::uint64_t{0});
  EXPECT_EQ(g.systemIndex, 0xFFFF);
  EXPECT_EQ(g, UNASSIGNED_RAKNET_GUID);
}

TEST(SystemAddressValue, EqualityOrderAndHash) {
  SystemAddress a = Addr("10.0.0.1", 7788);
  SystemAddress b = a;
  b.systemIndex = 4;
  b.debugPort = 1;
  EXPECT_EQ(a, b) << "systemIndex and debugPort do not take part";
  EXPECT_EQ(SystemAddress::ToInteger(a), SystemAddress::ToInteger(b));
  EXPECT_NE(a, Addr("10.0.0.1", 7789));
  EXPECT_TRUE(a.EqualsExcludingPort(Addr("10.0.0.1", 1)));
  EXPECT_FALSE(a.EqualsExcludingPort(Addr("10.0.0.2", 7788)));

  // Ports first, then addresses, as raw network-order values on this machine.
  EXPECT_LT(Addr("9.9.9.9", 1), Addr("1.1.1.1", 2));
  // 1.0.0.2 is stored as 0x02000001, 2.0.0.1 as 0x01000002.
  EXPECT_LT(Addr("2.0.0.1", 5), Addr("1.0.0.2", 5));
  EXPECT_GT(Addr("1.0.0.2", 5), Addr("2.0.0.1", 5));
  // 256 is stored as 0x0001, 1 as 0x0100.
  EXPECT_LT(Addr("1.1.1.1", 256), Addr("1.1.1.1", 1));

  // The hash runs over the port bytes from 2, then the address bytes.
  const SystemAddress h = Addr("1.2.3.4", 5000);
  // 5000 is 0x1388, stored high byte first as 13 88. The inner call hashes the port with 2 as its
  // starting value, and its result is the starting value for the address bytes, so swapping the
  // two calls would give another hash.
  const char port[2] = {0x13, static_cast<char>(0x88)};
  const char ip[4] = {1, 2, 3, 4};
  EXPECT_EQ(SystemAddress::ToInteger(h), SuperFastHashIncremental(ip, 4, SuperFastHashIncremental(port, 2, 2)));

  EXPECT_TRUE(Addr("127.0.0.1", 1).IsLoopback());
  EXPECT_TRUE(Addr("0.0.0.0", 1).IsLoopback());
  EXPECT_FALSE(Addr("127.0.0.2", 1).IsLoopback());
  EXPECT_TRUE(Addr("192.1.1.1", 1).IsLANAddress());
  EXPECT_TRUE(Addr("10.1.1.1", 1).IsLANAddress());
  EXPECT_FALSE(Addr("172.16.0.1", 1).IsLANAddress());
  SystemAddress lo;
  lo.SetToLoopback();
  EXPECT_STREQ(lo.ToString(false), "127.0.0.1");
}

// The layout is a version byte 4, the four address bytes inverted (1 becomes FE, 4 becomes FB) and
// the port, high byte first and not inverted. The second part puts one bit in front, so every
// later byte straddles a boundary and must still read back.
TEST(SystemAddressWire, SevenBytesAtAnyBitPosition) {
  BitStream s;
  s.Write(Addr("1.2.3.4", 5000));
  EXPECT_EQ(Bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()),
            (Bytes{0x04, 0xFE, 0xFD, 0xFC, 0xFB, 0x13, 0x88}));

  BitStream shifted;
  shifted.Write1();
  shifted.Write(Addr("10.0.0.1", 22005));
  shifted.Write(RakNetGUID(0x0102030405060708ull));
  EXPECT_EQ(shifted.GetNumberOfBitsUsed(), 1u + 56 + 64);
  BitStreamView view(shifted.GetData(), shifted.GetNumberOfBytesUsed());
  view.IgnoreBits(1);
  SystemAddress back;
  RakNetGUID guid;
  ASSERT_TRUE(view.Read(back));
  ASSERT_TRUE(view.Read(guid));
  EXPECT_EQ(back, Addr("10.0.0.1", 22005));
  EXPECT_EQ(back.debugPort, 22005);
  EXPECT_EQ(guid.g, 0x0102030405060708ull);

  // Unlike the port, a GUID goes out lowest byte first.
  BitStream g;
  g.Write(RakNetGUID(1));
  EXPECT_EQ(Bytes(g.GetData(), g.GetData() + 8), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

// An unknown version is a successful read that yields the unassigned address and leaves the rest
// of the bytes unread, so a caller cannot tell it from a sent unassigned address by the result
// alone. Missing bytes, by contrast, make the read fail and keep the old value.
TEST(SystemAddressWire, OtherVersionsAndShortInput) {
  Bytes v6{0x06, 0xFE, 0xFD, 0xFC, 0xFB, 0x13, 0x88};
  BitStreamView view(v6.data(), 7);
  SystemAddress a = Addr("9.9.9.9", 9);
  EXPECT_TRUE(view.Read(a));
  EXPECT_EQ(view.GetReadOffset(), 8u) << "only the version byte is consumed";
  EXPECT_EQ(a, UNASSIGNED_SYSTEM_ADDRESS);

  Bytes cut{0x04, 0xFE, 0xFD, 0xFC, 0xFB, 0x13};
  BitStreamView shortView(cut.data(), 6);
  SystemAddress b = Addr("9.9.9.9", 9);
  EXPECT_FALSE(shortView.Read(b));
  EXPECT_EQ(b, Addr("9.9.9.9", 9)) << "a short read leaves the value alone";

  Bytes sevenGuid{1, 2, 3, 4, 5, 6, 7};
  BitStreamView guidView(sevenGuid.data(), 7);
  RakNetGUID guid;
  EXPECT_FALSE(guidView.Read(guid));
  EXPECT_EQ(guidView.GetReadOffset(), 0u);
}

// The table shows that a colon or a space separates the port even when the delimiter is another
// character. For the overlong port the first ten digits, 1234567890 or 0x499602D2, are kept and
// cut to 0x02D2, which is 722.
TEST(SystemAddressText, ParsingTable) {
  struct Case {
    const char* text;
    char delimiter;
    bool ok;
    const char* expectText;  // ToString(true, '|')
  };
  const std::vector<Case> cases = {
      {"192.168.1.5:7788", '|', true, "192.168.1.5|7788"},
      {"192.168.1.5|7788", '|', true, "192.168.1.5|7788"},
      {"10.0.0.1", '|', true, "10.0.0.1|0"},
      {"127.0.0.1 80", '|', true, "127.0.0.1|80"},
      {"localhost", '|', true, "127.0.0.1|0"},
      {"LocalHost:8080", '|', true, "127.0.0.1|8080"},
      {"1.2.3.4:123456789012", '|', true, "1.2.3.4|722"},  // ten digits, cut to 16 bits
      {"1.2.3.999", '|', true, "255.255.255.255|0"},         // malformed: inet_addr's none
      {"0x7f000001", '|', true, "127.0.0.1|0"},              // a name to the resolver, answered locally
  };
  for (const Case& c : cases) {
    SystemAddress a;
    EXPECT_EQ(a.FromString(c.text, c.delimiter), c.ok) << c.text;
    EXPECT_STREQ(a.ToString(true), c.expectText) << c.text;
  }
  // Empty text counts as success but changes nothing, so the earlier address and port survive.
  SystemAddress unchanged = Addr("5.6.7.8", 9);
  EXPECT_TRUE(unchanged.FromString(""));
  EXPECT_EQ(unchanged, Addr("5.6.7.8", 9));

  SystemAddress lp;
  EXPECT_TRUE(lp.FromStringExplicitPort("LOCALHOST", 80));
  EXPECT_STREQ(lp.ToString(true, ':'), "127.0.0.1:80");
  SystemAddress fromCtor("10.1.2.3", 4);
  EXPECT_STREQ(fromCtor.ToString(), "10.1.2.3|4");
}

TEST(SystemAddressText, PrintingAndRings) {
  EXPECT_STREQ(UNASSIGNED_SYSTEM_ADDRESS.ToString(true), "UNASSIGNED_SYSTEM_ADDRESS");
  const SystemAddress a = Addr("10.0.0.1", 22005);
  EXPECT_STREQ(a.ToString(true), "10.0.0.1|22005");
  EXPECT_STREQ(a.ToString(false), "10.0.0.1");
  EXPECT_STREQ(a.ToString(true, ':'), "10.0.0.1:22005");
  char dest[28];
  Addr("255.255.255.255", 65535).ToString(true, dest);
  EXPECT_STREQ(dest, "255.255.255.255|65535");

  // A returned text survives seven further calls.
  const char* first = Addr("1.1.1.1", 1).ToString();
  // The temporary addresses are gone after each statement, yet the first text is still readable,
  // because it lives in the ring and not in the object. Callers must copy a text they need for
  // longer.
  for (int i = 0; i < 7; ++i) Addr("2.2.2.2", 2).ToString();
  EXPECT_STREQ(first, "1.1.1.1|1");

  // Each thread has its own ring.
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread counts mismatches in its own element, so no lock is needed, and the totals are
    // checked after the joins.
    threads.emplace_back([t, &bad] {
      const SystemAddress mine = Addr("10.0.0.1", static_cast<std::uint16_t>(1000 + t));
      const std::string expect = "10.0.0.1|" + std::to_string(1000 + t);
      for (int i = 0; i < 2000; ++i) {
        if (mine.ToString() != expect) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));

  EXPECT_STREQ(RakNetGUID(12345).ToString(), "12345");
  EXPECT_STREQ(UNASSIGNED_RAKNET_GUID.ToString(), "UNASSIGNED_RAKNET_GUID");
  RakNetGUID parsed;
  // This is 2^64 - 2, the largest value below the all-ones unassigned GUID.
  EXPECT_TRUE(parsed.FromString("18446744073709551614"));
  EXPECT_EQ(parsed.g, 18446744073709551614ull);
  EXPECT_FALSE(parsed.FromString(nullptr));
  // Both halves take part: 0x12345678 and 0x00000001 give 0x12345679, where a plain cut to 32 bits
  // would give 1.
  EXPECT_EQ(RakNetGUID::ToUint32(RakNetGUID(0x1234567800000001ull)), 0x12345679ul);
}

// Not a real packet type: it shows that the pointer constructor accepts a type with these two
// members.
struct FakePacket {
  SystemAddress systemAddress;
  RakNetGUID guid;
};

TEST(AddressOrGUIDValue, GuidWinsWhenAssigned) {
  const SystemAddress sa = Addr("10.0.0.1", 5);
  AddressOrGUID byAddress(sa);
  EXPECT_STREQ(byAddress.ToString(), "10.0.0.1|5");
  EXPECT_EQ(AddressOrGUID::ToInteger(byAddress), SystemAddress::ToInteger(sa));
  EXPECT_FALSE(byAddress.IsUndefined());

  RakNetGUID guid(77);
  guid.systemIndex = 3;
  AddressOrGUID byGuid(guid);
  EXPECT_STREQ(byGuid.ToString(), "77");
  EXPECT_EQ(byGuid.GetSystemIndex(), 3);
  EXPECT_EQ(AddressOrGUID::ToInteger(byGuid), 77u);

  FakePacket p{sa, guid};
  AddressOrGUID fromPacket(&p);
  EXPECT_EQ(fromPacket.rakNetGuid, guid);
  EXPECT_EQ(fromPacket.systemAddress, sa);

  AddressOrGUID none;
  EXPECT_TRUE(none.IsUndefined());
}

TEST(SocketDescriptorValue, HostTextIsBounded) {
  SocketDescriptor d;
  EXPECT_EQ(d.port, 0);
  EXPECT_STREQ(d.hostAddress, "");
  EXPECT_EQ(d.socketFamily, AF_INET);
  EXPECT_TRUE(d.blockingSocket);
  EXPECT_EQ(d.extraSocketOptions, 0u);

  SocketDescriptor e(22005, "127.0.0.1");
  EXPECT_EQ(e.port, 22005);
  EXPECT_STREQ(e.hostAddress, "127.0.0.1");
  // Forty characters are cut to 31, leaving one byte for the terminator. A null host gives the
  // same empty text as the default.
  const std::string longHost(40, '1');
  SocketDescriptor f(1, longHost.c_str());
  EXPECT_EQ(std::strlen(f.hostAddress), 31u);
  SocketDescriptor g(1, nullptr);
  EXPECT_STREQ(g.hostAddress, "");
}

}  // namespace

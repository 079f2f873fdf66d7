// The client message handler table: dispatch by the 16-bit identifier, the
// payload view and sender its handlers get, and what it ignores.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/network/MessageHandlers.h"

namespace {

// The handlers append a line to this log when they run, so a single comparison shows which ran, in
// what order and, for two of them, what they were given. Dispatch wraps raw bytes in a RakNet
// packet and passes it to the table under test. The log is shared, so the test clears it before
// each group of calls.
std::vector<std::string> g_calls;

// Reads until the view is empty, so header bytes left in it would show up in the log. Payload 9, 8
// from sender 7 gives "view 7 9,8,".
void ViewHandler(RakNet::BitStreamView& in, std::uint16_t sender) {
  std::string payload;
  std::uint8_t b = 0;
  while (in.Read(b)) payload += std::to_string(b) + ",";
  g_calls.push_back("view " + std::to_string(sender) + " " + payload);
}

void OtherViewHandler(RakNet::BitStreamView&, std::uint16_t) { g_calls.push_back("other"); }

void PacketHandler(RakNet::Packet& packet) { g_calls.push_back("packet " + std::to_string(packet.length)); }

// The bytes are taken by value because the packet just points into them; they live until the
// dispatch returns.
void Dispatch(server::MessageHandlerTable& table, std::vector<unsigned char> bytes, std::uint16_t sender = 7) {
  RakNet::Packet packet{};
  packet.data = bytes.data();
  packet.length = static_cast<unsigned>(bytes.size());
  packet.guid.systemIndex = sender;
  server::DispatchGameMessage(table, packet);
}

TEST(MessageHandlerTable, DispatchesByIdentifierAndIgnoresTheRest) {
  server::MessageHandlerTable table;
  table.Set(0x0102, ViewHandler);
  table.Set(3, PacketHandler);
  // The largest 16-bit identifier checks the upper end of the table.
  table.Set(0xFFFF, ViewHandler);

  g_calls.clear();
  Dispatch(table, {0xD2, 0x02, 0x01, 9, 8});
  Dispatch(table, {0xD2, 0x02, 0x01}, 12);  // empty payload
  // A packet handler gets the whole packet, so the logged length is 6: three header bytes and
  // three of payload.
  Dispatch(table, {0xD2, 3, 0, 1, 2, 3});
  Dispatch(table, {0xD2, 0xFF, 0xFF, 5});
  Dispatch(table, {0xD2, 4, 0, 1});  // no handler
  Dispatch(table, {0xD2, 0x02});     // shorter than the header
  Dispatch(table, {});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"view 7 9,8,", "view 12 ", "packet 6", "view 7 5,"}));

  g_calls.clear();
  table.Set(0x0102, OtherViewHandler);
  Dispatch(table, {0xD2, 0x02, 0x01});
  EXPECT_EQ(g_calls, std::vector<std::string>{"other"}) << "a later registration replaces the entry";

  g_calls.clear();
  server::ClearMessageHandlers(table);
  EXPECT_FALSE(table.Has(3));
  Dispatch(table, {0xD2, 3, 0});
  Dispatch(table, {0xD2, 0x02, 0x01});
  EXPECT_TRUE(g_calls.empty());

  EXPECT_FALSE(server::GetMessageHandlers().Has(0x0102)) << "the process-wide table starts empty";
}

}  // namespace

#pragma once
// The client's side of the join snapshot: fetching the cycle's blob from the
// download service over plain HTTP, decrypting and unpacking it, and checking
// its parts against message 3. Written from the blob's format alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/bot/Messages.h"

namespace zavo_bot {

// One HTTP answer: the head as received and the body its Content-Length
// announces.
struct HttpAnswer {
  std::string head;
  Bytes body;
};

// GET `path` on host:port, from the local address `from` when it is not
// empty (a client's own address). Nullopt when the server sends nothing
// before it closes the connection or the timeout passes.
std::optional<HttpAnswer> HttpGet(const std::string& host, std::uint16_t port, const std::string& path,
                                  std::chrono::milliseconds timeout, const std::string& from = "");

// A blob opened with its key: the container's size T and the eleven part
// messages in blob order; or why it could not be opened.
struct OpenedSnapshot {
  std::uint32_t containerSize = 0;
  std::vector<Bytes> parts;
  std::string error;  // empty when opened
};
OpenedSnapshot OpenHandshake(const Bytes& blob, const std::array<std::uint8_t, 16>& key);

// Why the parts disagree with message 3 (digests, cycle bytes, message ids),
// or empty when they agree.
std::string CheckHandshake(const OpenedSnapshot& opened, const JoinSnapshotHeader& header);

// What a client does with message 3: fetches the cycle's blob from the
// download service (game port + 1, or the secondary server the message
// names) from its own address `from` (see HttpGet), opens it into `opened`
// and checks it. Why it failed, or empty.
std::string FetchSnapshot(const std::string& host, std::uint16_t gamePort, const JoinSnapshotHeader& header,
                          std::chrono::milliseconds timeout, OpenedSnapshot& opened, const std::string& from = "");

// The message ids of the parts, in blob order.
inline constexpr std::array<std::uint16_t, 11> kSnapshotPartIds = {5, 6, 8, 9, 7, 11, 10, 12, 13, 14, 15};

}  // namespace zavo_bot

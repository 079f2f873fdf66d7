#pragma once
// Programs of the peer fuzz target (fuzz_peer_offline), also written by the
// seed generator.
//
//   [server: 0 plain, 1 secure, 2 secure with the AES datagram path]
//   then operations:
//     0 datagram: sender byte (bits 0-1: which of four loopback clients;
//                 bit 2: put that client's latest cookie into a request 2),
//                 u16 length, bytes
//   The peer has a connection attempt in progress towards the last client
//   (kPeerConnectTarget), so that client's datagrams answer it as a server.
//     1 time:     u16 milliseconds to move the peer's clock on

#include <cstdint>
#include <vector>

namespace fuzz {

enum PeerOp : std::uint8_t { kPeerDatagram = 0, kPeerTime = 1 };
inline constexpr std::uint8_t kPeerUseCookie = 4;
inline constexpr int kPeerClients = 4;
inline constexpr std::uint8_t kPeerConnectTarget = kPeerClients - 1;
inline constexpr int kPeerServers = 3;

class PeerProgram {
public:
    explicit PeerProgram(std::uint8_t server) { bytes_.push_back(server); }

    PeerProgram& Datagram(std::uint8_t sender, const std::vector<std::uint8_t>& d)
    {
        bytes_.push_back(kPeerDatagram);
        bytes_.push_back(sender);
        bytes_.push_back(static_cast<std::uint8_t>(d.size()));
        bytes_.push_back(static_cast<std::uint8_t>(d.size() >> 8));
        bytes_.insert(bytes_.end(), d.begin(), d.end());
        return *this;
    }
    PeerProgram& Time(std::uint16_t ms)
    {
        bytes_.push_back(kPeerTime);
        bytes_.push_back(static_cast<std::uint8_t>(ms));
        bytes_.push_back(static_cast<std::uint8_t>(ms >> 8));
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace fuzz

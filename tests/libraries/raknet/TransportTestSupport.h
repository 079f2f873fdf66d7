#pragma once
// Helpers of the transport's socket, send-thread and peer tests: a plain UDP
// endpoint on a loopback address, and waiting for a condition without
// asserting on how long it took.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "raknet/RakNetTypes.h"
#include "raknet/RakPeer.h"

namespace transport_test {

// Polls until done() holds; false if it still does not after a generous
// while (the bound only keeps a broken build from hanging).
template <typename Predicate>
bool WaitFor(Predicate done)
{
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// The next packet whose first byte is id, giving back the others on the way;
// null if none arrives within WaitFor's bound.
inline RakNet::Packet* WaitForPacket(RakNet::RakPeer& peer, unsigned char id)
{
    RakNet::Packet* found = nullptr;
    WaitFor([&] {
        while (RakNet::Packet* packet = peer.Receive()) {
            if (packet->data[0] == id) {
                found = packet;
                return true;
            }
            peer.DeallocatePacket(packet);
        }
        return false;
    });
    return found;
}

// Starts server on 127.0.0.1 (room for two connections) and client on
// 127.0.0.2, connects them, and returns the client's address as the server
// sees it, or the unassigned address when any step fails.
inline RakNet::SystemAddress ConnectLoopbackPair(RakNet::RakPeer& server, RakNet::RakPeer& client)
{
    server.SetMaximumIncomingConnections(2);
    RakNet::SocketDescriptor serverSocket(0, "127.0.0.1");
    RakNet::SocketDescriptor clientSocket(0, "127.0.0.2");
    if (server.Startup(2, &serverSocket, 1) != RakNet::RAKNET_STARTED ||
        client.Startup(1, &clientSocket, 1) != RakNet::RAKNET_STARTED)
        return RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    const std::uint16_t port = server.GetSocketList()[0]->GetBoundAddress().GetPort();
    if (client.Connect("127.0.0.1", port, nullptr, 0) != RakNet::CONNECTION_ATTEMPT_STARTED)
        return RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    RakNet::Packet* incoming = WaitForPacket(server, ID_NEW_INCOMING_CONNECTION);
    if (incoming == nullptr)
        return RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    const RakNet::SystemAddress address = incoming->systemAddress;
    server.DeallocatePacket(incoming);
    return address;
}

inline RakNet::SystemAddress Address(const char* ip, std::uint16_t port)
{
    RakNet::SystemAddress address;
    address.FromStringExplicitPort(ip, port);
    return address;
}

// A bare UDP socket bound to a loopback address, standing in for a client.
class UdpEndpoint {
public:
    explicit UdpEndpoint(const char* ip = "127.0.0.2")
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(ip);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~UdpEndpoint() { close(fd_); }
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    std::uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }

    void SendTo(const RakNet::SystemAddress& to, const std::vector<char>& bytes) const
    {
        sockaddr_in target = to.address.addr4;
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    }

    // Next datagram, or an empty vector after the receive time-out.
    std::vector<char> Receive() const
    {
        std::vector<char> buffer(2048);
        ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return buffer;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace transport_test

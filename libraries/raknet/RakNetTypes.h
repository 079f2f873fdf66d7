#pragma once
// Endpoint and identity values of the transport (IPv4 only): a system's
// address, its 64-bit GUID, a send target given by either, and what the
// application asks the peer to bind.

#include <netinet/in.h>
#include <sys/socket.h>

#include <concepts>
#include <cstdint>

namespace RakNet {

using SystemIndex = std::uint16_t;
inline constexpr SystemIndex UNASSIGNED_PLAYER_INDEX = 0xFFFF;

struct SystemAddress {
  // family, port and address in network byte order, as the socket calls want them
  union {
    sockaddr_in addr4;
  } address;
  std::uint16_t debugPort;  // the port in host byte order
  SystemIndex systemIndex;  // slot in the peer's remote-system table

  constexpr SystemAddress()
      : address{.addr4 = {AF_INET, 0, {0}, {0, 0, 0, 0, 0, 0, 0, 0}}}, debugPort(0),
        systemIndex(UNASSIGNED_PLAYER_INDEX) {}
  explicit SystemAddress(const char* text);
  SystemAddress(const char* text, std::uint16_t port);

  // Bytes of the wire form: version, inverted address, port.
  static constexpr int size() { return 7; }
  int GetIPVersion() const { return address.addr4.sin_family == AF_INET ? 4 : 6; }
  static constexpr int GetIPPROTO() { return 0; }

  void SetPortHostOrder(std::uint16_t port);
  void SetPortNetworkOrder(std::uint16_t port);
  std::uint16_t GetPort() const;
  std::uint16_t GetPortNetworkOrder() const { return address.addr4.sin_port; }
  void CopyPort(const SystemAddress& other) {
    address.addr4.sin_port = other.address.addr4.sin_port;
    debugPort = other.debugPort;
  }

  // Address and port only; systemIndex and debugPort do not take part.
  // Inline: every send and every table lookup compares addresses.
  bool operator==(const SystemAddress& other) const {
    return address.addr4.sin_port == other.address.addr4.sin_port && EqualsExcludingPort(other);
  }
  bool operator!=(const SystemAddress& other) const { return !(*this == other); }
  bool EqualsExcludingPort(const SystemAddress& other) const {
    return address.addr4.sin_family == AF_INET && address.addr4.sin_addr.s_addr == other.address.addr4.sin_addr.s_addr;
  }
  // Ports first, then addresses, both as raw network-order values.
  bool operator<(const SystemAddress& other) const;
  bool operator>(const SystemAddress& other) const;

  // Hash by which the peer finds remote systems.
  static unsigned long ToInteger(const SystemAddress& sa);

  bool IsLoopback() const;  // 0.0.0.0 or 127.0.0.1
  bool IsLANAddress() const;
  void SetToLoopback();
  void SetToLoopback(unsigned char ipVersion);
  void FixForIPVersion(const SystemAddress& boundAddress) {}

  // Dotted address, then the delimiter and the port when writePort is set;
  // "UNASSIGNED_SYSTEM_ADDRESS" for the unassigned value. The returned text
  // is one of 8 per-thread buffers used in turn.
  const char* ToString(bool writePort = true, char portDelineator = '|') const;
  void ToString(bool writePort, char* dest, char portDelineator = '|') const;

  // Parses "a.b.c.d", "a.b.c.d|port" (any single character before the port),
  // "localhost[port]" or a host name to resolve.
  bool FromString(const char* text, char portDelineator = '|', int ipVersion = 0);
  bool FromStringExplicitPort(const char* text, std::uint16_t port, int ipVersion = 0);

  // Wire form through a bit stream. A version other than 4 leaves the
  // unassigned address; only running out of bits fails.
  template <class Stream>
  void WriteToBitStream(Stream& s) const {
    s.Write(static_cast<std::uint8_t>(4));
    s.Write(static_cast<std::uint32_t>(~address.addr4.sin_addr.s_addr));
    s.Write(static_cast<std::uint16_t>(address.addr4.sin_port));
  }
  template <class Stream>
  bool ReadFromBitStream(Stream& s) {
    std::uint8_t version;
    if (!s.Read(version)) return false;
    if (version != 4) {
      *this = SystemAddress();
      return true;
    }
    std::uint32_t inverted;
    std::uint16_t port;
    if (!s.Read(inverted) || !s.Read(port)) return false;
    address.addr4.sin_family = AF_INET;
    address.addr4.sin_addr.s_addr = ~inverted;
    SetPortNetworkOrder(port);
    return true;
  }
};

struct RakNetGUID {
  std::uint64_t g;
  SystemIndex systemIndex;

  constexpr RakNetGUID() : g(~std::uint64_t{0}), systemIndex(UNASSIGNED_PLAYER_INDEX) {}
  constexpr explicit RakNetGUID(std::uint64_t value) : g(value), systemIndex(UNASSIGNED_PLAYER_INDEX) {}

  // "UNASSIGNED_RAKNET_GUID" or the decimal value, in one of 8 per-thread buffers.
  const char* ToString() const;
  void ToString(char* dest) const;
  // Reads an unsigned decimal number; false only for a null text.
  bool FromString(const char* text);

  static unsigned long ToUint32(const RakNetGUID& guid) {
    return static_cast<unsigned long>((guid.g >> 32) ^ (guid.g & 0xFFFFFFFFu));
  }
  static constexpr int size() { return 8; }

  bool operator==(const RakNetGUID& other) const { return g == other.g; }
  bool operator!=(const RakNetGUID& other) const { return g != other.g; }
  bool operator<(const RakNetGUID& other) const { return g < other.g; }
  bool operator>(const RakNetGUID& other) const { return g > other.g; }

  // Eight bytes, least significant first; systemIndex stays local.
  template <class Stream>
  void WriteToBitStream(Stream& s) const {
    s.Write(g);
  }
  template <class Stream>
  bool ReadFromBitStream(Stream& s) {
    return s.Read(g);
  }
};

inline constexpr SystemAddress UNASSIGNED_SYSTEM_ADDRESS{};
inline constexpr RakNetGUID UNASSIGNED_RAKNET_GUID{};

// A send target: the GUID when it is assigned, else the address.
struct AddressOrGUID {
  RakNetGUID rakNetGuid;
  SystemAddress systemAddress;

  constexpr AddressOrGUID() = default;
  AddressOrGUID(const SystemAddress& sa) : systemAddress(sa) {}  // NOLINT: implicit on purpose
  AddressOrGUID(const RakNetGUID& guid) : rakNetGuid(guid) {}    // NOLINT: implicit on purpose
  // From a received packet: its GUID and its address.
  template <class PacketType>
    requires requires(const PacketType* p) {
      { p->guid } -> std::convertible_to<RakNetGUID>;
      { p->systemAddress } -> std::convertible_to<SystemAddress>;
    }
  explicit AddressOrGUID(const PacketType* packet) : rakNetGuid(packet->guid), systemAddress(packet->systemAddress) {}

  SystemIndex GetSystemIndex() const {
    return rakNetGuid != UNASSIGNED_RAKNET_GUID ? rakNetGuid.systemIndex : systemAddress.systemIndex;
  }
  bool IsUndefined() const {
    return rakNetGuid == UNASSIGNED_RAKNET_GUID && systemAddress == UNASSIGNED_SYSTEM_ADDRESS;
  }
  void SetUndefined() {
    rakNetGuid = UNASSIGNED_RAKNET_GUID;
    systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
  }
  static unsigned long ToInteger(const AddressOrGUID& target);
  const char* ToString(bool writePort = true) const;
  void ToString(bool writePort, char* dest) const;

  bool operator==(const AddressOrGUID& other) const {
    return (rakNetGuid != UNASSIGNED_RAKNET_GUID && rakNetGuid == other.rakNetGuid) ||
           (systemAddress != UNASSIGNED_SYSTEM_ADDRESS && systemAddress == other.systemAddress);
  }
};

// What the application asks the peer to bind.
struct SocketDescriptor {
  std::uint16_t port = 0;      // 0: any
  char hostAddress[32] = {};   // dotted IPv4, empty: any
  std::int16_t socketFamily = AF_INET;
  std::uint16_t remotePort = 0;  // carried into the bind parameters, unused here
  bool blockingSocket = true;
  std::uint32_t extraSocketOptions = 0;  // protocol argument of socket()

  SocketDescriptor() = default;
  SocketDescriptor(std::uint16_t port, const char* hostAddress);
};

}  // namespace RakNet

/*
 * Converts endpoint and identity values between text and binary form, and gives addresses their
 * ordering and hash. Parsing starts in FromString, which separates host names from numeric text
 * and sets the port through SetPortHostOrder, so that both stored copies of the port agree.
 * Parsers overwrite just the parts they find, which is why the text constructors first delegate to
 * the default constructor. The ToString overloads without a destination borrow a slot from a
 * per-thread ring and let the other overload fill it.
 */
#include "raknet/RakNetTypes.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raknet/RakNetSocket2.h"
#include "raknet/SuperFastHash.h"

namespace RakNet {

namespace {

constexpr std::uint32_t kLoopbackNetworkOrder = 0x0100007F;  // 127.0.0.1 as stored

// Per-thread rings, so two threads never fill the same buffer.
template <std::size_t Bytes>
char* NextRingBuffer() {
  // Each buffer size has its own ring. The ninth call on a thread reuses the first slot, so a
  // returned text lasts for seven further calls of that size.
  thread_local char buffers[8][Bytes];
  thread_local unsigned next = 0;
  char* out = buffers[next];
  next = (next + 1) % 8;
  return out;
}

bool IsHostName(const char* text) {
  for (const char* p = text; *p; ++p) {
    if ((*p >= 'g' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Up to maxDigits decimal digits at text; false when there are none.
bool ParseDigits(const char* text, int maxDigits, unsigned long& value) {
  // Zeroed first so the caller gets a defined value even on failure. Parsing stops at the first
  // non-digit: "1234x" gives 1234.
  value = 0;
  int n = 0;
  while (n < maxDigits && IsDigit(text[n])) value = value * 10 + static_cast<unsigned long>(text[n++] - '0');
  return n > 0;
}

}  // namespace

// ---------------------------------------------------------------- SystemAddress

SystemAddress::SystemAddress(const char* text) : SystemAddress() { FromString(text); }

SystemAddress::SystemAddress(const char* text, std::uint16_t port) : SystemAddress() {
  FromStringExplicitPort(text, port);
}

void SystemAddress::SetPortHostOrder(std::uint16_t port) {
  address.addr4.sin_port = htons(port);
  debugPort = port;
}

void SystemAddress::SetPortNetworkOrder(std::uint16_t port) {
  address.addr4.sin_port = port;
  debugPort = ntohs(port);
}

std::uint16_t SystemAddress::GetPort() const { return ntohs(address.addr4.sin_port); }

// A consistent order for sorted containers, not a numeric one. On a little-endian machine port 256
// is stored as the raw value 1 and port 1 as 256, so 256 sorts first.
bool SystemAddress::operator<(const SystemAddress& other) const {
  if (address.addr4.sin_port != other.address.addr4.sin_port) {
    return address.addr4.sin_port < other.address.addr4.sin_port;
  }
  return address.addr4.sin_addr.s_addr < other.address.addr4.sin_addr.s_addr;
}

bool SystemAddress::operator>(const SystemAddress& other) const {
  if (address.addr4.sin_port != other.address.addr4.sin_port) {
    return address.addr4.sin_port > other.address.addr4.sin_port;
  }
  return address.addr4.sin_addr.s_addr > other.address.addr4.sin_addr.s_addr;
}

// The hash of the two port bytes seeds the hash of the four address bytes. Only fields that
// operator== compares go in, so equal addresses hash alike whatever their systemIndex.
unsigned long SystemAddress::ToInteger(const SystemAddress& sa) {
  const std::uint32_t portHash =
      SuperFastHashIncremental(reinterpret_cast<const char*>(&sa.address.addr4.sin_port), 2, 2);
  return SuperFastHashIncremental(reinterpret_cast<const char*>(&sa.address.addr4.sin_addr.s_addr), 4, portHash);
}

bool SystemAddress::IsLoopback() const {
  if (address.addr4.sin_family != AF_INET) return false;
  const std::uint32_t a = address.addr4.sin_addr.s_addr;
  return a == 0 || a == kLoopbackNetworkOrder;
}

bool SystemAddress::IsLANAddress() const {
  const auto first = static_cast<std::uint8_t>(address.addr4.sin_addr.s_addr & 0xFF);
  return first == 10 || first == 192;
}

void SystemAddress::SetToLoopback() { FromString("127.0.0.1"); }

void SystemAddress::SetToLoopback(unsigned char ipVersion) {
  if (ipVersion == 4) SetToLoopback();
}

void SystemAddress::ToString(bool writePort, char* dest, char portDelineator) const {
  if (address.addr4.sin_port == 0 && address.addr4.sin_family == AF_INET && address.addr4.sin_addr.s_addr == 0) {
    std::strcpy(dest, "UNASSIGNED_SYSTEM_ADDRESS");
    return;
  }
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.addr4.sin_addr, ip, sizeof(ip));
  if (writePort) {
    std::snprintf(dest, 28, "%s%c%u", ip, portDelineator, static_cast<unsigned>(GetPort()));
  } else {
    std::snprintf(dest, 28, "%s", ip);
  }
}

const char* SystemAddress::ToString(bool writePort, char portDelineator) const {
  char* out = NextRingBuffer<28>();
  ToString(writePort, out, portDelineator);
  return out;
}

// Null or empty text counts as success and leaves the address untouched. False is returned just
// when a host name can't be resolved.
bool SystemAddress::FromString(const char* text, char portDelineator, int ipVersion) {
  if (text == nullptr || text[0] == '\0') return true;

  if (IsHostName(text)) {
    if (strncasecmp(text, "localhost", 9) == 0) {
      address.addr4.sin_family = AF_INET;
      address.addr4.sin_addr.s_addr = kLoopbackNetworkOrder;
      // "localhost1234" or "localhost|1234"
      const char* portText = text + 9;
      // Steps over one separator if there is one, so "localhost|1234" and "localhost1234" both
      // give 1234. Plain "localhost" keeps the port already stored.
      if (*portText != '\0' && !IsDigit(*portText)) ++portText;
      unsigned long port;
      if (ParseDigits(portText, 10, port)) SetPortHostOrder(static_cast<std::uint16_t>(port));
      return true;
    }
    char ip[65];
    RNS2_Linux::DomainNameToIP(text, ip);
    // An empty result means the lookup failed, and the whole value goes back to unassigned. On
    // success only family and address change, and the port stays as it was.
    if (ip[0] == '\0') {
      *this = SystemAddress();
      return false;
    }
    address.addr4.sin_family = AF_INET;
    address.addr4.sin_addr.s_addr = inet_addr(ip);
    return true;
  }

  // The address is the leading run of digits and dots (at most 22); the port
  // is the run of digits after the character that ends it, whatever it is.
  char ip[23];
  int n = 0;
  while (n < 22 && (IsDigit(text[n]) || text[n] == '.')) {
    ip[n] = text[n];
    ++n;
  }
  ip[n] = '\0';
  unsigned long port = 0;
  // The end-of-text test must come first: without it, text + n + 1 would point past the
  // terminator.
  const bool hasPort = text[n] != '\0' && ParseDigits(text + n + 1, 10, port);
  // Text such as "|80" has no address part, so it changes the port alone.
  if (n > 0) {
    address.addr4.sin_family = AF_INET;
    address.addr4.sin_addr.s_addr = inet_addr(ip);
  }
  if (hasPort) SetPortHostOrder(static_cast<std::uint16_t>(port));
  return true;
}

bool SystemAddress::FromStringExplicitPort(const char* text, std::uint16_t port, int ipVersion) {
  if (!FromString(text, '\0', ipVersion)) {
    *this = SystemAddress();
    return false;
  }
  // Set after parsing, so the explicit port replaces any port found in the text.
  SetPortHostOrder(port);
  return true;
}

// ---------------------------------------------------------------- RakNetGUID

void RakNetGUID::ToString(char* dest) const {
  // dest must have room for 64 bytes, the limit given to snprintf below.
  if (*this == UNASSIGNED_RAKNET_GUID) {
    std::strcpy(dest, "UNASSIGNED_RAKNET_GUID");
  } else {
    std::snprintf(dest, 64, "%" PRIu64, g);
  }
}

const char* RakNetGUID::ToString() const {
  char* out = NextRingBuffer<64>();
  ToString(out);
  return out;
}

bool RakNetGUID::FromString(const char* text) {
  if (text == nullptr) return false;
  // Text without a leading number gives 0. A number too large for 64 bits gives the maximum, which
  // is the same value as the unassigned GUID.
  g = std::strtoull(text, nullptr, 10);
  return true;
}

// ---------------------------------------------------------------- AddressOrGUID

unsigned long AddressOrGUID::ToInteger(const AddressOrGUID& target) {
  // The GUID decides whenever it is assigned, so one system hashes differently when it is given by
  // address alone.
  if (target.rakNetGuid != UNASSIGNED_RAKNET_GUID) return RakNetGUID::ToUint32(target.rakNetGuid);
  return SystemAddress::ToInteger(target.systemAddress);
}

const char* AddressOrGUID::ToString(bool writePort) const {
  if (rakNetGuid != UNASSIGNED_RAKNET_GUID) return rakNetGuid.ToString();
  return systemAddress.ToString(writePort);
}

void AddressOrGUID::ToString(bool writePort, char* dest) const {
  if (rakNetGuid != UNASSIGNED_RAKNET_GUID) {
    rakNetGuid.ToString(dest);
  } else {
    systemAddress.ToString(writePort, dest);
  }
}

// ---------------------------------------------------------------- SocketDescriptor

SocketDescriptor::SocketDescriptor(std::uint16_t p, const char* host) : port(p) {
  if (host != nullptr) {
    // Keeps at most 31 characters of host, and the next line ends the text because strncpy does
    // not when it fills its limit. A null host leaves the field empty.
    std::strncpy(hostAddress, host, sizeof(hostAddress) - 1);
    hostAddress[sizeof(hostAddress) - 1] = '\0';
  }
}

}  // namespace RakNet

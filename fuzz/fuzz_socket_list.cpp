// sockets.conf as network start-up reads it: the list of address:port lines,
// each accepted line turned into the socket descriptor the transport binds.
// An accepted line must name exactly the address the descriptor holds.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "raknet/RakNetTypes.h"
#include "server/network/Network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  for (const server::SocketListEntry& entry : server::ParseSocketList(in)) {
    const RakNet::SocketDescriptor descriptor(entry.port, entry.address.c_str());
    if (std::strlen(descriptor.hostAddress) != entry.address.size() || entry.address != descriptor.hostAddress)
      std::abort();  // the transport would bind some other address
  }
  return 0;
}

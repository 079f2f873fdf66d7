#pragma once
// Why a listening address could not be opened, for the line that ends a start.
// The libraries that bind the game and download ports report only that they
// failed; a second bind of the same address right after the failure gets the
// system's own reason (taken, not an address of this machine, not allowed).

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

enum class PortKind { kUdp, kTcp };

// The system's text for the error of binding `address` (empty: every
// interface) and `port` now, "not an IPv4 address" when the address is not
// one, "ports end at 65535" for a larger port (the download service's port
// + 1 of game port 65535), or empty when the bind works.
std::string WhyPortCannotOpen(PortKind kind, std::string_view address, int port);

// "UDP 0.0.0.0:22005: Address already in use": the kind, the address (empty:
// every interface) and port, then the system's text for the error of binding
// them now ("not an IPv4 address" when the address is not one). Without the
// reason when the bind works by now.
std::string PortFailureText(PortKind kind, std::string_view address, int port);

}  // namespace qor

#pragma once
// The running transport peer as the flush tasks' command sink: command
// records come from the peer's pool and go into its queue for the update
// thread, each batch under one lock.

#include "raknet/RakPeer.h"
#include "server/network/TransportSink.h"

namespace server {

class PeerTransportSink final : public TransportSink {
 public:
  explicit PeerTransportSink(RakNet::RakPeer& peer) : peer_(peer) {}

  void AllocateBufferedCommands(RakNet::BufferedCommandStruct** commands, unsigned count) override {
    peer_.AllocateBufferedCommands(commands, count);
  }
  void PushBufferedCommands(RakNet::BufferedCommandStruct** commands, unsigned count, bool wake) override {
    peer_.PushBufferedCommands(commands, count, wake);
  }

 private:
  RakNet::RakPeer& peer_;
};

}  // namespace server

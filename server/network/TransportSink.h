#pragma once
// Where the flush tasks hand their send commands: the transport peer's batched
// command interface. The network object connects the running peer; tests
// connect a recording sink.

namespace RakNet {
struct BufferedCommandStruct;
}  // namespace RakNet

namespace server {

class TransportSink {
 public:
  virtual ~TransportSink() = default;
  // Fills commands[0..count) with command records taken from the transport's
  // pool under one lock.
  virtual void AllocateBufferedCommands(RakNet::BufferedCommandStruct** commands, unsigned count) = 0;
  // Appends the records, in array order, to the transport's command queue
  // under one lock; with wake set the transport's update thread is signalled.
  virtual void PushBufferedCommands(RakNet::BufferedCommandStruct** commands, unsigned count, bool wake) = 0;
};

}  // namespace server

/*
 * Sets and clears the delivery fields of send records and remembers, for each thread, the one
 * record a worker is still writing. A cleared record sends nothing until Set or a recipient list
 * gives it a destination. The record being filled is released to the flush when its thread takes
 * another or its task ends.
 */
#include "server/network/PacketInfo.h"

#include "raknet/RakMemoryOverride.h"
#include "server/network/ThreadPool.h"

namespace server {

void OutgoingPacketInfo::Set(PacketPriority p, PacketReliability r, std::uint8_t channel, bool toAll,
                             const RakNet::SystemAddress& address) {
  priority = static_cast<std::uint8_t>(p);
  reliability = static_cast<std::uint8_t>(r);
  broadcast = toAll ? 1 : 0;
  orderingChannel = channel;
  target.rakNetGuid = RakNet::UNASSIGNED_RAKNET_GUID;
  target.systemAddress = address;
  // Replaces the drop marker a cleared record carries; without this the record would still count
  // as having nothing to send.
  recipients = nullptr;
}

void OutgoingPacketInfo::ClearDelivery() {
  rawPayload = nullptr;
  recipients = nullptr;
  target.rakNetGuid = RakNet::UNASSIGNED_RAKNET_GUID;
  target.systemAddress = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
  rawLength = 0;
  recipientCount = 0;
  priority = 0;
  reliability = 0;
  broadcast = 0;
  orderingChannel = 0;
  rawCopy = 0;
  Drop();
}

void OutgoingPacketInfo::Reset() {
  stream.reset();
  ClearDelivery();
}

void OutgoingPacketInfo::Discard() {
  // Only a lent payload (rawCopy 0) is freed here, and before Reset, which clears the pointer.
  if (rawPayload != nullptr && rawCopy == 0) rakFree_Ex(rawPayload, "", __LINE__);
  Reset();
}

bool OutgoingPacketInfo::IsBroadcastToAll() const {
  return recipients == nullptr && broadcast != 0 && target.rakNetGuid == RakNet::UNASSIGNED_RAKNET_GUID &&
         target.systemAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS;
}

namespace {
struct Filling {
  OutgoingPacketInfo* record = nullptr;
  std::uint64_t serial = 0;
  bool hooked = false;
};
thread_local Filling t_filling;

void FinishAtTaskEnd(void*) {
  t_filling.hooked = false;
  FinishFillingOnThisThread();
}
}  // namespace

bool BeginFillingOnThisThread(OutgoingPacketInfo& record, std::uint64_t serial) {
  FinishFillingOnThisThread();
  // Registered once per task: FinishAtTaskEnd clears the flag, so the thread's next task registers
  // again.
  if (!t_filling.hooked) t_filling.hooked = thread::AtTaskEnd(&FinishAtTaskEnd, nullptr);
  if (!t_filling.hooked) return false;
  record.TakeForFilling(serial);
  t_filling.record = &record;
  t_filling.serial = serial;
  return true;
}

void FinishFillingOnThisThread() {
  if (t_filling.record == nullptr) return;
  // The serial makes this a no-op if the record has moved on to a later lap.
  t_filling.record->FinishFilling(t_filling.serial);
  t_filling.record = nullptr;
}

}  // namespace server

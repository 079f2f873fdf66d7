#pragma once
// A receive thread's map from sender addresses to remote-system records, so
// that resolving the sender of a connected datagram costs one probe instead
// of a scan of the table. Each receive thread keeps its own; no locks.
//
// The records are written by the update thread while receive threads read
// them, so an entry is trusted only while its record is active and still has
// exactly the sender's address: two addresses with the same hash, or a slot
// taken over by another client, never hand one client's datagrams to
// another's record.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "raknet/RakNetTypes.h"

namespace RakNet {

template <typename Record>
class SenderCache {
public:
    explicit SenderCache(std::size_t slotCount) : lastAddress_(slotCount, UNASSIGNED_SYSTEM_ADDRESS) {}

    // The active record whose address is sender, or null.
    Record* Resolve(const SystemAddress& sender, Record* records, std::size_t recordCount)
    {
        if (sender == UNASSIGNED_SYSTEM_ADDRESS)
            return nullptr;
        const std::uint32_t hash = SystemAddress::ToInteger(sender);
        auto found = map_.find(hash);
        if (found != map_.end()) {
            Record* record = found->second;
            if (!record->isActive) {
                Forget(record->remoteSystemIndex);
                map_.erase(found);
                return nullptr;
            }
            if (record->systemAddress == sender)
                return record;
            // Another address with the same hash, or the slot changed hands:
            // look the sender up properly.
        }

        Record* match = nullptr;
        for (std::size_t i = 0; i < recordCount; ++i) {
            if (records[i].isActive && records[i].systemAddress == sender) {
                match = &records[i];
                break;
            }
        }
        if (match == nullptr)
            return nullptr;

        const std::size_t slot = match->remoteSystemIndex;
        if (slot >= lastAddress_.size())
            return match;
        if (lastAddress_[slot] != UNASSIGNED_SYSTEM_ADDRESS) {
            auto previous = map_.find(SystemAddress::ToInteger(lastAddress_[slot]));
            if (previous != map_.end() && previous->second == match)
                map_.erase(previous);
        }
        map_[hash] = match;
        lastAddress_[slot] = sender;
        return match;
    }

    std::size_t Size() const { return map_.size(); }

private:
    void Forget(std::size_t slot)
    {
        if (slot < lastAddress_.size())
            lastAddress_[slot] = UNASSIGNED_SYSTEM_ADDRESS;
    }

    std::unordered_map<std::uint32_t, Record*> map_;
    std::vector<SystemAddress> lastAddress_;
};

}  // namespace RakNet

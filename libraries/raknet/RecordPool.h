#pragma once
// Pool of fixed-size records carved from pages, so that records taken and
// returned in steady state never reach the general heap. Records come back
// default-initialised, never zero-filled first: a record type gives its
// members their initialisers (or its users set every member they read), so a
// take costs no more than the type's own constructor.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace RakNet {

template <typename T>
class RecordPool {
public:
    explicit RecordPool(size_t pageBytes) : perPage_(pageBytes / sizeof(T) ? pageBytes / sizeof(T) : 1) {}
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;
    ~RecordPool() { Clear(); }

    T* Allocate() {
        if (free_.empty()) AddPage();
        void* slot = free_.back();
        free_.pop_back();
        ++inUse_;
        return new (slot) T;
    }

    void Release(T* record) {
        record->~T();
        free_.push_back(record);
        --inUse_;
    }

    size_t InUse() const { return inUse_; }

    // Frees every page. Only valid once every record was released.
    void Clear() {
        pages_.clear();
        free_.clear();
        inUse_ = 0;
    }

private:
    struct Slot {
        alignas(T) unsigned char bytes[sizeof(T)];
    };

    void AddPage() {
        pages_.push_back(std::make_unique<Slot[]>(perPage_));
        Slot* page = pages_.back().get();
        free_.reserve(free_.size() + perPage_);
        for (size_t i = perPage_; i-- > 0;) free_.push_back(page[i].bytes);
    }

    size_t perPage_;
    std::vector<std::unique_ptr<Slot[]>> pages_;
    std::vector<void*> free_;
    size_t inUse_ = 0;
};

}  // namespace RakNet

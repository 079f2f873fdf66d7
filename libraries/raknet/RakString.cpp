/*
 * Keeps copy-on-write text in pooled, reference-counted records. Copying a string shares its
 * record and raises the count, Assign takes a fresh record, and appends go through Reserve, which
 * calls Clone first so that other holders keep their text. Free drops a reference, and the last
 * holder hands the record back to the pool. The locks guard the counts and the free list, not the
 * text or one RakString object used by two threads.
 */
#include "raknet/RakString.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "raknet/RakMemoryOverride.h"

namespace RakNet {

namespace {

using SharedString = RakString::SharedString;

constexpr std::size_t kRefill = 128;

// Has a null refCountMutex and is never counted, so callers compare against its address before
// they lock.
SharedString& EmptyRecord() {
  struct Holder {
    SharedString record{};
    Holder() { record.c_str = record.smallString; }
  };
  static Holder empty;
  return empty.record;
}

// Records are never freed while the process runs; they go back to this list.
class RecordPool {
 public:
  SharedString* Take() {
    lock_.Lock();
    if (free_.empty()) {
      for (std::size_t i = 0; i < kRefill; ++i) {
        auto* r = new SharedString{};
        r->refCountMutex = new SpinLock();
        free_.push_back(r);
      }
    }
    SharedString* r = free_.back();
    free_.pop_back();
    lock_.Unlock();
    return r;
  }
  void Give(SharedString* r) {
    lock_.Lock();
    free_.push_back(r);
    lock_.Unlock();
  }
  ~RecordPool() {
    for (SharedString* r : free_) {
      delete r->refCountMutex;
      delete r;
    }
  }

 private:
  SpinLock lock_;
  std::vector<SharedString*> free_;
};

RecordPool& Pool() {
  static RecordPool pool;
  return pool;
}

// A record holding `bytes` bytes (terminator included), refCount 1.
SharedString* Allocate(std::size_t bytes) {
  SharedString* r = Pool().Take();
  r->refCount = 1;
  // 100 bytes still fit the inline buffer; 101 get a 202-byte heap block, which leaves room for
  // appends.
  if (bytes <= RakString::kSmallStringBytes) {
    r->bytesUsed = RakString::kSmallStringBytes;
    r->bigString = nullptr;
    r->c_str = r->smallString;
  } else {
    r->bytesUsed = bytes * 2;
    r->bigString = static_cast<char*>(rakMalloc_Ex(r->bytesUsed, "", __LINE__));
    if (r->bigString == nullptr) {
      notifyOutOfMemory("", __LINE__);
      Pool().Give(r);
      throw std::bad_alloc();
    }
    r->c_str = r->bigString;
  }
  r->c_str[0] = '\0';
  return r;
}

}  // namespace

RakString::RakString() : sharedString(&EmptyRecord()) {}

RakString::RakString(const char* format, ...) : sharedString(&EmptyRecord()) {
  if (format == nullptr) return;
  char small[512];
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the terminator: 511 characters still fit here, 512 go to a 513-byte vector.
  if (static_cast<std::size_t>(n) < sizeof(small)) {
    va_end(again);
    Assign(small, static_cast<std::size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  Assign(big.data(), static_cast<std::size_t>(n));
}

RakString::RakString(const RakString& other) : sharedString(&EmptyRecord()) { *this = other; }

RakString& RakString::operator=(const RakString& other) {
  // Covers self-assignment too: Free on a sole reference would recycle the record before it is
  // counted again.
  if (sharedString == other.sharedString) return *this;
  Free();
  SharedString* r = other.sharedString;
  if (r == &EmptyRecord()) return *this;
  r->refCountMutex->Lock();
  if (r->refCount == 0) {
    // A record already on its way back to the pool reads as the empty string.
    r->refCountMutex->Unlock();
    return *this;
  }
  ++r->refCount;
  r->refCountMutex->Unlock();
  sharedString = r;
  return *this;
}

RakString& RakString::operator=(const char* text) {
  if (text == nullptr || text[0] == '\0') {
    Free();
    return *this;
  }
  if (text >= sharedString->c_str && text < sharedString->c_str + sharedString->bytesUsed) {
    // Assigning from our own text: copy it first, Free may recycle it.
    RakString copy(*this);
    const std::size_t offset = static_cast<std::size_t>(text - sharedString->c_str);
    Free();
    Assign(copy.C_String() + offset, std::strlen(copy.C_String() + offset));
    return *this;
  }
  Free();
  Assign(text, std::strlen(text));
  return *this;
}

RakString::~RakString() { Free(); }

// Free runs before text is read, so text must not lie in a record that only this string holds.
// length leaves out the terminator.
void RakString::Assign(const char* text, std::size_t length) {
  Free();
  if (length == 0) return;
  sharedString = Allocate(length + 1);
  std::memcpy(sharedString->c_str, text, length);
  sharedString->c_str[length] = '\0';
}

void RakString::Free() {
  SharedString* r = sharedString;
  if (r == &EmptyRecord()) return;
  sharedString = &EmptyRecord();
  r->refCountMutex->Lock();
  // Taken under the lock, so exactly one holder sees zero and does the cleanup below.
  const unsigned int left = --r->refCount;
  r->refCountMutex->Unlock();
  if (left != 0) return;
  // bytesUsed tells whether a heap block exists, so it is reset only after this test. All writes
  // to the record come before Give, since another thread may take it at once.
  if (r->bytesUsed > kSmallStringBytes) rakFree_Ex(r->bigString, "", __LINE__);
  r->bigString = nullptr;
  r->c_str = r->smallString;
  r->bytesUsed = 0;
  Pool().Give(r);
}

void RakString::Clone() {
  SharedString* r = sharedString;
  if (r == &EmptyRecord()) return;
  r->refCountMutex->Lock();
  const bool shared = r->refCount > 1;
  r->refCountMutex->Unlock();
  if (!shared) return;
  const std::size_t length = std::strlen(r->c_str);
  // Allocated before Free, so a bad_alloc leaves this string as it was.
  SharedString* own = Allocate(length + 1);
  std::memcpy(own->c_str, r->c_str, length + 1);
  Free();
  sharedString = own;
}

void RakString::Reserve(std::size_t bytes) {
  if (sharedString == &EmptyRecord()) {
    sharedString = Allocate(bytes);
    return;
  }
  Clone();
  SharedString* r = sharedString;
  if (bytes <= r->bytesUsed) return;
  const std::size_t newBytes = bytes * 2;
  char* block = static_cast<char*>(rakMalloc_Ex(newBytes, "", __LINE__));
  if (block == nullptr) {
    notifyOutOfMemory("", __LINE__);
    throw std::bad_alloc();
  }
  // The old block is freed only after this copy; a failed allocation has thrown by now, with the
  // old text in place.
  std::strcpy(block, r->c_str);
  if (r->bytesUsed > kSmallStringBytes) rakFree_Ex(r->bigString, "", __LINE__);
  r->bigString = block;
  r->c_str = block;
  r->bytesUsed = newBytes;
}

std::size_t RakString::GetLength() const { return std::strlen(sharedString->c_str); }

RakString& RakString::operator+=(const RakString& other) {
  if (other.IsEmpty()) return *this;
  if (IsEmpty()) return *this = other;
  const RakString keep(other);  // other may be this very string
  return *this += keep.C_String();
}

RakString& RakString::operator+=(const char* text) {
  if (text == nullptr || text[0] == '\0') return *this;
  RakString keep;  // text may point into our own buffer
  // Assigned, not passed to the constructor, which would read text as a printf format.
  keep = text;
  const std::size_t length = GetLength();
  const std::size_t extra = keep.GetLength();
  // For 90 characters in the inline buffer and 20 more, this asks for 111 bytes, so the text moves
  // to a 222-byte heap block.
  Reserve(length + extra + 1);
  std::memcpy(sharedString->c_str + length, keep.C_String(), extra + 1);
  return *this;
}

RakString& RakString::operator+=(char c) {
  // A c of '\0' makes an empty text, so nothing is appended.
  const char text[2] = {c, '\0'};
  return *this += text;
}

bool RakString::operator==(const RakString& other) const {
  return std::strcmp(C_String(), other.C_String()) == 0;
}

bool RakString::operator==(const char* text) const {
  return std::strcmp(C_String(), text != nullptr ? text : "") == 0;
}

bool RakString::StrICmp(const RakString& other) const { return strcasecmp(C_String(), other.C_String()) == 0; }

bool RakString::IPAddressMatch(const char* text) const {
  // A dotted IPv4 address has at most 15 characters.
  if (text == nullptr || text[0] == '\0' || std::strlen(text) >= 16) return false;
  const char* pattern = C_String();
  for (std::size_t i = 0;; ++i) {
    // The first difference decides, so nothing after the star is read: "10.*.7" matches "10.1.2",
    // while "10.*" does not match "10.".
    if (pattern[i] != text[i]) return pattern[i] == '*' && text[i] != '\0';
    if (pattern[i] == '\0') return true;
  }
}

}  // namespace RakNet

#pragma once
// The argument cell: one loosely typed value as it travels between clients, the
// server, plug-ins and scripts (event arguments, shared variables, procedure
// calls and replies, client-call arguments).
//
// A cell is a packed 13-byte record: 8 value bytes, a 32-bit length and a tag.
// Text, JSON and binary cells own a heap copy of their bytes (plus a trailing
// NUL that the length does not count); every other tag owns nothing. Arrays of
// cells are contiguous with a 13-byte stride, so the layout is part of the
// plug-in ABI. Everything here is inline: a plug-in built against this header
// alone can create, copy and read cells, and the server frees what a plug-in
// allocated (both sides use the same C++ runtime's array new and delete).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace zavo {

enum class arg_type : std::uint8_t {
  Int32 = 0,
  Int64 = 1,
  Float = 2,      // 32-bit float
  String = 3,     // UTF-8 text, owned
  Boolean = 4,
  Vector = 5,     // x, y, z floats in cell bytes 0-11 (z lies over the length)
  Object = 6,     // JSON text, owned
  BinBuffer = 8,  // raw bytes, owned
  Null = 9,
  Entity = 10,    // byte 0 kind, bytes 1-2 id, bytes 3-10 cached entity pointer or 0
};

#pragma pack(push, 1)
struct arg_t {
  unsigned char value[8];
  std::uint32_t length;
  arg_type type;

  arg_t() noexcept : value{}, length(0), type(arg_type::Null) {}
  arg_t(const arg_t& other) : arg_t() { *this = other; }
  arg_t(arg_t&& other) noexcept : arg_t() { Steal(other); }
  ~arg_t() { Release(); }

  // Copies the other cell: owned bytes are duplicated. A text or JSON cell
  // without bytes copies as empty text; a binary cell without bytes (length 0)
  // copies as Null. Binary values of any other length are copied whole: the
  // wire writers, not the copy, refuse what does not fit a message.
  arg_t& operator=(const arg_t& other) {
    if (this == &other) return *this;
    if (other.OwnsBytes()) {
      const char* src = other.Bytes();
      const std::uint32_t n = src ? other.length : 0;
      if (other.type == arg_type::BinBuffer && n == 0) {
        SetNull();
        return *this;
      }
      char* copy = Duplicate(src, n);  // before releasing: a failed copy leaves this cell as it was
      Release();
      SetPointer(copy);
      length = n;
      type = other.type;
      return *this;
    }
    Release();
    std::memcpy(value, other.value, sizeof value);
    length = other.length;
    type = other.type;
    return *this;
  }

  arg_t& operator=(arg_t&& other) noexcept {
    if (this != &other) {
      Release();
      Steal(other);
    }
    return *this;
  }

  // --- Writers. Each frees the bytes the cell owned before. ---

  void SetNull() noexcept {
    Release();
    std::memset(value, 0, sizeof value);
    length = 0;
    type = arg_type::Null;
  }
  void SetInt32(std::int32_t v) noexcept { SetScalar(arg_type::Int32, &v, sizeof v); }
  void SetInt64(std::int64_t v) noexcept { SetScalar(arg_type::Int64, &v, sizeof v); }
  void SetFloat(float v) noexcept { SetScalar(arg_type::Float, &v, sizeof v); }
  void SetBool(bool v) noexcept {
    const unsigned char b = v ? 1 : 0;
    SetScalar(arg_type::Boolean, &b, 1);
  }
  void SetVector(float x, float y, float z) noexcept {
    Release();
    std::memcpy(value, &x, 4);
    std::memcpy(value + 4, &y, 4);
    std::memcpy(&length, &z, 4);
    type = arg_type::Vector;
  }
  // An entity reference by kind and id; `cached` is an optional pointer to the
  // live entity that readers may store (consumers always resolve by kind and id).
  void SetEntity(std::uint8_t kind, std::uint16_t id, const void* cached = nullptr) noexcept {
    Release();
    unsigned char raw[12] = {};
    raw[0] = kind;
    std::memcpy(raw + 1, &id, 2);
    std::memcpy(raw + 3, &cached, sizeof cached);
    std::memcpy(value, raw, 8);
    std::memcpy(&length, raw + 8, 4);
    type = arg_type::Entity;
  }
  void SetString(std::string_view text) { SetOwned(arg_type::String, text.data(), text.size()); }
  void SetObject(std::string_view json) { SetOwned(arg_type::Object, json.data(), json.size()); }
  // Binary bytes; an empty buffer is Null.
  void SetBinary(const void* data, std::size_t size) {
    if (size == 0 || data == nullptr) {
      SetNull();
      return;
    }
    SetOwned(arg_type::BinBuffer, static_cast<const char*>(data), size);
  }

  // --- Readers. They read the bytes as the tag lays them out; a caller checks
  // the tag first. ---

  arg_type Type() const noexcept { return type; }
  bool IsNull() const noexcept { return type == arg_type::Null; }
  bool OwnsBytes() const noexcept {
    return type == arg_type::String || type == arg_type::Object || type == arg_type::BinBuffer;
  }

  std::int32_t AsInt32() const noexcept { return Scalar<std::int32_t>(); }
  std::int64_t AsInt64() const noexcept { return Scalar<std::int64_t>(); }
  float AsFloat() const noexcept { return Scalar<float>(); }
  bool AsBool() const noexcept { return value[0] != 0; }
  void GetVector(float& x, float& y, float& z) const noexcept {
    std::memcpy(&x, value, 4);
    std::memcpy(&y, value + 4, 4);
    std::memcpy(&z, &length, 4);
  }
  std::uint8_t EntityKind() const noexcept { return value[0]; }
  std::uint16_t EntityId() const noexcept {
    std::uint16_t id;
    std::memcpy(&id, value + 1, 2);
    return id;
  }

  // The owned bytes of a String, Object or BinBuffer cell (null otherwise, or
  // when the cell holds none). Texts are NUL-terminated after `length` bytes.
  const char* Bytes() const noexcept {
    if (!OwnsBytes()) return nullptr;
    const char* p;
    std::memcpy(&p, value, sizeof p);
    return p;
  }
  // The owned bytes as a view of `length` bytes; empty when there are none.
  std::string_view View() const noexcept {
    const char* p = Bytes();
    return p ? std::string_view(p, length) : std::string_view();
  }

 private:
  static char* Duplicate(const char* src, std::size_t n) {
    char* copy = new char[n + 1];
    if (n) std::memcpy(copy, src, n);
    copy[n] = '\0';
    return copy;
  }

  void SetPointer(char* p) noexcept {
    std::memset(value, 0, sizeof value);
    std::memcpy(value, &p, sizeof p);
  }

  void SetOwned(arg_type tag, const char* src, std::size_t n) {
    if (n > UINT32_MAX) throw std::length_error("argument value too long");
    char* copy = Duplicate(src, n);
    Release();
    SetPointer(copy);
    length = static_cast<std::uint32_t>(n);
    type = tag;
  }

  void SetScalar(arg_type tag, const void* v, std::size_t n) noexcept {
    Release();
    std::memset(value, 0, sizeof value);
    std::memcpy(value, v, n);
    length = 0;
    type = tag;
  }

  template <class T>
  T Scalar() const noexcept {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
  }

  void Release() noexcept {
    if (OwnsBytes()) {
      delete[] const_cast<char*>(Bytes());
      std::memset(value, 0, sizeof value);
      type = arg_type::Null;
      length = 0;
    }
  }

  void Steal(arg_t& other) noexcept {
    std::memcpy(value, other.value, sizeof value);
    length = other.length;
    type = other.type;
    std::memset(other.value, 0, sizeof other.value);
    other.length = 0;
    other.type = arg_type::Null;
  }
};
#pragma pack(pop)

static_assert(sizeof(arg_t) == 13, "argument cells are packed 13-byte records");

// A view of an argument array: a 64-bit count and a pointer to the first cell
// (null when the count is 0). It owns nothing.
struct args_t {
  std::uint64_t count = 0;
  arg_t* args = nullptr;

  std::uint64_t size() const noexcept { return count; }
  bool empty() const noexcept { return count == 0; }
  arg_t* begin() const noexcept { return args; }
  arg_t* end() const noexcept { return args + count; }
  arg_t& operator[](std::uint64_t i) const noexcept { return args[i]; }
};

}  // namespace zavo

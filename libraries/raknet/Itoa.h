#pragma once
// Small text helpers of the transport.

#include <cstddef>

namespace RakNet {

// value in base 2..16 (lower-case digits); a '-' only in base 10; an empty
// text for any other base. buffer must hold 34 bytes. Returns buffer.
char* Itoa(int value, char* buffer, int base);

// Case-insensitive comparisons and in-place lowering under the names other
// platforms give them.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, std::size_t n);
char* _strlwr(char* text);

}  // namespace RakNet

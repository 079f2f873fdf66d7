/*
 * Turns integers into text and compares or lowers text without regard to case, keeping no state
 * between calls.
 */
#include "raknet/Itoa.h"

#include <strings.h>

#include <algorithm>

namespace RakNet {

char* Itoa(int value, char* buffer, int base) {
  if (base < 2 || base > 16) {
    buffer[0] = '\0';
    return buffer;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  const bool negative = value < 0;
  char* out = buffer;
  do {
    // Working on the remainder's sign avoids negating value, which would overflow for the lowest
    // int. Digits arrive last first: -255 in base 16 gives "ff".
    const int digit = value % base;  // negative for negative values
    *out++ = kDigits[digit < 0 ? -digit : digit];
    value /= base;
  } while (value != 0);
  // Appended last, so the reversal brings it to the front.
  if (negative && base == 10) *out++ = '-';
  std::reverse(buffer, out);
  *out = '\0';
  return buffer;
}

int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int _strnicmp(const char* a, const char* b, std::size_t n) { return strncasecmp(a, b, n); }

char* _strlwr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return text;
}

}  // namespace RakNet

/*
 * Turns numbers and text into bounded character buffers and folds look-alike characters together.
 * The case copies and the folding copy share CopyMapped, which differs between them only in the
 * per-character map. The fixed-field copy and the in-place folding instead measure their C string
 * with BoundedLength, so a null text counts as empty and no read passes the bound.
 */
#include "raknet/cat/TextHelpers.h"

#include <algorithm>
#include <cstring>

namespace cat {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Map>
std::size_t CopyMapped(std::span<char> out, std::string_view text, Map map)
{
    if (out.empty())
        return 0;
    // One place is kept for the terminator: a 4-character buffer takes "abc" from "abcdef" and
    // returns 3.
    const std::size_t n = std::min(text.size(), out.size() - 1);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = map(text[i]);
    out[n] = '\0';
    return n;
}

}  // namespace

std::size_t WriteDecimal(std::int32_t value, std::span<char> out)
{
    char digits[kMaximumDecimalChars];
    std::size_t n = 0;
    // Widened first, so the most negative value has a positive magnitude.
    std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
    // Digits come out lowest first, and the loop runs at least once so that 0 yields "0". For -120
    // it stores 0, 2, 1; the size needed is then 4, checked before anything is written, and the
    // digits are copied back in reverse after the sign.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const std::size_t total = n + (value < 0 ? 1 : 0);
    if (out.size() < total)
        return 0;
    std::size_t at = 0;
    if (value < 0)
        out[at++] = '-';
    while (n > 0)
        out[at++] = digits[--n];
    return total;
}

std::size_t BoundedLength(const char* text, std::size_t bound) { return text == nullptr ? 0 : strnlen(text, bound); }

std::size_t BoundedCopy(std::span<char> out, const char* text)
{
    const std::size_t n = BoundedLength(text, out.size());
    // The guard keeps a null text away from memcpy, which must not get a null pointer even for
    // zero bytes.
    if (n > 0)
        std::memcpy(out.data(), text, n);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), '\0');
    return n;
}

bool IsAllZero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::size_t CopyUpper(std::span<char> out, std::string_view text) { return CopyMapped(out, text, Upper); }
std::size_t CopyLower(std::span<char> out, std::string_view text) { return CopyMapped(out, text, Lower); }

char FoldLookAlike(char c)
{
    // Every returned character is itself a case of its own group, so folding text twice changes
    // nothing. A lower-case l is upper-cased first and so ends as I, like 1.
    switch (Upper(c)) {
    case '"':
    case '\'':
    case '`':
        return '`';
    case '+':
    case 'T':
        return 'T';
    case ',':
    case '.':
        return '.';
    case '-':
    case '~':
        return '~';
    case '/':
    case '\\':
        return '/';
    case '0':
    case 'O':
        return 'O';
    case '1':
    case 'I':
    case 'L':
    case '|':
        return 'I';
    case '2':
    case 'Z':
        return 'Z';
    case '6':
    case 'G':
        return 'G';
    case '8':
    case 'B':
        return 'B';
    case ':':
    case ';':
        return ';';
    case 'M':
    case 'N':
        return 'N';
    default:
        return Upper(c);
    }
}

std::size_t FoldLookAlike(std::span<char> out, std::string_view text)
{
    return CopyMapped(out, text, [](char c) { return FoldLookAlike(c); });
}

std::size_t FoldLookAlikeInPlace(char* text, std::size_t bound)
{
    const std::size_t n = BoundedLength(text, bound);
    for (std::size_t i = 0; i < n; ++i)
        text[i] = FoldLookAlike(text[i]);
    return n;
}

}  // namespace cat

#pragma once
// Small text and buffer helpers: a number's decimal text, bounded lengths
// and copies, the all-zero test, case copies, and the folding of characters
// that look alike (so that two names an eye cannot tell apart compare equal).
// Every output is bounded by the destination given.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cat {

// Most characters the decimal text of a signed 32-bit number takes.
inline constexpr std::size_t kMaximumDecimalChars = 11;

// '-' when negative, then the digits; no terminator. The character count, or
// 0 (nothing written) when out is too small.
std::size_t WriteDecimal(std::int32_t value, std::span<char> out);

// Characters before the terminator, at most `bound`.
std::size_t BoundedLength(const char* text, std::size_t bound);

// Copies `text` up to its terminator into `out` and fills the rest of `out`
// with zero bytes; returns the characters copied. A text as long as `out` or
// longer fills it whole, without a terminator (a fixed-size field).
std::size_t BoundedCopy(std::span<char> out, const char* text);

bool IsAllZero(std::span<const std::uint8_t> bytes);

// `text` upper- or lower-cased (ASCII letters) into `out`, cut to fit and
// terminated; the characters written. An empty `out` gets nothing.
std::size_t CopyUpper(std::span<char> out, std::string_view text);
std::size_t CopyLower(std::span<char> out, std::string_view text);

// The character upper-cased and then folded with those it looks like:
// " ' ` -> `, + T -> T, , . -> ., - ~ -> ~, / \ -> /, 0 O -> O,
// 1 I L | -> I, 2 Z -> Z, 6 G -> G, 8 B -> B, : ; -> ;, M N -> N.
char FoldLookAlike(char c);
// `text` folded into `out`, cut to fit and terminated; the characters written.
std::size_t FoldLookAlike(std::span<char> out, std::string_view text);
// Folds `text` in place up to its terminator, at most `bound` characters;
// returns how many it folded.
std::size_t FoldLookAlikeInPlace(char* text, std::size_t bound);

}  // namespace cat

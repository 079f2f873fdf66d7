// The kit's text and buffer helpers, at their edges: the extreme numbers,
// bounds met exactly, copies that must be cut, and every look-alike group.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "raknet/cat/TextHelpers.h"

TEST(TextHelpers, DecimalTextOfSigned32BitNumbers)
{
    struct Case {
        std::int32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {-7, "-7"}, {1234567890, "1234567890"}, {INT32_MAX, "2147483647"},
                 {INT32_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        // The extra character lies outside the span passed below and keeps its '#', which reveals
        // a write past the digits.
        char out[cat::kMaximumDecimalChars + 1];
        std::fill(std::begin(out), std::end(out), '#');
        const std::size_t n = cat::WriteDecimal(c.value, std::span<char>(out, cat::kMaximumDecimalChars));
        EXPECT_EQ(std::string(out, n), c.text);
        EXPECT_EQ(out[n], '#') << "no terminator";
    }
    // "-10" needs three characters and there are two, so the result is 0 rather than a shortened
    // number.
    char small[2] = {'#', '#'};
    EXPECT_EQ(cat::WriteDecimal(-10, small), 0u);
    EXPECT_EQ(small[0], '#') << "nothing written when it does not fit";
}

TEST(TextHelpers, BoundedLengthCopyAndZeroTest)
{
    EXPECT_EQ(cat::BoundedLength("abc", 10), 3u);
    EXPECT_EQ(cat::BoundedLength("abcdef", 4), 4u);
    EXPECT_EQ(cat::BoundedLength(nullptr, 4), 0u);

    // The rest of the field is filled with zeros, but text that fills it exactly gets no
    // terminator. Expected values with embedded zeros need an explicit length, or the string would
    // stop at the first one.
    struct Case {
        const char* text;
        std::size_t size;
        std::size_t copied;
        std::string field;  // the whole destination afterwards
    } cases[] = {
        {"ab", 5, 2, std::string("ab\0\0\0", 5)},
        {"abcde", 5, 5, "abcde"},
        {"abcdefg", 5, 5, "abcde"},
        {"", 3, 0, std::string(3, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> out(c.size, '#');
        EXPECT_EQ(cat::BoundedCopy(out, c.text), c.copied);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.field);
    }

    const std::uint8_t zeros[5] = {};
    const std::uint8_t last[5] = {0, 0, 0, 0, 1};
    EXPECT_TRUE(cat::IsAllZero(zeros));
    EXPECT_FALSE(cat::IsAllZero(last));
    // An empty range has no non-zero byte and therefore counts as all zero.
    EXPECT_TRUE(cat::IsAllZero({}));
}

TEST(TextHelpers, CaseCopiesAreCutToFitAndTerminated)
{
    // Room for five characters and the terminator, so the nine-character input below is cut after
    // "ab-cd".
    char out[6];
    EXPECT_EQ(cat::CopyUpper(out, "ab-Cd"), 5u);
    EXPECT_STREQ(out, "AB-CD");
    EXPECT_EQ(cat::CopyLower(out, "AB-cD!xyz"), 5u);
    EXPECT_STREQ(out, "ab-cd");
    EXPECT_EQ(cat::CopyUpper(std::span<char>(), "x"), 0u);
}

TEST(TextHelpers, LookAlikesFoldTogether)
{
    // Each group's folded character is itself a member, so folding a second time changes nothing.
    const std::vector<std::pair<std::string, char>> groups = {
        {"\"'`", '`'}, {"+Tt", 'T'}, {",.", '.'},  {"-~", '~'},  {"/\\", '/'}, {"0Oo", 'O'},
        {"1IiLl|", 'I'}, {"2Zz", 'Z'}, {"6Gg", 'G'}, {"8Bb", 'B'}, {":;", ';'}, {"MmNn", 'N'},
    };
    for (const auto& [members, folded] : groups) {
        for (char c : members)
            EXPECT_EQ(cat::FoldLookAlike(c), folded) << c;
    }
    for (char c : std::string("aA3Q!? "))
        EXPECT_EQ(cat::FoldLookAlike(c), c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) << c;

    char out[8];
    // Seven of the nine characters fit beside the terminator: '-' becomes '~', both '1' and 'l'
    // become 'I', and '0' becomes 'O'.
    EXPECT_EQ(cat::FoldLookAlike(out, "Bob-1l0ng"), 7u);
    EXPECT_STREQ(out, "BOB~IIO");
    char text[] = "m1nt,ok";
    // The length limits the work to "m1nt"; the comma behind it would otherwise have become a full
    // stop.
    EXPECT_EQ(cat::FoldLookAlikeInPlace(text, 4), 4u);
    EXPECT_STREQ(text, "NINT,ok");
}

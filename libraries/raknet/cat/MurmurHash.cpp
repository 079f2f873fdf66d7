/*
 * Hashes byte strings by mixing them a word at a time, with one template body for both widths.
 * OneCall and IncrementalMurmurHash share ReadWord, Mix and Final, and they agree only because
 * both feed Mix the same words in the same order: whole words, then the zero-padded tail, then the
 * byte count.
 */
#include "raknet/cat/MurmurHash.h"

namespace cat {

namespace {

// The multiplier, the mixing shift and the two final shifts of each width.
template <class Word>
struct Constants;
template <>
struct Constants<std::uint32_t> {
    static constexpr std::uint32_t kM = 0x5BD1E995u;
    static constexpr int kR = 24, kFirstFinal = 13, kSecondFinal = 15;
};
template <>
struct Constants<std::uint64_t> {
    static constexpr std::uint64_t kM = 0xC6A4A7935BD1E995ULL;
    static constexpr int kR = 47, kFirstFinal = 47, kSecondFinal = 47;
};

// Words are read little-endian whatever the host, so every host agrees.
template <class Word>
Word ReadWord(const std::uint8_t* p)
{
    Word w = 0;
    // Each byte is widened to Word before the shift; as a plain int it could not be moved past bit
    // 31 for the 64-bit form.
    for (std::size_t i = 0; i < sizeof(Word); ++i)
        w |= Word(p[i]) << (8 * i);
    return w;
}

template <class Word>
void Mix(Word& h, Word k)
{
    using C = Constants<Word>;
    k *= C::kM;
    k ^= k >> C::kR;
    k *= C::kM;
    h *= C::kM;
    h ^= k;
}

template <class Word>
Word Final(Word h, Word tail, Word length)
{
    using C = Constants<Word>;
    // The tail is mixed even when it is zero. Mixing the length separates inputs that differ just
    // in trailing zero bytes, whose tails could be equal.
    Mix(h, tail);
    Mix(h, length);
    h ^= h >> C::kFirstFinal;
    h *= C::kM;
    h ^= h >> C::kSecondFinal;
    return h;
}

template <class Word>
Word OneCall(std::span<const std::uint8_t> bytes, Word seed)
{
    Word h = seed;
    std::size_t i = 0;
    for (; i + sizeof(Word) <= bytes.size(); i += sizeof(Word))
        Mix(h, ReadWord<Word>(bytes.data() + i));
    // For 10 bytes and 32-bit words, two words are mixed and the tail is byte 8 | byte 9 << 8.
    Word tail = 0;
    for (std::size_t k = 0; i + k < bytes.size(); ++k)
        tail |= Word(bytes[i + k]) << (8 * k);
    return Final(h, tail, static_cast<Word>(bytes.size()));
}

}  // namespace

std::uint32_t MurmurHash32(std::span<const std::uint8_t> bytes, std::uint32_t seed) { return OneCall(bytes, seed); }
std::uint64_t MurmurHash64(std::span<const std::uint8_t> bytes, std::uint64_t seed) { return OneCall(bytes, seed); }

template <class Word>
void IncrementalMurmurHash<Word>::Begin(Word seed)
{
    hash_ = seed;
    tail_ = 0;
    count_ = 0;
    size_ = 0;
}

template <class Word>
void IncrementalMurmurHash<Word>::Add(std::span<const std::uint8_t> bytes)
{
    size_ += static_cast<Word>(bytes.size());
    std::size_t i = 0;
    // Complete a word left over from earlier pieces first, then whole words,
    // then keep what remains for the next piece.
    while (i < bytes.size() && count_ != 0) {
        tail_ |= Word(bytes[i++]) << (8 * count_);
        if (++count_ == sizeof(Word)) {
            Mix(hash_, tail_);
            tail_ = 0;
            count_ = 0;
        }
    }
    // Either the input is used up or count_ is 0 here, so whole words start on a word boundary of
    // the entire stream. Adding 3 and then 6 bytes to the 32-bit form completes one word, mixes
    // another and leaves 1 byte.
    for (; i + sizeof(Word) <= bytes.size(); i += sizeof(Word))
        Mix(hash_, ReadWord<Word>(bytes.data() + i));
    for (; i < bytes.size(); ++i)
        tail_ |= Word(bytes[i]) << (8 * count_++);
}

template <class Word>
Word IncrementalMurmurHash<Word>::End() const
{
    // Final works on copies, so more bytes can be added after End.
    return Final(hash_, tail_, size_);
}

// The member definitions live in this source file, so each supported width has to be instantiated
// here.
template class IncrementalMurmurHash<std::uint32_t>;
template class IncrementalMurmurHash<std::uint64_t>;

}  // namespace cat

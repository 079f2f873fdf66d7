// Bit-stream reads of every kind, on an owning stream, a borrowing stream and
// a view over the same bytes. The input is a small program: the stream's
// bytes, then read operations with their kinds and lengths. All three streams
// must read the same values and fail at the same places; every read buffer is
// exactly as large as the read asks, so a read past its bound is caught.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"
#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"
#include "raknet/RakMemoryOverride.h"
#include "raknet/RakNetTypes.h"
#include "raknet/RakString.h"
#include "raknet/Uint24.h"

namespace {

using RakNet::BitSize_t;
using Trace = std::vector<std::uint8_t>;

// Appends the value's raw memory, so two traces match only when the values are equal bit for bit.
void Note(Trace& t, const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    t.insert(t.end(), b, b + n);
}

// The outcome goes in first and the value only after a success, so whatever a failed read leaves
// in its variable is not compared. The whole object is copied, so T should be a plain number
// without padding.
template <class T>
void NoteRead(Trace& t, bool ok, const T& value)
{
    t.push_back(ok ? 1 : 0);
    if (ok)
        Note(t, &value, sizeof(value));
}

template <class Stream>
void ReadTyped(Stream& s, Trace& t, std::uint8_t kind)
{
    // The kind wraps at 12, so each byte selects a read: 14 gives the 16-bit case 2 steps past 12,
    // which is the 32-bit one.
    switch (kind % 12) {
    case 0: { std::uint8_t v = 0; NoteRead(t, s.Read(v), v); break; }
    case 1: { std::uint16_t v = 0; NoteRead(t, s.Read(v), v); break; }
    case 2: { std::uint32_t v = 0; NoteRead(t, s.Read(v), v); break; }
    case 3: { std::uint64_t v = 0; NoteRead(t, s.Read(v), v); break; }
    case 4: { bool v = false; NoteRead(t, s.Read(v), v); break; }
    // Noting the bytes instead of comparing floats lets a NaN equal itself, as long as its bits
    // are the same.
    case 5: { float v = 0; const bool ok = s.Read(v); t.push_back(ok); if (ok) Note(t, &v, 4); break; }
    case 6: { double v = 0; const bool ok = s.Read(v); t.push_back(ok); if (ok) Note(t, &v, 8); break; }
    case 7: { RakNet::uint24_t v; NoteRead(t, s.Read(v), v.val); break; }
    case 8: {
        RakNet::SystemAddress a;
        const bool ok = s.Read(a);
        t.push_back(ok);
        if (ok) {
            // Address and port are noted separately, so the structure's other fields and its
            // padding stay out of the comparison.
            const std::uint32_t ip = a.address.addr4.sin_addr.s_addr;
            Note(t, &ip, 4);
            const std::uint16_t port = a.GetPort();
            Note(t, &port, 2);
        }
        break;
    }
    case 9: { RakNet::RakNetGUID g; NoteRead(t, s.Read(g), g.g); break; }
    case 10: { std::int32_t v = 0; NoteRead(t, s.ReadCompressed(v), v); break; }
    default: { std::int64_t v = 0; NoteRead(t, s.ReadCompressed(v), v); break; }
    }
}

// Plays the program on one stream and returns what it saw. `in` is a copy, so each run starts at
// the program's beginning. Opcodes and operands come from the program, never from the stream, so
// the runs carry out the same operations even after one stream has gone astray.
template <class Stream>
Trace Run(Stream& s, fuzz::Input in)
{
    Trace t;
    int steps = 0;
    // The counter is raised before the test, so at most 511 operations run, which bounds the time
    // one input can take.
    while (!in.Empty() && ++steps < 512) {
        const std::uint8_t op = in.Byte();
        switch (op % 20) {
        case 0: {
            const std::uint32_t bits = in.U16() % 2048;
            const bool right = in.Bool();
            // Rounded up to whole bytes: 9 bits need 2. The buffer starts as zeros, so bits the
            // read leaves alone compare equal.
            std::vector<std::uint8_t> out((bits + 7) / 8);
            const bool ok = s.ReadBits(out.data(), bits, right);
            t.push_back(ok);
            if (ok) Note(t, out.data(), out.size());
            break;
        }
        case 1: {
            const unsigned n = in.U16() % 1024;
            std::vector<char> out(n);
            const bool ok = s.Read(out.data(), n);
            t.push_back(ok);
            if (ok) Note(t, out.data(), n);
            break;
        }
        // ReadBit returns the bit itself, leaving no room to report the end, so the unread count
        // is tested first. The trace gets 0 at the end, otherwise 2 or 3 for a bit of 0 or 1.
        case 2: t.push_back(s.GetNumberOfUnreadBits() > 0 ? 2 + s.ReadBit() : 0); break;
        case 3: {
            const unsigned n = in.U16() % 1024;
            std::vector<std::uint8_t> out(n);
            const bool ok = s.ReadAlignedBytes(out.data(), n);
            t.push_back(ok);
            if (ok) Note(t, out.data(), n);
            break;
        }
        case 4: {
            const int max = in.U16() % 1024;
            std::vector<char> out(max);
            int length = 0;
            // The length comes back from the read, and `max` is both the limit passed in and the
            // buffer's real size, so a length let through above it would overrun the allocation.
            const bool ok = s.ReadAlignedBytesSafe(out.data(), length, max);
            t.push_back(ok);
            if (ok) { Note(t, &length, 4); Note(t, out.data(), static_cast<std::size_t>(length)); }
            break;
        }
        case 5: {
            const unsigned max = in.U16();
            char* out = nullptr;
            unsigned length = 0;
            const bool ok = s.ReadAlignedBytesSafeAlloc(&out, length, max);
            t.push_back(ok);
            // A successful read may leave `out` null, so the pointer is tested before its bytes
            // are noted.
            if (ok) { Note(t, &length, 4); if (out) Note(t, out, length); }
            // Freed after success and failure alike, since the buffer belongs to the caller.
            rakFree_Ex(out, __FILE__, __LINE__);
            break;
        }
        case 6: { char v[1]; const bool ok = s.ReadAlignedVar8(v); t.push_back(ok); if (ok) Note(t, v, 1); break; }
        case 7: { char v[2]; const bool ok = s.ReadAlignedVar16(v); t.push_back(ok); if (ok) Note(t, v, 2); break; }
        case 8: { char v[4]; const bool ok = s.ReadAlignedVar32(v); t.push_back(ok); if (ok) Note(t, v, 4); break; }
        case 9: {
            // Sizes are in bits; 64 fills all 8 bytes of `out`, and 24 notes just 3 of them.
            static constexpr std::uint32_t kSizes[] = {8, 16, 24, 32, 64};
            const std::uint32_t bits = kSizes[in.Byte() % 5];
            const bool isUnsigned = in.Bool();
            std::uint8_t out[8] = {};
            const bool ok = s.ReadCompressed(out, bits, isUnsigned);
            t.push_back(ok);
            if (ok) Note(t, out, bits / 8);
            break;
        }
        case 10: {
            float v = 0;
            const bool ok = s.ReadFloat16(v, -1000.0f, 1000.0f);
            t.push_back(ok);
            if (ok) Note(t, &v, 4);
            break;
        }
        case 11: ReadTyped(s, t, in.Byte()); break;
        // Skips, aligning and seeking add nothing to the trace themselves; a difference in where
        // they leave the position shows in later reads or in the position operation.
        case 12: s.IgnoreBits(in.U16() % 4096); break;
        case 13: s.IgnoreBytes(in.U16() % 512); break;
        case 14: s.AlignReadToByteBoundary(); break;
        // The 64 extra keeps the divisor above zero for an empty stream and lets the offset pass
        // the end: a 10-byte stream gets offsets 0 to 143, of which those above 80 lie beyond its
        // data.
        case 15: s.SetReadOffset(in.U16() % (s.GetNumberOfBitsUsed() + 64)); break;
        case 16: {
            // Into another stream, as relays and split reassembly do.
            RakNet::BitStream other;
            const std::uint32_t bits = in.U16() % 4096;
            const bool ok = s.Read(other, bits);
            t.push_back(ok);
            if (ok) Note(t, other.GetData(), other.GetNumberOfBytesUsed());
            break;
        }
        case 17: {
            char out[300];
            // The size passed is 1 to 256, so it stays within the 300 bytes of `out`; the text is
            // then noted up to its terminator.
            const bool ok = RakNet::RakString::Deserialize(out, 1 + in.Byte(), &s);
            t.push_back(ok);
            if (ok) Note(t, out, std::strlen(out));
            break;
        }
        case 18: {
            RakNet::RakString text;
            const bool ok = text.Deserialize(&s);
            t.push_back(ok);
            if (ok) Note(t, text.C_String(), text.GetLength());
            break;
        }
        default: {
            // Records position and remaining bits, which catches streams that return equal values
            // but advance differently.
            const BitSize_t at = s.GetReadOffset();
            Note(t, &at, sizeof(at));
            const BitSize_t left = s.GetNumberOfUnreadBits();
            Note(t, &left, sizeof(left));
            break;
        }
        }
    }
    return t;
}

}  // namespace

// The body takes a 16-bit length and that many bytes, and the rest is the program. Input 03 00 AA
// BB CC 02 gives a three-byte body and a single operation, 2, which reads one bit. A length larger
// than the input leaves the program empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto body = in.Block();
    const auto program = in.Rest();
    // Each stream gets its own exactly-sized copy, so reads past the end land
    // outside the allocation.
    std::vector<std::uint8_t> a(body.begin(), body.end()), b(a), c(a);

    // The last argument makes this stream copy the bytes, while the next one reads straight from
    // `b`. The vectors are declared first and so outlive the streams that point into them.
    RakNet::BitStream owning(a.data(), static_cast<unsigned>(a.size()), true);
    RakNet::BitStream borrowing(b.data(), static_cast<unsigned>(b.size()), false);
    RakNet::BitStreamView view(c.data(), static_cast<unsigned>(c.size()));

    const Trace t1 = Run(owning, fuzz::Input(program.data(), program.size()));
    const Trace t2 = Run(borrowing, fuzz::Input(program.data(), program.size()));
    const Trace t3 = Run(view, fuzz::Input(program.data(), program.size()));
    // Comparing whole traces also catches a missing or extra entry. The abort is what the fuzzer
    // reports as a finding.
    if (t1 != t2 || t1 != t3)
        std::abort();
    return 0;
}

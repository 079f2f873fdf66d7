using System;
using System.Text;

namespace ServerApi
{
    /// <summary>The server's name hash: XXH64, seed 0, over a name's UTF-8 bytes.
    /// Event, procedure and shared-data names travel as these hashes.</summary>
    public static class NameHash
    {
        const ulong P1 = 11400714785074694791UL, P2 = 14029467366897019727UL, P3 = 1609587929392839161UL,
                    P4 = 9650029242287828579UL, P5 = 2870177450012600261UL;

        public static ulong Of(string name) => Of(Encoding.UTF8.GetBytes(name ?? string.Empty));

        public static unsafe ulong Of(ReadOnlySpan<byte> data)
        {
            fixed (byte* start = data)
            {
                byte* p = start, end = start + data.Length;
                ulong h;
                if (data.Length >= 32)
                {
                    ulong v1 = unchecked(P1 + P2), v2 = P2, v3 = 0, v4 = unchecked(0 - P1);
                    byte* limit = end - 32;
                    do
                    {
                        v1 = Round(v1, *(ulong*)p); p += 8;
                        v2 = Round(v2, *(ulong*)p); p += 8;
                        v3 = Round(v3, *(ulong*)p); p += 8;
                        v4 = Round(v4, *(ulong*)p); p += 8;
                    } while (p <= limit);
                    h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
                    h = Merge(h, v1); h = Merge(h, v2); h = Merge(h, v3); h = Merge(h, v4);
                }
                else
                {
                    h = P5;
                }
                h += (ulong)data.Length;
                for (; p + 8 <= end; p += 8) h = Rotl(h ^ Round(0, *(ulong*)p), 27) * P1 + P4;
                if (p + 4 <= end) { h = Rotl(h ^ (*(uint*)p * P1), 23) * P2 + P3; p += 4; }
                for (; p < end; ++p) h = Rotl(h ^ (*p * P5), 11) * P1;
                h ^= h >> 33; h *= P2; h ^= h >> 29; h *= P3; h ^= h >> 32;
                return h;
            }
        }

        static ulong Rotl(ulong x, int r) => (x << r) | (x >> (64 - r));
        static ulong Round(ulong acc, ulong input) => Rotl(acc + input * P2, 31) * P1;
        static ulong Merge(ulong h, ulong v) => (h ^ Round(0, v)) * P1 + P4;
    }
}

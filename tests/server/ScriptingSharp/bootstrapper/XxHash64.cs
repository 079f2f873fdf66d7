using System;

namespace Bootstrapper
{
    // The server's name hash: XXH64 with seed 0 over a name's bytes.
    public static class XxHash64
    {
        const ulong P1 = 0x9E3779B185EBCA87UL, P2 = 0xC2B2AE3D27D4EB4FUL, P3 = 0x165667B19E3779F9UL,
                    P4 = 0x85EBCA77C2B2AE63UL, P5 = 0x27D4EB2F165667C5UL;

        static ulong Rotl(ulong x, int r) => (x << r) | (x >> (64 - r));
        static ulong Round(ulong acc, ulong input) => Rotl(acc + input * P2, 31) * P1;
        static ulong Merge(ulong acc, ulong val) => (acc ^ Round(0, val)) * P1 + P4;

        public static ulong Hash(string name) => Hash(System.Text.Encoding.UTF8.GetBytes(name));

        public static ulong Hash(ReadOnlySpan<byte> s, ulong seed = 0)
        {
            int i = 0, len = s.Length;
            ulong h;
            if (len >= 32)
            {
                ulong v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
                for (; i + 32 <= len; i += 32)
                {
                    v1 = Round(v1, BitConverter.ToUInt64(s.Slice(i)));
                    v2 = Round(v2, BitConverter.ToUInt64(s.Slice(i + 8)));
                    v3 = Round(v3, BitConverter.ToUInt64(s.Slice(i + 16)));
                    v4 = Round(v4, BitConverter.ToUInt64(s.Slice(i + 24)));
                }
                h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
                h = Merge(h, v1); h = Merge(h, v2); h = Merge(h, v3); h = Merge(h, v4);
            }
            else
            {
                h = seed + P5;
            }
            h += (ulong)len;
            for (; i + 8 <= len; i += 8)
            {
                h ^= Round(0, BitConverter.ToUInt64(s.Slice(i)));
                h = Rotl(h, 27) * P1 + P4;
            }
            if (i + 4 <= len)
            {
                h ^= BitConverter.ToUInt32(s.Slice(i)) * P1;
                h = Rotl(h, 23) * P2 + P3;
                i += 4;
            }
            for (; i < len; ++i)
            {
                h ^= s[i] * P5;
                h = Rotl(h, 11) * P1;
            }
            h ^= h >> 33; h *= P2; h ^= h >> 29; h *= P3; h ^= h >> 32;
            return h;
        }
    }
}

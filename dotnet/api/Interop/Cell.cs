using System.Runtime.InteropServices;

namespace ServerApi.Interop
{
    // One argument value as the server keeps it: an 8-byte value, a 32-bit
    // length and a type tag, 13 bytes packed.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    internal struct Cell
    {
        public ulong Value;
        public uint Length;
        public byte Type;

        public const byte Int32 = 0, Int64 = 1, Float = 2, String = 3, Boolean = 4, Vector = 5, Object = 6,
                          Binary = 8, Null = 9, Entity = 10;
    }
}

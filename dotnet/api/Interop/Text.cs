using System;
using System.Runtime.InteropServices;
using System.Text;

namespace ServerApi.Interop
{
    // Texts cross to the server as NUL-terminated UTF-8 and come back as
    // pointers into the server's own memory.
    internal static unsafe class Text
    {
        // A NUL-terminated UTF-8 copy for one call (null stays null).
        internal static byte[] Z(string text)
        {
            if (text == null) return null;
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        internal static string From(byte* text) => text == null ? string.Empty : Marshal.PtrToStringUTF8((IntPtr)text);

        internal static string From(byte* text, int length) =>
            text == null ? string.Empty : Encoding.UTF8.GetString(text, length);
    }
}

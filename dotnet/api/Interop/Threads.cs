using System;

namespace ServerApi.Interop
{
    // The server's main thread, as the host learns it when the native table
    // arrives. Natives that touch the world belong to it.
    internal static class Threads
    {
        [ThreadStatic] internal static bool OnMain;

        internal static void MarkMain() => OnMain = true;
    }
}

using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Bootstrapper
{
    // Entry points the C++ tests and benchmarks bind themselves, beside the
    // server's own, to read and steer the host.
    public static unsafe class TestHooks
    {
        // Copies the lines recorded since the last call (joined by newlines,
        // UTF-8, cut at the capacity) and forgets them; the byte count.
        [UnmanagedCallersOnly]
        public static int TakeLog(byte* buffer, int capacity)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(Host.TakeLog());
            int n = Math.Min(bytes.Length, capacity);
            for (int i = 0; i < n; ++i) buffer[i] = bytes[i];
            return n;
        }

        // Console echo and recording on or off.
        [UnmanagedCallersOnly]
        public static void SetOutput(byte echo, byte record)
        {
            Host.Echo = echo != 0;
            Host.Record = record != 0;
        }

        [UnmanagedCallersOnly]
        public static void SetAnswers(int connection, byte localEvent)
        {
            Host.ConnectionAnswer = connection;
            Host.LocalEventAnswer = localEvent;
        }

        // Calls GetEntityModel from a new managed thread; the thread's
        // identifier (the threading callback names the thread it runs on).
        [UnmanagedCallersOnly]
        public static int CallFromWorker(ushort id, byte kind)
        {
            int worker = 0;
            var thread = new Thread(() =>
            {
                worker = Environment.CurrentManagedThreadId;
                Natives.GetEntityModel(id, kind);
            });
            thread.Start();
            thread.Join();
            return worker;
        }

        [UnmanagedCallersOnly]
        public static int TableCount() => Natives.Count;
    }
}

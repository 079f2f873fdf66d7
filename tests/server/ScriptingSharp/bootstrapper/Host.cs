using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Bootstrapper
{
    // One argument value as the server lends it: 13 packed bytes.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct ArgCell
    {
        public ulong value;
        public uint length;
        public byte type;
    }

    // The test host: records what the server hands over (echoed on the console
    // as "Bootstrapper: ..." lines, and kept for the in-process tests) and runs
    // the one resource assembly of the server's dotnet/resources folder.
    public static unsafe class Host
    {
        const int MaxKept = 4096;
        static readonly object gate = new object();
        static readonly List<string> kept = new List<string>();
        public static bool Echo = true;
        public static bool Record = true;
        public static int ConnectionAnswer = 0;
        public static byte LocalEventAnswer = 1;
        public static Resource Resource;
        static long ticks;

        public static void Say(string line)
        {
            if (!Record) return;
            lock (gate)
            {
                if (kept.Count < MaxKept) kept.Add(line);
            }
            if (Echo) Console.WriteLine("Bootstrapper: " + line);
        }

        public static string TakeLog()
        {
            lock (gate)
            {
                string all = string.Join("\n", kept);
                kept.Clear();
                return all;
            }
        }

        public static void Tick()
        {
            if (Interlocked.Increment(ref ticks) == 1) Say("Tick");
            Resource?.OnTick();
        }

        public static string Text(IntPtr bytes, int length) => Marshal.PtrToStringUTF8(bytes, length);

        // A list as the managed side sees it: "null" for a null pointer, else
        // each cell's kind and value; a count beyond one list is not read.
        public static string Describe(ulong count, ArgCell* cells)
        {
            if (cells == null) return "null";
            if (count > 255) return "unread";
            var parts = new List<string>();
            for (ulong i = 0; i < count; ++i) parts.Add(Describe(cells[i]));
            return "[" + string.Join(",", parts) + "]";
        }

        static string Describe(ArgCell cell)
        {
            byte* v = (byte*)&cell;
            switch (cell.type)
            {
                case 0: return "i" + *(int*)v;
                case 1: return "l" + *(long*)v;
                case 2: return "f" + (*(float*)v).ToString(System.Globalization.CultureInfo.InvariantCulture);
                case 3: return "s'" + Text(*(IntPtr*)v, (int)cell.length) + "'";
                case 4: return "b" + v[0];
                case 5:
                    return "v" + string.Join(":", new[] { ((float*)v)[0], ((float*)v)[1], ((float*)v)[2] }
                        .Select(x => x.ToString(System.Globalization.CultureInfo.InvariantCulture)));
                case 6: return "o'" + Text(*(IntPtr*)v, (int)cell.length) + "'";
                case 8: return "x" + cell.length;
                case 9: return "n";
                case 10: return "e" + v[0] + ":" + *(ushort*)(v + 1);
                default: return "?" + cell.type;
            }
        }

        // The first assembly of dotnet/resources under the working directory,
        // and in it the first class deriving from Resource.
        public static void LoadResource()
        {
            string folder = Path.Combine(Directory.GetCurrentDirectory(), "dotnet", "resources");
            if (!Directory.Exists(folder)) return;
            string file = Directory.GetFiles(folder, "*.dll").OrderBy(f => f, StringComparer.Ordinal).FirstOrDefault();
            if (file == null) return;
            Assembly assembly = Assembly.LoadFrom(file);
            Type type = assembly.GetTypes().FirstOrDefault(t => !t.IsAbstract && typeof(Resource).IsAssignableFrom(t));
            if (type == null) return;
            Resource = (Resource)Activator.CreateInstance(type);
            Say("resource " + type.FullName);
            Resource.OnStart();
        }
    }
}

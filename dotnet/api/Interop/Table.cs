using System.Collections.Generic;

namespace ServerApi.Interop
{
    internal static unsafe partial class Native
    {
        // Keeps the entry points of the table the server lends for the call;
        // the names it lacks.
        internal static List<string> Initialize(ulong count, ulong* hashes, nint* functions)
        {
            var table = new Dictionary<ulong, nint>((int)System.Math.Min(count, 4096));
            for (ulong i = 0; i < count && i < 4096; ++i) table[hashes[i]] = functions[i];
            var missing = new List<string>();
            Bind(table, missing);
            return missing;
        }

        static nint Find(Dictionary<ulong, nint> table, string name, List<string> missing)
        {
            if (table.TryGetValue(NameHash.Of(name), out nint entry)) return entry;
            missing.Add(name);
            return 0;
        }
    }
}

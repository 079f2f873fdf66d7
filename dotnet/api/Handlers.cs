using System;
using System.Diagnostics;
using System.Reflection;
using System.Runtime.Loader;
using System.Threading;

namespace ServerApi
{
    // The handlers of one event: added and removed under a lock, read without
    // one (each change makes a new array), so raising an event costs no lock
    // and no allocation.
    internal sealed class Handlers<T> where T : Delegate
    {
        T[] items = Array.Empty<T>();
        readonly object gate = new object();

        internal T[] Items => Volatile.Read(ref items);

        internal void Add(T handler)
        {
            if (handler == null) return;
            lock (gate)
            {
                T[] next = new T[items.Length + 1];
                items.CopyTo(next, 0);
                next[items.Length] = handler;
                Volatile.Write(ref items, next);
            }
        }

        internal void Remove(T handler)
        {
            if (handler == null) return;
            lock (gate)
            {
                int at = Array.LastIndexOf(items, handler);
                if (at < 0) return;
                T[] next = new T[items.Length - 1];
                Array.Copy(items, 0, next, 0, at);
                Array.Copy(items, at + 1, next, at, items.Length - at - 1);
                Volatile.Write(ref items, next);
            }
        }
    }

    // Values by a 64-bit name hash (the handlers of client events by name):
    // a table that is replaced, never changed, when a name is added, so an
    // event finds its handlers with a few reads and no lock. The hashes are
    // well mixed already, so their low bits pick the slot; the table is at
    // most half full, so every search ends at an empty slot.
    internal sealed class ByHash<T> where T : class
    {
        internal static readonly ByHash<T> Empty = new ByHash<T>(1);

        readonly ulong[] keys;
        readonly T[] values;
        int count;

        ByHash(int size)
        {
            keys = new ulong[size];
            values = new T[size];
        }

        // The value under `key`, or null.
        internal T Find(ulong key)
        {
            T[] vs = values;
            int mask = vs.Length - 1;
            for (int i = (int)key & mask;; i = (i + 1) & mask)
            {
                T v = vs[i];
                if (v == null || keys[i] == key) return v;
            }
        }

        // A copy of the table with `value` under `key`.
        internal ByHash<T> With(ulong key, T value)
        {
            int size = 2;
            while (size < (count + 1) * 2) size *= 2;
            var next = new ByHash<T>(size);
            for (int i = 0; i < values.Length; ++i)
                if (values[i] != null && keys[i] != key) next.Put(keys[i], values[i]);
            next.Put(key, value);
            return next;
        }

        void Put(ulong key, T value)
        {
            int mask = values.Length - 1;
            int i = (int)key & mask;
            while (values[i] != null) i = (i + 1) & mask;
            keys[i] = key;
            values[i] = value;
            ++count;
        }
    }

    // Where a resource's failure is told: one error line naming the resource
    // and what it was doing, then the exception with its stack. The server and
    // the other resources run on.
    internal static class Errors
    {
        static readonly object gate = new object();

        internal static void Report(Delegate handler, Exception error, string what) =>
            Report(ResourceOf(handler), error, what);

        internal static void Report(string resource, Exception error, string what)
        {
            lock (gate)
            {
                Console.Out.Write($"\u001b[31m[ERROR] \u001b[0mC# resource \u001b[33m{resource}\u001b[0m failed in {what}: " +
                                  $"{error}\n");
                Console.Out.Flush();
            }
        }

        // The resource whose code a delegate runs: the name of its assembly's
        // load context.
        internal static string ResourceOf(Delegate handler) =>
            handler == null ? "(host)" : ResourceOf(handler.Method.Module.Assembly) ?? "(host)";

        // The resource of the innermost frame of resource code that the
        // exception passed.
        internal static string ResourceOf(Exception error)
        {
            foreach (StackFrame frame in new StackTrace(error).GetFrames())
            {
                string name = ResourceOf(frame.GetMethod()?.Module.Assembly);
                if (name != null) return name;
            }
            return "(host)";
        }

        static string ResourceOf(Assembly assembly)
        {
            if (assembly == null) return null;
            var context = AssemblyLoadContext.GetLoadContext(assembly);
            return context == null || context == AssemblyLoadContext.Default ? null : context.Name;
        }
    }
}

using System.Runtime.CompilerServices;
using ServerApi;

namespace Bench;

// The managed side of the bridge benchmark: a tick handler that counts and a
// remote-event handler that adds up the values' count, as the plug-in beside
// them does (with a handler by name beside it, so each remote event also
// looks its name up), and the local events "bench-model" (values: a vehicle's
// id, n) that reads that vehicle's model n times through the API,
// "bench-local" that takes the event when it has three values, and
// "bench-allocated" (value: 0 starts counting, 1 stops) that counts the bytes
// the main thread allocated in between and takes the stop only when there
// were none.
public sealed class BenchResource : Resource
{
    static readonly ulong ModelLoop = NameHash.Of("bench-model");
    static readonly ulong Local = NameHash.Of("bench-local");
    static readonly ulong Allocated = NameHash.Of("bench-allocated");
    static long ticks, remoteEvents, namedEvents, allocatedAtStart;
    static ulong models;

    public override void OnStart()
    {
        Events.Tick += () => ++ticks;
        Events.RemoteEvent += (player, hash, args) => remoteEvents += args.Count;
        Events.OnRemote("bench-named", (player, args) => namedEvents += args.Count);
        Events.LocalEvent += e =>
        {
            if (e.Hash == Local) e.Handled = e.Args.Count == 3;
            else if (e.Hash == ModelLoop) e.Handled = ReadModels(e.Args);
            else if (e.Hash == Allocated) e.Handled = CountAllocated(e.Args.GetInt32(0));
        };
    }

    // Each on its own, so the loop is compiled for itself and not as a cold
    // branch of the handler.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static bool ReadModels(Arguments args)
    {
        Vehicle vehicle = Vehicle.FromId((ushort)args.GetInt32(0));
        int n = args.GetInt32(1);
        ulong sum = 0;
        for (int i = 0; i < n; ++i) sum += vehicle.Model;
        models += sum;
        return true;
    }

    static bool CountAllocated(int phase)
    {
        long now = GC.GetAllocatedBytesForCurrentThread();
        if (phase == 0)
        {
            allocatedAtStart = now;
            return true;
        }
        long bytes = now - allocatedAtStart;
        if (bytes != 0) Console.WriteLine($"bench: the main thread allocated {bytes} bytes during the events");
        return bytes == 0;
    }
}

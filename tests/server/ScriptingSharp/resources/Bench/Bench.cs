using ServerApi;

namespace Bench;

// The managed side of the bridge benchmark: a tick handler that counts and a
// remote-event handler that adds up the values' count, as the plug-in beside
// them does, and the local event "bench-model" (values: a vehicle's id, n)
// that reads that vehicle's model n times through the API.
public sealed class BenchResource : Resource
{
    static readonly ulong ModelLoop = NameHash.Of("bench-model");
    static long ticks, remoteEvents;
    static ulong models;

    public override void OnStart()
    {
        Events.Tick += () => ++ticks;
        Events.RemoteEvent += (player, hash, args) => remoteEvents += args.Count;
        Events.LocalEvent += e =>
        {
            if (e.Hash != ModelLoop) return;
            Vehicle vehicle = Vehicle.FromId((ushort)e.Args.GetInt32(0));
            int n = e.Args.GetInt32(1);
            ulong sum = 0;
            for (int i = 0; i < n; ++i) sum += vehicle.Model;
            models += sum;
            e.Handled = true;
        };
    }
}

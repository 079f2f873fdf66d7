using System;
using Bootstrapper;

namespace TestResource
{
    // "veh" gives the player a vehicle where he stands and tells him its
    // number; the remote event "echo" goes back to its sender with the same
    // values.
    public sealed class VehicleResource : Resource
    {
        public const uint VehicleModel = 418536135;
        static readonly ulong Echo = ServerApi.NameHash.Of("echo");

        public override void OnPlayerCommand(ushort player, string command)
        {
            if (command != "veh") return;
            var position = Natives.GetEntityPosition(player, 0);
            ushort vehicle = Natives.CreateVehicle(VehicleModel, position, 0, "CSHARP", 3, 4);
            Natives.SendChatMessage(player, $"Vehicle {vehicle} is yours");
        }

        public override void OnPlayerRemoteEvent(ushort player, ulong eventHash, ReadOnlySpan<ArgCell> args)
        {
            if (eventHash != Echo) return;
            foreach (ArgCell cell in args) Natives.Push(cell);
            Natives.TriggerClientEvent(player, eventHash);
        }
    }
}

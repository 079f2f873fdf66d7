using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Bootstrapper
{
    // The methods the server binds by name once the runtime runs. Each records
    // what it received (see Host) and hands the event to the resource. Marked
    // UnmanagedCallersOnly, they are entered without a marshalling stub (their
    // arguments are all plain values and pointers).
    public static unsafe class EventInternalClass
    {
        static void Say(string what) => Host.Say(what);

        [UnmanagedCallersOnly]
        public static void InitializeAPI(ulong count, ulong* hashes, IntPtr* functions)
        {
            // Numbers are recorded the same way whatever the machine's locale.
            System.Globalization.CultureInfo.DefaultThreadCurrentCulture = System.Globalization.CultureInfo.InvariantCulture;
            System.Globalization.CultureInfo.CurrentCulture = System.Globalization.CultureInfo.InvariantCulture;
            Natives.Initialize(count, hashes, functions);
            // A test server may ask for every connection to be refused.
            if (Environment.GetEnvironmentVariable("BOOTSTRAPPER_REFUSE") == "1") Host.ConnectionAnswer = 1;
            // The unsigned variants share the entry of their signed form.
            bool shared = count == 256 && functions[250] == functions[154] && functions[251] == functions[155] &&
                          functions[252] == functions[142] && functions[253] == functions[143] &&
                          functions[254] == functions[131] && functions[255] == functions[132];
            bool named = count > 0 && hashes[0] == ServerApi.NameHash.Of("CreateBlip");
            Say($"InitializeAPI {count} {(count > 0 ? hashes[0] : 0):x16} {(named ? "CreateBlip" : "?")} " +
                $"{(shared ? "aliases-shared" : "aliases-apart")}");
            Host.LoadResource();
        }
        [UnmanagedCallersOnly]
        public static void OnEntityCreated(byte kind, ushort id) => Say($"OnEntityCreated {kind} {id}");
        [UnmanagedCallersOnly]
        public static void OnEntityDestroyed(byte kind, ushort id) => Say($"OnEntityDestroyed {kind} {id}");
        [UnmanagedCallersOnly]
        public static void OnEntityModelChange(byte kind, ushort id, uint oldModel) => Say($"OnEntityModelChange {kind} {id} {oldModel}");
        [UnmanagedCallersOnly]
        public static int OnIncomingConnection(IntPtr address, int addressLength, IntPtr serial, int serialLength,
            IntPtr socialName, int socialNameLength, ulong socialId, byte platform)
        {
            Say($"OnIncomingConnection {Host.Text(address, addressLength)} {Host.Text(serial, serialLength)} " +
                $"{Host.Text(socialName, socialNameLength)} {socialId} {platform} -> {Host.ConnectionAnswer}");
            return Host.ConnectionAnswer;
        }
        [UnmanagedCallersOnly]
        public static void OnPlayerJoin(ushort player) => Say($"OnPlayerJoin {player}");
        [UnmanagedCallersOnly]
        public static void OnPlayerReady(ushort player)
        {
            Say($"OnPlayerReady {player}");
            Host.Resource?.OnPlayerReady(player);
        }
        [UnmanagedCallersOnly]
        public static void OnPlayerQuit(ushort player, byte exitType, IntPtr reason) =>
            Say($"OnPlayerQuit {player} {exitType} {(reason == IntPtr.Zero ? "null" : "'" + Marshal.PtrToStringUTF8(reason) + "'")}");
        [UnmanagedCallersOnly]
        public static void OnPlayerCommand(ushort player, char* text, int length)
        {
            string command = new string(text, 0, length);
            Say($"OnPlayerCommand {player} {length} {command}");
            Host.Resource?.OnPlayerCommand(player, command);
        }
        [UnmanagedCallersOnly]
        public static void OnPlayerChat(ushort player, char* text, int length) => Say($"OnPlayerChat {player} {length} {new string(text, 0, length)}");
        [UnmanagedCallersOnly]
        public static void OnPlayerStartEnterVehicle(ushort player, ushort vehicle, byte seat) => Say($"OnPlayerStartEnterVehicle {player} {vehicle} {seat}");
        [UnmanagedCallersOnly]
        public static void OnPlayerEnterVehicle(ushort player, ushort vehicle, byte seat) => Say($"OnPlayerEnterVehicle {player} {vehicle} {seat}");
        [UnmanagedCallersOnly]
        public static void OnPlayerStartExitVehicle(ushort player, ushort vehicle) => Say($"OnPlayerStartExitVehicle {player} {vehicle}");
        [UnmanagedCallersOnly]
        public static void OnPlayerExitVehicle(ushort player, ushort vehicle) => Say($"OnPlayerExitVehicle {player} {vehicle}");
        [UnmanagedCallersOnly]
        public static void OnPlayerDeath(ushort player, uint reason, ushort killer) => Say($"OnPlayerDeath {player} {reason} {killer}");
        [UnmanagedCallersOnly]
        public static void OnPlayerSpawn(ushort player) => Say($"OnPlayerSpawn {player}");
        [UnmanagedCallersOnly]
        public static void OnPlayerDamage(ushort player, float healthLoss, float armourLoss) => Say($"OnPlayerDamage {player} {healthLoss} {armourLoss}");
        [UnmanagedCallersOnly]
        public static void OnPlayerWeaponChange(ushort player, uint oldWeapon, uint newWeapon) => Say($"OnPlayerWeaponChange {player} {oldWeapon} {newWeapon}");
        [UnmanagedCallersOnly]
        public static void OnPlayerRemoteEvent(ushort player, ulong eventHash, uint count, ArgCell* cells)
        {
            if (Host.Record) Say($"OnPlayerRemoteEvent {player} {eventHash} {count} {Host.Describe(count, cells)}");
            Host.Resource?.OnPlayerRemoteEvent(player, eventHash, new ReadOnlySpan<ArgCell>(cells, (int)count));
        }
        [UnmanagedCallersOnly]
        public static byte OnLocalEvent(ulong eventHash, ulong count, ArgCell* cells)
        {
            Say($"OnLocalEvent {eventHash} {count} {Host.Describe(count, cells)} -> {Host.LocalEventAnswer}");
            return Host.LocalEventAnswer;
        }
        [UnmanagedCallersOnly]
        public static void OnVehicleDeath(ushort vehicle, uint reason, ushort killer) => Say($"OnVehicleDeath {vehicle} {reason} {killer}");
        [UnmanagedCallersOnly]
        public static void OnVehicleSirenToggle(ushort vehicle, byte on) => Say($"OnVehicleSirenToggle {vehicle} {on}");
        [UnmanagedCallersOnly]
        public static void OnVehicleHornToggle(ushort vehicle, byte on) => Say($"OnVehicleHornToggle {vehicle} {on}");
        [UnmanagedCallersOnly]
        public static void OnTrailerAttached(ushort vehicle, ushort trailer) => Say($"OnTrailerAttached {vehicle} {trailer}");
        [UnmanagedCallersOnly]
        public static void OnVehicleDamage(ushort vehicle, float bodyLoss, float engineLoss) => Say($"OnVehicleDamage {vehicle} {bodyLoss} {engineLoss}");
        [UnmanagedCallersOnly]
        public static void OnPlayerEnterColshape(ushort player, ushort colshape) => Say($"OnPlayerEnterColshape {player} {colshape}");
        [UnmanagedCallersOnly]
        public static void OnPlayerExitColshape(ushort player, ushort colshape) => Say($"OnPlayerExitColshape {player} {colshape}");
        [UnmanagedCallersOnly]
        public static void OnPlayerEnterCheckpoint(ushort player, ushort checkpoint) => Say($"OnPlayerEnterCheckpoint {player} {checkpoint}");
        [UnmanagedCallersOnly]
        public static void OnPlayerExitCheckpoint(ushort player, ushort checkpoint) => Say($"OnPlayerExitCheckpoint {player} {checkpoint}");
        [UnmanagedCallersOnly]
        public static void OnReceiveRpc(ushort player, ulong nameHash, int callId, uint count, ArgCell* cells) =>
            Say($"OnReceiveRpc {player} {nameHash} {callId} {count} {Host.Describe(count, cells)}");
        [UnmanagedCallersOnly]
        public static void OnResolveRpc(ushort player, ulong value, int callId, uint count, ArgCell* cells) =>
            Say($"OnResolveRpc {player} {value} {callId} {count} {Host.Describe(count, cells)}");
        [UnmanagedCallersOnly]
        public static void OnRejectRpc(ushort player, ulong value, int callId, byte reason) => Say($"OnRejectRpc {player} {value} {callId} {reason}");
        [UnmanagedCallersOnly]
        public static void OnThreadingException() => Say($"OnThreadingException thread {Environment.CurrentManagedThreadId}");
        [UnmanagedCallersOnly]
        public static void Tick() => Host.Tick();
        [UnmanagedCallersOnly]
        public static void Unload() => Say("Unload");
    }
}

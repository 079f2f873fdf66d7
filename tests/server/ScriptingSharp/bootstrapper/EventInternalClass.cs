using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Bootstrapper
{
    // The methods the server binds by name once the runtime runs. Each records
    // what it received (see Host) and hands the event to the resource.
    public static unsafe class EventInternalClass
    {
        static void Say(string what) => Host.Say(what);

        public static void InitializeAPI(ulong count, ulong* hashes, IntPtr* functions)
        {
            // Numbers are recorded the same way whatever the machine's locale.
            System.Globalization.CultureInfo.DefaultThreadCurrentCulture = System.Globalization.CultureInfo.InvariantCulture;
            System.Globalization.CultureInfo.CurrentCulture = System.Globalization.CultureInfo.InvariantCulture;
            Natives.Initialize(count, hashes, functions);
            // The unsigned variants share the entry of their signed form.
            bool shared = count == 256 && functions[250] == functions[154] && functions[251] == functions[155] &&
                          functions[252] == functions[142] && functions[253] == functions[143] &&
                          functions[254] == functions[131] && functions[255] == functions[132];
            bool named = count > 0 && hashes[0] == XxHash64.Hash("CreateBlip");
            Say($"InitializeAPI {count} {(count > 0 ? hashes[0] : 0):x16} {(named ? "CreateBlip" : "?")} " +
                $"{(shared ? "aliases-shared" : "aliases-apart")}");
            Host.LoadResource();
        }
        public static void OnEntityCreated(byte kind, ushort id) => Say($"OnEntityCreated {kind} {id}");
        public static void OnEntityDestroyed(byte kind, ushort id) => Say($"OnEntityDestroyed {kind} {id}");
        public static void OnEntityModelChange(byte kind, ushort id, uint oldModel) => Say($"OnEntityModelChange {kind} {id} {oldModel}");
        public static int OnIncomingConnection(IntPtr address, int addressLength, IntPtr serial, int serialLength,
            IntPtr socialName, int socialNameLength, ulong socialId, byte platform)
        {
            Say($"OnIncomingConnection {Host.Text(address, addressLength)} {Host.Text(serial, serialLength)} " +
                $"{Host.Text(socialName, socialNameLength)} {socialId} {platform} -> {Host.ConnectionAnswer}");
            return Host.ConnectionAnswer;
        }
        public static void OnPlayerJoin(ushort player) => Say($"OnPlayerJoin {player}");
        public static void OnPlayerReady(ushort player)
        {
            Say($"OnPlayerReady {player}");
            Host.Resource?.OnPlayerReady(player);
        }
        public static void OnPlayerQuit(ushort player, byte exitType, IntPtr reason) =>
            Say($"OnPlayerQuit {player} {exitType} {(reason == IntPtr.Zero ? "null" : "'" + Marshal.PtrToStringUTF8(reason) + "'")}");
        public static void OnPlayerCommand(ushort player, char* text, int length)
        {
            string command = new string(text, 0, length);
            Say($"OnPlayerCommand {player} {length} {command}");
            Host.Resource?.OnPlayerCommand(player, command);
        }
        public static void OnPlayerChat(ushort player, char* text, int length) => Say($"OnPlayerChat {player} {length} {new string(text, 0, length)}");
        public static void OnPlayerStartEnterVehicle(ushort player, ushort vehicle, byte seat) => Say($"OnPlayerStartEnterVehicle {player} {vehicle} {seat}");
        public static void OnPlayerEnterVehicle(ushort player, ushort vehicle, byte seat) => Say($"OnPlayerEnterVehicle {player} {vehicle} {seat}");
        public static void OnPlayerStartExitVehicle(ushort player, ushort vehicle) => Say($"OnPlayerStartExitVehicle {player} {vehicle}");
        public static void OnPlayerExitVehicle(ushort player, ushort vehicle) => Say($"OnPlayerExitVehicle {player} {vehicle}");
        public static void OnPlayerDeath(ushort player, uint reason, ushort killer) => Say($"OnPlayerDeath {player} {reason} {killer}");
        public static void OnPlayerSpawn(ushort player) => Say($"OnPlayerSpawn {player}");
        public static void OnPlayerDamage(ushort player, float healthLoss, float armourLoss) => Say($"OnPlayerDamage {player} {healthLoss} {armourLoss}");
        public static void OnPlayerWeaponChange(ushort player, uint oldWeapon, uint newWeapon) => Say($"OnPlayerWeaponChange {player} {oldWeapon} {newWeapon}");
        public static void OnPlayerRemoteEvent(ushort player, ulong eventHash, uint count, ArgCell* cells)
        {
            if (Host.Record) Say($"OnPlayerRemoteEvent {player} {eventHash} {count} {Host.Describe(count, cells)}");
            Host.Resource?.OnPlayerRemoteEvent(player, eventHash, new ReadOnlySpan<ArgCell>(cells, (int)count));
        }
        public static byte OnLocalEvent(ulong eventHash, ulong count, ArgCell* cells)
        {
            Say($"OnLocalEvent {eventHash} {count} {Host.Describe(count, cells)} -> {Host.LocalEventAnswer}");
            return Host.LocalEventAnswer;
        }
        public static void OnVehicleDeath(ushort vehicle, uint reason, ushort killer) => Say($"OnVehicleDeath {vehicle} {reason} {killer}");
        public static void OnVehicleSirenToggle(ushort vehicle, byte on) => Say($"OnVehicleSirenToggle {vehicle} {on}");
        public static void OnVehicleHornToggle(ushort vehicle, byte on) => Say($"OnVehicleHornToggle {vehicle} {on}");
        public static void OnTrailerAttached(ushort vehicle, ushort trailer) => Say($"OnTrailerAttached {vehicle} {trailer}");
        public static void OnVehicleDamage(ushort vehicle, float bodyLoss, float engineLoss) => Say($"OnVehicleDamage {vehicle} {bodyLoss} {engineLoss}");
        public static void OnPlayerEnterColshape(ushort player, ushort colshape) => Say($"OnPlayerEnterColshape {player} {colshape}");
        public static void OnPlayerExitColshape(ushort player, ushort colshape) => Say($"OnPlayerExitColshape {player} {colshape}");
        public static void OnPlayerEnterCheckpoint(ushort player, ushort checkpoint) => Say($"OnPlayerEnterCheckpoint {player} {checkpoint}");
        public static void OnPlayerExitCheckpoint(ushort player, ushort checkpoint) => Say($"OnPlayerExitCheckpoint {player} {checkpoint}");
        public static void OnReceiveRpc(ushort player, ulong nameHash, int callId, uint count, ArgCell* cells) =>
            Say($"OnReceiveRpc {player} {nameHash} {callId} {count} {Host.Describe(count, cells)}");
        public static void OnResolveRpc(ushort player, ulong value, int callId, uint count, ArgCell* cells) =>
            Say($"OnResolveRpc {player} {value} {callId} {count} {Host.Describe(count, cells)}");
        public static void OnRejectRpc(ushort player, ulong value, int callId, byte reason) => Say($"OnRejectRpc {player} {value} {callId} {reason}");
        public static void OnThreadingException() => Say($"OnThreadingException thread {Environment.CurrentManagedThreadId}");
        public static void Tick() => Host.Tick();
        public static void Unload() => Say("Unload");
    }
}

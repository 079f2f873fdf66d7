using System;
using System.Runtime.InteropServices;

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

    // The methods the server binds by name once the runtime runs; each says
    // that it was called, so tests can follow the calls on the console.
    public static unsafe class EventInternalClass
    {
        static void Say(string what) => Console.WriteLine("Bootstrapper: " + what);

        public static void InitializeAPI(ulong count, ulong* hashes, IntPtr* functions) => Say($"InitializeAPI {count}");
        public static void OnEntityCreated(byte kind, ushort id) => Say($"OnEntityCreated {kind} {id}");
        public static void OnEntityDestroyed(byte kind, ushort id) => Say($"OnEntityDestroyed {kind} {id}");
        public static void OnEntityModelChange(byte kind, ushort id, uint oldModel) => Say($"OnEntityModelChange {kind} {id} {oldModel}");
        public static int OnIncomingConnection(IntPtr address, int addressLength, IntPtr serial, int serialLength,
            IntPtr socialName, int socialNameLength, ulong socialId, byte platform)
        {
            Say($"OnIncomingConnection {Marshal.PtrToStringUTF8(address, addressLength)} {socialId} {platform}");
            return 0;
        }
        public static void OnPlayerJoin(ushort player) => Say($"OnPlayerJoin {player}");
        public static void OnPlayerReady(ushort player) => Say($"OnPlayerReady {player}");
        public static void OnPlayerQuit(ushort player, byte exitType, IntPtr reason) =>
            Say($"OnPlayerQuit {player} {exitType} {(reason == IntPtr.Zero ? "" : Marshal.PtrToStringUTF8(reason))}");
        public static void OnPlayerCommand(ushort player, char* text, int length) => Say($"OnPlayerCommand {player} {new string(text, 0, length)}");
        public static void OnPlayerChat(ushort player, char* text, int length) => Say($"OnPlayerChat {player} {new string(text, 0, length)}");
        public static void OnPlayerStartEnterVehicle(ushort player, ushort vehicle, byte seat) => Say($"OnPlayerStartEnterVehicle {player} {vehicle} {seat}");
        public static void OnPlayerEnterVehicle(ushort player, ushort vehicle, byte seat) => Say($"OnPlayerEnterVehicle {player} {vehicle} {seat}");
        public static void OnPlayerStartExitVehicle(ushort player, ushort vehicle) => Say($"OnPlayerStartExitVehicle {player} {vehicle}");
        public static void OnPlayerExitVehicle(ushort player, ushort vehicle) => Say($"OnPlayerExitVehicle {player} {vehicle}");
        public static void OnPlayerDeath(ushort player, uint reason, ushort killer) => Say($"OnPlayerDeath {player} {reason} {killer}");
        public static void OnPlayerSpawn(ushort player) => Say($"OnPlayerSpawn {player}");
        public static void OnPlayerDamage(ushort player, float healthLoss, float armourLoss) => Say($"OnPlayerDamage {player} {healthLoss} {armourLoss}");
        public static void OnPlayerWeaponChange(ushort player, uint oldWeapon, uint newWeapon) => Say($"OnPlayerWeaponChange {player} {oldWeapon} {newWeapon}");
        public static void OnPlayerRemoteEvent(ushort player, ulong eventHash, uint count, ArgCell* cells) => Say($"OnPlayerRemoteEvent {player} {eventHash} {count}");
        public static byte OnLocalEvent(ulong eventHash, ulong count, ArgCell* cells)
        {
            Say($"OnLocalEvent {eventHash} {count}");
            return 1;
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
        public static void OnReceiveRpc(ushort player, ulong nameHash, uint callId, uint count, ArgCell* cells) => Say($"OnReceiveRpc {player} {nameHash} {callId} {count}");
        public static void OnResolveRpc(ushort player, ulong value, uint callId, uint count, ArgCell* cells) => Say($"OnResolveRpc {player} {value} {callId} {count}");
        public static void OnRejectRpc(ushort player, ulong value, uint callId, byte reason) => Say($"OnRejectRpc {player} {value} {callId} {reason}");
        public static void OnThreadingException() => Say("OnThreadingException");
        public static void Tick() => Say("Tick");
        public static void Unload() => Say("Unload");
    }
}

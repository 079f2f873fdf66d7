using System;
using System.Runtime.InteropServices;
using ServerApi;
using ServerApi.Interop;

namespace Bootstrapper
{
    // The methods the server binds by name. Each turns the plain values it gets
    // into the API's event; nothing may escape back into the server, so each
    // body is guarded as a whole besides the per-handler guard of the events.
    public static unsafe class EventInternalClass
    {
        static void Failed(Exception e, string what) => Errors.Report("(host)", e, what);

        [UnmanagedCallersOnly]
        public static void InitializeAPI(ulong count, ulong* hashes, nint* functions)
        {
            try
            {
                Hosting.Initialize(count, hashes, functions);
                ResourceLoader.StartAll();
            }
            catch (Exception e) { Failed(e, "InitializeAPI"); }
        }

        [UnmanagedCallersOnly]
        public static void OnEntityCreated(byte kind, ushort id)
        {
            try { Events.RaiseEntityCreated(kind, id); } catch (Exception e) { Failed(e, "EntityCreated"); }
        }

        [UnmanagedCallersOnly]
        public static void OnEntityDestroyed(byte kind, ushort id)
        {
            try { Events.RaiseEntityDestroyed(kind, id); } catch (Exception e) { Failed(e, "EntityDestroyed"); }
        }

        [UnmanagedCallersOnly]
        public static void OnEntityModelChange(byte kind, ushort id, uint oldModel)
        {
            try { Events.RaiseEntityModelChanged(kind, id, oldModel); } catch (Exception e) { Failed(e, "EntityModelChanged"); }
        }

        [UnmanagedCallersOnly]
        public static int OnIncomingConnection(byte* address, int addressLength, byte* serial, int serialLength,
                                               byte* name, int nameLength, ulong socialId, byte platform)
        {
            try
            {
                return Events.RaiseIncomingConnection(address, addressLength, serial, serialLength, name, nameLength,
                                                      socialId, platform);
            }
            catch (Exception e)
            {
                Failed(e, "IncomingConnection");
                return 0;
            }
        }

        // Bound but never called: PlayerReady follows the join.
        [UnmanagedCallersOnly]
        public static void OnPlayerJoin(ushort player) { }

        [UnmanagedCallersOnly]
        public static void OnPlayerReady(ushort player)
        {
            try { Events.RaisePlayerReady(player); } catch (Exception e) { Failed(e, "PlayerReady"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerQuit(ushort player, byte exitType, byte* reason)
        {
            try { Events.RaisePlayerQuit(player, exitType, reason); } catch (Exception e) { Failed(e, "PlayerQuit"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerCommand(ushort player, char* text, int length)
        {
            try { Events.RaisePlayerCommand(player, text, length); } catch (Exception e) { Failed(e, "PlayerCommand"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerChat(ushort player, char* text, int length)
        {
            try { Events.RaisePlayerChat(player, text, length); } catch (Exception e) { Failed(e, "PlayerChat"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerStartEnterVehicle(ushort player, ushort vehicle, byte seat)
        {
            try { Events.RaisePlayerStartEnterVehicle(player, vehicle, seat); } catch (Exception e) { Failed(e, "PlayerStartEnterVehicle"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerEnterVehicle(ushort player, ushort vehicle, byte seat)
        {
            try { Events.RaisePlayerEnterVehicle(player, vehicle, seat); } catch (Exception e) { Failed(e, "PlayerEnterVehicle"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerStartExitVehicle(ushort player, ushort vehicle)
        {
            try { Events.RaisePlayerStartExitVehicle(player, vehicle); } catch (Exception e) { Failed(e, "PlayerStartExitVehicle"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerExitVehicle(ushort player, ushort vehicle)
        {
            try { Events.RaisePlayerExitVehicle(player, vehicle); } catch (Exception e) { Failed(e, "PlayerExitVehicle"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerDeath(ushort player, uint reason, ushort killer)
        {
            try { Events.RaisePlayerDeath(player, reason, killer); } catch (Exception e) { Failed(e, "PlayerDeath"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerSpawn(ushort player)
        {
            try { Events.RaisePlayerSpawn(player); } catch (Exception e) { Failed(e, "PlayerSpawn"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerDamage(ushort player, float healthLoss, float armourLoss)
        {
            try { Events.RaisePlayerDamage(player, healthLoss, armourLoss); } catch (Exception e) { Failed(e, "PlayerDamage"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerWeaponChange(ushort player, uint oldWeapon, uint newWeapon)
        {
            try { Events.RaisePlayerWeaponChange(player, oldWeapon, newWeapon); } catch (Exception e) { Failed(e, "PlayerWeaponChange"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerRemoteEvent(ushort player, ulong eventHash, uint count, void* cells)
        {
            try { Events.RaiseRemoteEvent(player, eventHash, count, (Cell*)cells); } catch (Exception e) { Failed(e, "RemoteEvent"); }
        }

        [UnmanagedCallersOnly]
        public static byte OnLocalEvent(ulong eventHash, ulong count, void* cells)
        {
            try { return Events.RaiseLocalEvent(eventHash, count, (Cell*)cells); }
            catch (Exception e)
            {
                Failed(e, "LocalEvent");
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static void OnVehicleDeath(ushort vehicle, uint reason, ushort killer)
        {
            try { Events.RaiseVehicleDeath(vehicle, reason, killer); } catch (Exception e) { Failed(e, "VehicleDeath"); }
        }

        [UnmanagedCallersOnly]
        public static void OnVehicleSirenToggle(ushort vehicle, byte on)
        {
            try { Events.RaiseVehicleSirenToggle(vehicle, on); } catch (Exception e) { Failed(e, "VehicleSirenToggle"); }
        }

        [UnmanagedCallersOnly]
        public static void OnVehicleHornToggle(ushort vehicle, byte on)
        {
            try { Events.RaiseVehicleHornToggle(vehicle, on); } catch (Exception e) { Failed(e, "VehicleHornToggle"); }
        }

        [UnmanagedCallersOnly]
        public static void OnTrailerAttached(ushort vehicle, ushort trailer)
        {
            try { Events.RaiseTrailerAttached(vehicle, trailer); } catch (Exception e) { Failed(e, "TrailerAttached"); }
        }

        [UnmanagedCallersOnly]
        public static void OnVehicleDamage(ushort vehicle, float bodyLoss, float engineLoss)
        {
            try { Events.RaiseVehicleDamage(vehicle, bodyLoss, engineLoss); } catch (Exception e) { Failed(e, "VehicleDamage"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerEnterColshape(ushort player, ushort colshape)
        {
            try { Events.RaisePlayerEnterColshape(player, colshape); } catch (Exception e) { Failed(e, "PlayerEnterColshape"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerExitColshape(ushort player, ushort colshape)
        {
            try { Events.RaisePlayerExitColshape(player, colshape); } catch (Exception e) { Failed(e, "PlayerExitColshape"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerEnterCheckpoint(ushort player, ushort checkpoint)
        {
            try { Events.RaisePlayerEnterCheckpoint(player, checkpoint); } catch (Exception e) { Failed(e, "PlayerEnterCheckpoint"); }
        }

        [UnmanagedCallersOnly]
        public static void OnPlayerExitCheckpoint(ushort player, ushort checkpoint)
        {
            try { Events.RaisePlayerExitCheckpoint(player, checkpoint); } catch (Exception e) { Failed(e, "PlayerExitCheckpoint"); }
        }

        [UnmanagedCallersOnly]
        public static void OnReceiveRpc(ushort player, ulong nameHash, uint callId, uint count, void* cells)
        {
            try { Events.RaiseProcedureCalled(player, nameHash, callId, count, (Cell*)cells); } catch (Exception e) { Failed(e, "ProcedureCalled"); }
        }

        [UnmanagedCallersOnly]
        public static void OnResolveRpc(ushort player, ulong value, uint callId, uint count, void* cells)
        {
            try { Events.RaiseProcedureResolved(player, value, callId, count, (Cell*)cells); } catch (Exception e) { Failed(e, "ProcedureResolved"); }
        }

        [UnmanagedCallersOnly]
        public static void OnRejectRpc(ushort player, ulong value, uint callId, byte reason)
        {
            try { Events.RaiseProcedureRejected(player, value, callId, reason); } catch (Exception e) { Failed(e, "ProcedureRejected"); }
        }

        // The server has printed its "[Threading Debugging]" line; the managed
        // stack says which code made the call.
        [UnmanagedCallersOnly]
        public static void OnThreadingException()
        {
            try { Console.Out.Write("[Threading Debugging] managed caller:\n" + Environment.StackTrace + "\n"); }
            catch (Exception) { }
        }

        [UnmanagedCallersOnly]
        public static void Tick()
        {
            try { Events.RaiseTick(); } catch (Exception e) { Failed(e, "Tick"); }
        }

        [UnmanagedCallersOnly]
        public static void Unload()
        {
            try { Hosting.Stop(); } catch (Exception e) { Failed(e, "Unload"); }
        }
    }
}

using System;
using System.Collections.Generic;
using System.Threading;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>A connection asking to join; any handler may refuse it.</summary>
    public sealed class ConnectionRequest
    {
        public string Address { get; internal set; }
        public string Serial { get; internal set; }
        public string SocialClubName { get; internal set; }
        public ulong SocialClubId { get; internal set; }
        public byte Platform { get; internal set; }
        /// <summary>Set to refuse the connection.</summary>
        public bool Refuse { get; set; }
    }

    /// <summary>A server-side event raised by name; set <see cref="Handled"/> to take it.
    /// It is lent for the handlers' call with its values (see <see cref="Arguments"/>):
    /// reading its <see cref="Args"/> or <see cref="Handled"/> after the handler returned
    /// throws <see cref="InvalidOperationException"/>.</summary>
    public readonly struct LocalEvent
    {
        internal LocalEvent(ulong hash, Arguments args)
        {
            Hash = hash;
            Args = args;
        }

        public ulong Hash { get; }
        public Arguments Args { get; }

        /// <summary>Whether a handler took the event; set it to take it (later
        /// handlers still run and see it taken).</summary>
        public bool Handled
        {
            get => Args.Held()?.Handled ?? false;
            set
            {
                if (Args.Held() is Loan loan) loan.Handled = value;
            }
        }
    }

    /// <summary>Every server event, as typed C# events. Handlers run on the main
    /// thread after every native plug-in had the event. A handler that throws is
    /// reported with its resource's name and the others still run. The player's
    /// join is not an event of its own: <see cref="PlayerReady"/> follows it.</summary>
    public static unsafe class Events
    {
        static readonly Handlers<Action<Entity>> entityCreated = new(), entityDestroyed = new();
        static readonly Handlers<Action<Entity, uint>> entityModelChanged = new();
        static readonly Handlers<Action<ConnectionRequest>> incomingConnection = new();
        static readonly Handlers<Action<Player>> playerReady = new(), playerSpawn = new();
        static readonly Handlers<Action<Player, QuitKind, string>> playerQuit = new();
        static readonly Handlers<Action<Player, string>> playerCommand = new(), playerChat = new();
        static readonly Handlers<Action<Player, Vehicle, byte>> playerStartEnterVehicle = new(), playerEnterVehicle = new();
        static readonly Handlers<Action<Player, Vehicle>> playerStartExitVehicle = new(), playerExitVehicle = new();
        static readonly Handlers<Action<Player, uint, Player>> playerDeath = new();
        static readonly Handlers<Action<Player, float, float>> playerDamage = new();
        static readonly Handlers<Action<Player, uint, uint>> playerWeaponChange = new();
        static readonly Handlers<Action<Player, ulong, Arguments>> remoteEvent = new();
        static readonly Handlers<Action<LocalEvent>> localEvent = new();
        static readonly Handlers<Action<Vehicle, uint, Player>> vehicleDeath = new();
        static readonly Handlers<Action<Vehicle, bool>> vehicleSirenToggle = new(), vehicleHornToggle = new();
        static readonly Handlers<Action<Vehicle, Vehicle>> trailerAttached = new();
        static readonly Handlers<Action<Vehicle, float, float>> vehicleDamage = new();
        static readonly Handlers<Action<Player, Colshape>> playerEnterColshape = new(), playerExitColshape = new();
        static readonly Handlers<Action<Player, Checkpoint>> playerEnterCheckpoint = new(), playerExitCheckpoint = new();
        static readonly Handlers<Action<Player, ulong, uint, Arguments>> procedureCalled = new(), procedureResolved = new();
        static readonly Handlers<Action<Player, ulong, uint, byte>> procedureRejected = new();
        static readonly Handlers<Action> tick = new(), serverShutdown = new();

        static readonly object namedGate = new object();
        static ByHash<Handlers<Action<Player, Arguments>>> remoteByName = ByHash<Handlers<Action<Player, Arguments>>>.Empty;
        static Dictionary<string, Handlers<Action<Player, string[]>>> commands = new(StringComparer.Ordinal);

        public static event Action<Entity> EntityCreated { add => entityCreated.Add(value); remove => entityCreated.Remove(value); }
        public static event Action<Entity> EntityDestroyed { add => entityDestroyed.Add(value); remove => entityDestroyed.Remove(value); }
        /// <summary>The entity and its old model.</summary>
        public static event Action<Entity, uint> EntityModelChanged { add => entityModelChanged.Add(value); remove => entityModelChanged.Remove(value); }
        public static event Action<ConnectionRequest> IncomingConnection { add => incomingConnection.Add(value); remove => incomingConnection.Remove(value); }
        public static event Action<Player> PlayerReady { add => playerReady.Add(value); remove => playerReady.Remove(value); }
        /// <summary>The player, how he left, and the kick reason (null when there is none).</summary>
        public static event Action<Player, QuitKind, string> PlayerQuit { add => playerQuit.Add(value); remove => playerQuit.Remove(value); }
        /// <summary>The player and his command without the slash ("veh red").</summary>
        public static event Action<Player, string> PlayerCommand { add => playerCommand.Add(value); remove => playerCommand.Remove(value); }
        public static event Action<Player, string> PlayerChat { add => playerChat.Add(value); remove => playerChat.Remove(value); }
        public static event Action<Player, Vehicle, byte> PlayerStartEnterVehicle { add => playerStartEnterVehicle.Add(value); remove => playerStartEnterVehicle.Remove(value); }
        public static event Action<Player, Vehicle, byte> PlayerEnterVehicle { add => playerEnterVehicle.Add(value); remove => playerEnterVehicle.Remove(value); }
        public static event Action<Player, Vehicle> PlayerStartExitVehicle { add => playerStartExitVehicle.Add(value); remove => playerStartExitVehicle.Remove(value); }
        public static event Action<Player, Vehicle> PlayerExitVehicle { add => playerExitVehicle.Add(value); remove => playerExitVehicle.Remove(value); }
        /// <summary>The player, the death reason, and the killer (null when there is none).</summary>
        public static event Action<Player, uint, Player> PlayerDeath { add => playerDeath.Add(value); remove => playerDeath.Remove(value); }
        public static event Action<Player> PlayerSpawn { add => playerSpawn.Add(value); remove => playerSpawn.Remove(value); }
        /// <summary>The player, the health and the armour he lost.</summary>
        public static event Action<Player, float, float> PlayerDamage { add => playerDamage.Add(value); remove => playerDamage.Remove(value); }
        /// <summary>The player, his old and his new weapon.</summary>
        public static event Action<Player, uint, uint> PlayerWeaponChange { add => playerWeaponChange.Add(value); remove => playerWeaponChange.Remove(value); }
        /// <summary>Every event a client raised on the server: the player, the
        /// event's name hash (<see cref="NameHash"/>) and its values.
        /// <see cref="OnRemote"/> takes one event by name.</summary>
        public static event Action<Player, ulong, Arguments> RemoteEvent { add => remoteEvent.Add(value); remove => remoteEvent.Remove(value); }
        public static event Action<LocalEvent> LocalEvent { add => localEvent.Add(value); remove => localEvent.Remove(value); }
        /// <summary>The vehicle, the reason, and the killer (null when there is none).</summary>
        public static event Action<Vehicle, uint, Player> VehicleDeath { add => vehicleDeath.Add(value); remove => vehicleDeath.Remove(value); }
        public static event Action<Vehicle, bool> VehicleSirenToggle { add => vehicleSirenToggle.Add(value); remove => vehicleSirenToggle.Remove(value); }
        public static event Action<Vehicle, bool> VehicleHornToggle { add => vehicleHornToggle.Add(value); remove => vehicleHornToggle.Remove(value); }
        /// <summary>The vehicle and its new trailer (null when one was detached).</summary>
        public static event Action<Vehicle, Vehicle> TrailerAttached { add => trailerAttached.Add(value); remove => trailerAttached.Remove(value); }
        /// <summary>The vehicle, the body and the engine health it lost.</summary>
        public static event Action<Vehicle, float, float> VehicleDamage { add => vehicleDamage.Add(value); remove => vehicleDamage.Remove(value); }
        public static event Action<Player, Colshape> PlayerEnterColshape { add => playerEnterColshape.Add(value); remove => playerEnterColshape.Remove(value); }
        public static event Action<Player, Colshape> PlayerExitColshape { add => playerExitColshape.Add(value); remove => playerExitColshape.Remove(value); }
        public static event Action<Player, Checkpoint> PlayerEnterCheckpoint { add => playerEnterCheckpoint.Add(value); remove => playerEnterCheckpoint.Remove(value); }
        public static event Action<Player, Checkpoint> PlayerExitCheckpoint { add => playerExitCheckpoint.Add(value); remove => playerExitCheckpoint.Remove(value); }
        /// <summary>A client called a server procedure: the player, the procedure's
        /// name hash, the call's number (answer with <see cref="Player.Reply"/> or
        /// <see cref="Player.Reject"/>) and the values.</summary>
        public static event Action<Player, ulong, uint, Arguments> ProcedureCalled { add => procedureCalled.Add(value); remove => procedureCalled.Remove(value); }
        /// <summary>A client answered <see cref="Player.CallProcedure"/>: the player, the
        /// value the call gave, the call's number and the answer.</summary>
        public static event Action<Player, ulong, uint, Arguments> ProcedureResolved { add => procedureResolved.Add(value); remove => procedureResolved.Remove(value); }
        public static event Action<Player, ulong, uint, byte> ProcedureRejected { add => procedureRejected.Add(value); remove => procedureRejected.Remove(value); }
        /// <summary>Every server tick, on the main thread.</summary>
        public static event Action Tick { add => tick.Add(value); remove => tick.Remove(value); }
        public static event Action ServerShutdown { add => serverShutdown.Add(value); remove => serverShutdown.Remove(value); }

        /// <summary>Handles the client event <paramref name="name"/>.</summary>
        public static void OnRemote(string name, Action<Player, Arguments> handler)
        {
            ulong hash = NameHash.Of(name);
            lock (namedGate)
            {
                var list = remoteByName.Find(hash);
                if (list == null) Volatile.Write(ref remoteByName, remoteByName.With(hash, list = new()));
                list.Add(handler);
            }
        }

        /// <summary>Handles the command <paramref name="name"/> ("/veh red" calls the
        /// handler of "veh" with the words after it).</summary>
        public static void OnCommand(string name, Action<Player, string[]> handler)
        {
            lock (namedGate)
            {
                var next = new Dictionary<string, Handlers<Action<Player, string[]>>>(commands, StringComparer.Ordinal);
                if (!next.TryGetValue(name, out var list)) next[name] = list = new();
                list.Add(handler);
                commands = next;
            }
        }

        // --- raised by the host, from the values the server hands over ---

        internal static void RaiseEntityCreated(byte kind, ushort id)
        {
            var hs = entityCreated.Items;
            if (hs.Length == 0) return;
            Entity e = Entity.From(kind, id);
            foreach (var h in hs) { try { h(e); } catch (Exception x) { Errors.Report(h, x, "EntityCreated"); } }
        }

        internal static void RaiseEntityDestroyed(byte kind, ushort id)
        {
            var hs = entityDestroyed.Items;
            if (hs.Length != 0)
            {
                Entity e = Entity.From(kind, id);
                foreach (var h in hs) { try { h(e); } catch (Exception x) { Errors.Report(h, x, "EntityDestroyed"); } }
            }
            Entity.Forget(kind, id);
        }

        internal static void RaiseEntityModelChanged(byte kind, ushort id, uint oldModel)
        {
            var hs = entityModelChanged.Items;
            if (hs.Length == 0) return;
            Entity e = Entity.From(kind, id);
            foreach (var h in hs) { try { h(e, oldModel); } catch (Exception x) { Errors.Report(h, x, "EntityModelChanged"); } }
        }

        // 0 accepts; a handler that throws refuses nothing.
        internal static int RaiseIncomingConnection(byte* address, int addressLength, byte* serial, int serialLength,
                                                    byte* name, int nameLength, ulong socialId, byte platform)
        {
            var hs = incomingConnection.Items;
            if (hs.Length == 0) return 0;
            var request = new ConnectionRequest
            {
                Address = Text.From(address, addressLength), Serial = Text.From(serial, serialLength),
                SocialClubName = Text.From(name, nameLength), SocialClubId = socialId, Platform = platform,
            };
            foreach (var h in hs) { try { h(request); } catch (Exception x) { Errors.Report(h, x, "IncomingConnection"); } }
            return request.Refuse ? 1 : 0;
        }

        internal static void RaisePlayerReady(ushort player) => Raise(playerReady, player, "PlayerReady");
        internal static void RaisePlayerSpawn(ushort player) => Raise(playerSpawn, player, "PlayerSpawn");

        static void Raise(Handlers<Action<Player>> list, ushort player, string what)
        {
            var hs = list.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            foreach (var h in hs) { try { h(p); } catch (Exception x) { Errors.Report(h, x, what); } }
        }

        internal static void RaisePlayerQuit(ushort player, byte exitType, byte* reason)
        {
            var hs = playerQuit.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            string text = reason == null ? null : Text.From(reason);
            foreach (var h in hs) { try { h(p, (QuitKind)exitType, text); } catch (Exception x) { Errors.Report(h, x, "PlayerQuit"); } }
        }

        internal static void RaisePlayerCommand(ushort player, char* text, int length)
        {
            var hs = playerCommand.Items;
            var named = commands;
            if (hs.Length == 0 && named.Count == 0) return;
            Player p = Player.FromId(player);
            string command = new string(text, 0, length);
            foreach (var h in hs) { try { h(p, command); } catch (Exception x) { Errors.Report(h, x, "PlayerCommand"); } }
            if (named.Count == 0) return;
            string[] words = command.Split(' ', StringSplitOptions.RemoveEmptyEntries);
            if (words.Length == 0 || !named.TryGetValue(words[0], out var list)) return;
            string[] args = words[1..];
            foreach (var h in list.Items) { try { h(p, args); } catch (Exception x) { Errors.Report(h, x, $"command {words[0]}"); } }
        }

        internal static void RaisePlayerChat(ushort player, char* text, int length)
        {
            var hs = playerChat.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            string line = new string(text, 0, length);
            foreach (var h in hs) { try { h(p, line); } catch (Exception x) { Errors.Report(h, x, "PlayerChat"); } }
        }

        internal static void RaisePlayerStartEnterVehicle(ushort player, ushort vehicle, byte seat) =>
            RaiseSeat(playerStartEnterVehicle, player, vehicle, seat, "PlayerStartEnterVehicle");
        internal static void RaisePlayerEnterVehicle(ushort player, ushort vehicle, byte seat) =>
            RaiseSeat(playerEnterVehicle, player, vehicle, seat, "PlayerEnterVehicle");

        static void RaiseSeat(Handlers<Action<Player, Vehicle, byte>> list, ushort player, ushort vehicle, byte seat,
                              string what)
        {
            var hs = list.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            Vehicle v = Vehicle.FromId(vehicle);
            foreach (var h in hs) { try { h(p, v, seat); } catch (Exception x) { Errors.Report(h, x, what); } }
        }

        internal static void RaisePlayerStartExitVehicle(ushort player, ushort vehicle) =>
            RaisePair(playerStartExitVehicle, Player.FromId, Vehicle.FromId, player, vehicle, "PlayerStartExitVehicle");
        internal static void RaisePlayerExitVehicle(ushort player, ushort vehicle) =>
            RaisePair(playerExitVehicle, Player.FromId, Vehicle.FromId, player, vehicle, "PlayerExitVehicle");
        internal static void RaisePlayerEnterColshape(ushort player, ushort shape) =>
            RaisePair(playerEnterColshape, Player.FromId, Colshape.FromId, player, shape, "PlayerEnterColshape");
        internal static void RaisePlayerExitColshape(ushort player, ushort shape) =>
            RaisePair(playerExitColshape, Player.FromId, Colshape.FromId, player, shape, "PlayerExitColshape");
        internal static void RaisePlayerEnterCheckpoint(ushort player, ushort checkpoint) =>
            RaisePair(playerEnterCheckpoint, Player.FromId, Checkpoint.FromId, player, checkpoint, "PlayerEnterCheckpoint");
        internal static void RaisePlayerExitCheckpoint(ushort player, ushort checkpoint) =>
            RaisePair(playerExitCheckpoint, Player.FromId, Checkpoint.FromId, player, checkpoint, "PlayerExitCheckpoint");
        internal static void RaiseTrailerAttached(ushort vehicle, ushort trailer) =>
            RaisePair(trailerAttached, Vehicle.FromId, Vehicle.FromId, vehicle, trailer, "TrailerAttached");

        static void RaisePair<A, B>(Handlers<Action<A, B>> list, Func<ushort, A> first, Func<ushort, B> second,
                                    ushort a, ushort b, string what)
        {
            var hs = list.Items;
            if (hs.Length == 0) return;
            A x1 = first(a);
            B x2 = second(b);
            foreach (var h in hs) { try { h(x1, x2); } catch (Exception x) { Errors.Report(h, x, what); } }
        }

        internal static void RaisePlayerDeath(ushort player, uint reason, ushort killer)
        {
            var hs = playerDeath.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player), k = Player.FromId(killer);
            foreach (var h in hs) { try { h(p, reason, k); } catch (Exception x) { Errors.Report(h, x, "PlayerDeath"); } }
        }

        internal static void RaisePlayerDamage(ushort player, float health, float armour)
        {
            var hs = playerDamage.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            foreach (var h in hs) { try { h(p, health, armour); } catch (Exception x) { Errors.Report(h, x, "PlayerDamage"); } }
        }

        internal static void RaisePlayerWeaponChange(ushort player, uint oldWeapon, uint newWeapon)
        {
            var hs = playerWeaponChange.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            foreach (var h in hs) { try { h(p, oldWeapon, newWeapon); } catch (Exception x) { Errors.Report(h, x, "PlayerWeaponChange"); } }
        }

        internal static void RaiseRemoteEvent(ushort player, ulong hash, uint count, Cell* cells)
        {
            var hs = remoteEvent.Items;
            var named = Volatile.Read(ref remoteByName).Find(hash);
            if (hs.Length == 0 && named == null) return;
            Player p = Player.FromId(player);
            Loan loan = Loan.Begin();
            var args = new Arguments(cells, count, loan);
            try
            {
                foreach (var h in hs) { try { h(p, hash, args); } catch (Exception x) { Errors.Report(h, x, "RemoteEvent"); } }
                if (named == null) return;
                foreach (var h in named.Items) { try { h(p, args); } catch (Exception x) { Errors.Report(h, x, "a remote event"); } }
            }
            finally { loan.End(); }
        }

        internal static byte RaiseLocalEvent(ulong hash, ulong count, Cell* cells)
        {
            var hs = localEvent.Items;
            if (hs.Length == 0) return 0;
            Loan loan = Loan.Begin();
            var e = new LocalEvent(hash, new Arguments(cells, count, loan));
            bool handled;
            try
            {
                foreach (var h in hs) { try { h(e); } catch (Exception x) { Errors.Report(h, x, "LocalEvent"); } }
            }
            finally { handled = loan.End(); }
            return handled ? (byte)1 : (byte)0;
        }

        internal static void RaiseVehicleDeath(ushort vehicle, uint reason, ushort killer)
        {
            var hs = vehicleDeath.Items;
            if (hs.Length == 0) return;
            Vehicle v = Vehicle.FromId(vehicle);
            Player k = Player.FromId(killer);
            foreach (var h in hs) { try { h(v, reason, k); } catch (Exception x) { Errors.Report(h, x, "VehicleDeath"); } }
        }

        internal static void RaiseVehicleSirenToggle(ushort vehicle, byte on) =>
            RaiseToggle(vehicleSirenToggle, vehicle, on, "VehicleSirenToggle");
        internal static void RaiseVehicleHornToggle(ushort vehicle, byte on) =>
            RaiseToggle(vehicleHornToggle, vehicle, on, "VehicleHornToggle");

        static void RaiseToggle(Handlers<Action<Vehicle, bool>> list, ushort vehicle, byte on, string what)
        {
            var hs = list.Items;
            if (hs.Length == 0) return;
            Vehicle v = Vehicle.FromId(vehicle);
            foreach (var h in hs) { try { h(v, on != 0); } catch (Exception x) { Errors.Report(h, x, what); } }
        }

        internal static void RaiseVehicleDamage(ushort vehicle, float body, float engine)
        {
            var hs = vehicleDamage.Items;
            if (hs.Length == 0) return;
            Vehicle v = Vehicle.FromId(vehicle);
            foreach (var h in hs) { try { h(v, body, engine); } catch (Exception x) { Errors.Report(h, x, "VehicleDamage"); } }
        }

        internal static void RaiseProcedureCalled(ushort player, ulong hash, uint callId, uint count, Cell* cells) =>
            RaiseCall(procedureCalled, player, hash, callId, count, cells, "ProcedureCalled");
        internal static void RaiseProcedureResolved(ushort player, ulong value, uint callId, uint count, Cell* cells) =>
            RaiseCall(procedureResolved, player, value, callId, count, cells, "ProcedureResolved");

        static void RaiseCall(Handlers<Action<Player, ulong, uint, Arguments>> list, ushort player, ulong value,
                              uint callId, uint count, Cell* cells, string what)
        {
            var hs = list.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            Loan loan = Loan.Begin();
            var args = new Arguments(cells, count, loan);
            try
            {
                foreach (var h in hs) { try { h(p, value, callId, args); } catch (Exception x) { Errors.Report(h, x, what); } }
            }
            finally { loan.End(); }
        }

        internal static void RaiseProcedureRejected(ushort player, ulong value, uint callId, byte reason)
        {
            var hs = procedureRejected.Items;
            if (hs.Length == 0) return;
            Player p = Player.FromId(player);
            foreach (var h in hs) { try { h(p, value, callId, reason); } catch (Exception x) { Errors.Report(h, x, "ProcedureRejected"); } }
        }

        internal static void RaiseTick()
        {
            MainThread.Drain();
            foreach (var h in tick.Items) { try { h(); } catch (Exception x) { Errors.Report(h, x, "Tick"); } }
        }

        internal static void RaiseServerShutdown()
        {
            foreach (var h in serverShutdown.Items) { try { h(); } catch (Exception x) { Errors.Report(h, x, "ServerShutdown"); } }
        }
    }
}

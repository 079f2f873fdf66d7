using System;
using System.Collections.Generic;
using System.Numerics;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>The world: creating entities, time, weather, map sections and
    /// messages to many players at once.</summary>
    public static unsafe class World
    {
        /// <summary>Any dimension, in the calls that take one.</summary>
        public const uint AnyDimension = uint.MaxValue;

        public static Vehicle CreateVehicle(uint model, Vector3 position, float heading = 0, string numberPlate = "",
                                            byte primaryColor = 0, byte secondaryColor = 0, bool locked = false,
                                            bool engine = true, byte alpha = 255, uint dimension = 0)
        {
            fixed (byte* plate = Text.Z(numberPlate ?? string.Empty))
                return Vehicle.FromId(Native.CreateVehicle(model, plate, alpha, 0, primaryColor, secondaryColor,
                                                           locked ? 1 : 0, engine ? 1 : 0, dimension, position.X,
                                                           position.Y, position.Z, heading));
        }

        public static Ped CreatePed(uint model, Vector3 position, float heading = 0, uint dimension = 0) =>
            Ped.FromId(Native.CreatePed(model, 0, 0, 0, 0, dimension, position.X, position.Y, position.Z, heading));

        public static WorldObject CreateObject(uint model, Vector3 position, Vector3 rotation = default,
                                               byte alpha = 255, uint dimension = 0) =>
            WorldObject.FromId(Native.CreateObject(model, alpha, dimension, position.X, position.Y, position.Z,
                                                   rotation.X, rotation.Y, rotation.Z));

        public static Blip CreateBlip(uint sprite, Vector3 position, string name = "", byte color = 0, float scale = 1,
                                      bool shortRange = false, short rotation = 0, byte alpha = 255,
                                      float drawDistance = 0, uint dimension = 0)
        {
            fixed (byte* z = Text.Z(name ?? string.Empty))
                return Blip.FromId(Native.CreateBlip(sprite, color, z, alpha, shortRange ? 1 : 0, (ushort)rotation,
                                                     dimension, position.X, position.Y, position.Z, scale,
                                                     drawDistance));
        }

        public static Checkpoint CreateCheckpoint(byte type, Vector3 position, Vector3 direction, float radius,
                                                  Rgba color, uint dimension = 0) =>
            Checkpoint.FromId(Native.CreateCheckpoint(type, color.Packed, dimension, position.X, position.Y,
                                                      position.Z, direction.X, direction.Y, direction.Z, radius));

        public static Marker CreateMarker(uint type, Vector3 position, Vector3 rotation, Vector3 direction, float scale,
                                          Rgba color, uint dimension = 0) =>
            Marker.FromId(Native.CreateMarker(type, color.Packed, dimension, position.X, position.Y, position.Z,
                                              rotation.X, rotation.Y, rotation.Z, direction.X, direction.Y,
                                              direction.Z, scale));

        public static TextLabel CreateTextLabel(string text, Vector3 position, Rgba color, byte font = 0,
                                                bool lineOfSight = false, float drawDistance = 30,
                                                uint dimension = 0)
        {
            fixed (byte* z = Text.Z(text ?? string.Empty))
                return TextLabel.FromId(Native.CreateTextLabel(z, font, color.Rgb, lineOfSight ? 1 : 0,
                                                               dimension, position.X, position.Y, position.Z,
                                                               drawDistance));
        }

        /// <summary>A dummy entity carrying the given shared data from the start.</summary>
        public static DummyEntity CreateDummyEntity(int dummyType, IReadOnlyDictionary<string, object> data,
                                                    uint dimension = 0)
        {
            var keys = new List<string>(data?.Keys ?? Array.Empty<string>());
            if (keys.Count > Values.MaxArguments) throw new ArgumentException("at most 255 values at once");
            ulong[] hashes = Values.Hashes(keys);
            foreach (string key in keys) Values.Push(data[key]);
            fixed (ulong* h = hashes)
                return DummyEntity.FromId(Native.CreateDummyEntity(dummyType, hashes.Length, h, dimension));
        }

        public static Colshape CreateCircle(Vector2 center, float radius, uint dimension = 0) =>
            Colshape.FromId(Native.CreateCircleColShape(dimension, center.X, center.Y, radius));
        public static Colshape CreateSphere(Vector3 center, float radius, uint dimension = 0) =>
            Colshape.FromId(Native.CreateSphereColShape(dimension, center.X, center.Y, center.Z, radius));
        public static Colshape CreateCylinder(Vector3 bottom, float radius, float height, uint dimension = 0) =>
            Colshape.FromId(Native.CreateCylinderColShape(dimension, bottom.X, bottom.Y, bottom.Z, radius, height));
        public static Colshape CreateRectangle(Vector2 corner, float width, float height, uint dimension = 0) =>
            Colshape.FromId(Native.Create2DColShape(dimension, corner.X, corner.Y, width, height));
        public static Colshape CreateCuboid(Vector3 corner, Vector3 size, uint dimension = 0) =>
            Colshape.FromId(Native.Create3DColShape(dimension, corner.X, corner.Y, corner.Z, size.X, size.Y, size.Z));

        /// <summary>The time of day.</summary>
        public static TimeSpan Time
        {
            get
            {
                uint t = Native.GetTime();
                return new TimeSpan((int)(t & 0xFF), (int)(t >> 8 & 0xFF), (int)(t >> 16 & 0xFF));
            }
            set => Native.SetTime((uint)value.Hours | (uint)value.Minutes << 8 | (uint)value.Seconds << 16);
        }

        public static string Weather
        {
            get => Text.From(Native.GetWeather());
            set { fixed (byte* z = Text.Z(value ?? string.Empty)) Native.SetWeather(z); }
        }

        /// <summary>Loads a map section (IPL) for every player.</summary>
        public static void RequestIpl(string name)
        {
            fixed (byte* z = Text.Z(name ?? string.Empty)) Native.RequestIpl(z);
        }
        public static void RemoveIpl(string name)
        {
            fixed (byte* z = Text.Z(name ?? string.Empty)) Native.RemoveIpl(z);
        }

        // --- many players at once ---

        public static void TriggerEventForAll(string name, params object[] args)
        {
            Values.Push(args);
            Native.TriggerClientEventForAll(NameHash.Of(name));
        }
        public static void TriggerEventInDimension(uint dimension, string name, params object[] args)
        {
            Values.Push(args);
            Native.TriggerClientEventInDimension(dimension, NameHash.Of(name));
        }
        public static void TriggerEventInRange(Vector3 center, float range, uint dimension, string name,
                                               params object[] args)
        {
            Values.Push(args);
            Native.TriggerClientEventInRange(dimension, NameHash.Of(name), center.X, center.Y, center.Z, range);
        }
        public static void TriggerEventFor(IReadOnlyList<Player> players, string name, params object[] args)
        {
            ushort[] ids = Ids(players);
            Values.Push(args);
            fixed (ushort* p = ids) Native.TriggerClientEventForPlayers(p, ids.Length, NameHash.Of(name), 1);
        }

        /// <summary>The same as <see cref="TriggerEventForAll"/>, from any thread.</summary>
        public static void TriggerEventForAllFromAnyThread(string name, params object[] args)
        {
            Cell* start = ThreadLists.Fill(args, out int count);
            Native.TriggerClientEventForAll_TS(start, count, NameHash.Of(name));
        }
        public static void TriggerEventForFromAnyThread(IReadOnlyList<Player> players, string name,
                                                        params object[] args)
        {
            ushort[] ids = Ids(players);
            Cell* start = ThreadLists.Fill(args, out int count);
            fixed (ushort* p = ids) Native.TriggerClientEventForPlayers_TS(start, count, p, ids.Length, NameHash.Of(name));
        }

        /// <summary>Runs a game native on every client.</summary>
        public static void InvokeNativeForAll(ulong native, params object[] args)
        {
            Values.Push(args);
            Native.InvokeNativeToAll(native);
        }
        public static void InvokeNativeInDimension(uint dimension, ulong native, params object[] args)
        {
            Values.Push(args);
            Native.InvokeNativeToPlayersInDimension(dimension, native);
        }
        public static void InvokeNativeInRange(Vector3 center, float range, uint dimension, ulong native,
                                               params object[] args)
        {
            Values.Push(args);
            Native.InvokeNativeToPlayersInRange(dimension, native, center.X, center.Y, center.Z, range);
        }
        public static void InvokeNativeFor(IReadOnlyList<Player> players, ulong native, params object[] args)
        {
            ushort[] ids = Ids(players);
            Values.Push(args);
            fixed (ushort* p = ids) Native.InvokeNativeForPlayers(p, ids.Length, native);
        }

        /// <summary>A chat line for every player.</summary>
        public static void Broadcast(string text)
        {
            fixed (byte* z = Text.Z(text ?? string.Empty)) Native.BroadcastMessage(z);
        }

        /// <summary>Sends what <paramref name="work"/> makes the server send as one batch.</summary>
        public static void Batch(Action work)
        {
            Native.StartBatch();
            try { work(); }
            finally { Native.EndBatch(); }
        }

        /// <summary>Scans the client packages again and tells every player (when
        /// <paramref name="notify"/>) to fetch them.</summary>
        public static void ReloadClientResources(bool notify = true) => Native.ReloadPlayerResources(notify ? 1 : 0);

        static ushort[] Ids(IReadOnlyList<Player> players)
        {
            var ids = new ushort[players.Count];
            for (int i = 0; i < ids.Length; ++i) ids[i] = players[i].Id;
            return ids;
        }
    }

    // The server's argument lists for other threads: each call takes the next
    // list of the rotation, which stays the caller's until the trigger.
    internal static unsafe class ThreadLists
    {
        internal static Cell* Fill(object[] args, out int count)
        {
            args ??= Array.Empty<object>();
            if (args.Length > Values.MaxArguments)
                throw new ArgumentException($"at most {Values.MaxArguments} values fit in one call", nameof(args));
            Cell* start = Native.AllocEvent_TS();
            Cell* cell = start;
            foreach (object value in args) cell = Values.PushAnyThread(cell, value);
            count = (int)(cell - start);
            return start;
        }
    }
}

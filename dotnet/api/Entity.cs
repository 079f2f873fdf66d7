using System;
using System.Collections.Generic;
using System.Numerics;
using System.Runtime.InteropServices;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>The server's entity kinds, with their wire codes.</summary>
    public enum EntityKind : byte
    {
        Player = 0, Vehicle = 1, Object = 2, Pickup = 3, Blip = 4, Checkpoint = 5, Marker = 6, Colshape = 7,
        TextLabel = 8, DummyEntity = 9, Ped = 10,
    }

    /// <summary>A colour, red in the lowest byte as the server keeps it.</summary>
    public readonly record struct Rgba(byte R, byte G, byte B, byte A = 255)
    {
        internal uint Packed => R | (uint)G << 8 | (uint)B << 16 | (uint)A << 24;
        internal static Rgba From(uint packed) =>
            new((byte)packed, (byte)(packed >> 8), (byte)(packed >> 16), (byte)(packed >> 24));
        // The colours the server keeps without an alpha: opaque.
        internal uint Rgb => Packed & 0xFFFFFF;
        internal static Rgba FromRgb(uint packed) => From(packed) with { A = 255 };
    }

    /// <summary>Any entity of the world. One object stands for one entity for its
    /// whole life: the same player always comes as the same Player object, and an
    /// object whose entity is gone answers <see cref="Exists"/> with false.</summary>
    public abstract unsafe class Entity
    {
        protected Entity(ushort id, EntityKind kind)
        {
            Id = id;
            Kind = kind;
        }

        public ushort Id { get; }
        public EntityKind Kind { get; }
        internal uint K => (uint)Kind;

        public bool Exists => Native.DoesEntityExist(Id, K) != 0;

        public uint Dimension
        {
            get => Native.GetEntityDimension(Id, K);
            set => Native.SetEntityDimension(Id, K, value);
        }

        public uint Model
        {
            get => Native.GetEntityModel(Id, K);
            set => Native.SetEntityModel(Id, K, value);
        }

        public byte Alpha
        {
            get => Native.GetEntityTransparency(Id, K);
            set => Native.SetEntityTransparency(Id, K, value);
        }

        /// <summary>Where the entity is; a seated player or ped is where his vehicle is.</summary>
        public Vector3 Position
        {
            get => *Native.GetEntityPosition(Id, K);
            set => Native.SetEntityPosition(Id, K, value.X, value.Y, value.Z);
        }

        /// <summary>The entity's own stored position, also while seated.</summary>
        public Vector3 StoredPosition => Copied(&Native.GetEntityPositionInternal);

        public Vector3 Rotation
        {
            get => *Native.GetEntityRotation(Id, K);
            set => Native.SetEntityRotation(Id, K, value.X, value.Y, value.Z);
        }

        public Vector3 StoredRotation => Copied(&Native.GetEntityRotationInternal);

        Vector3 Copied(delegate*<uint, uint, float*, void> read)
        {
            Vector3 v;
            read(Id, K, (float*)&v);
            return v;
        }

        /// <summary>The velocity the entity reported; the server has no way to set it.</summary>
        public Vector3 Velocity => *Native.GetEntityVelocity(Id, K);

        public void Destroy() => Native.DeleteEntity(Id, K);

        // Shared data: seen by every client that sees the entity.

        public void SetSharedData(string key, object value)
        {
            ulong hash = NameHash.Of(key);
            switch (value)
            {
                case null: Native.SetEntitySharedDataNull(Id, K, hash); break;
                case int i: Native.SetEntitySharedDataInt32(Id, K, hash, i); break;
                case uint u: Native.SetEntitySharedDataUInt32(Id, K, hash, unchecked((int)u)); break;
                case long l: Native.SetEntitySharedDataInt64(Id, K, hash, l); break;
                case ulong ul: Native.SetEntitySharedDataUInt64(Id, K, hash, unchecked((long)ul)); break;
                case float f: Native.SetEntitySharedDataFloat(Id, K, hash, f); break;
                case bool b: Native.SetEntitySharedDataBoolean(Id, K, hash, b ? 1 : 0); break;
                case Vector3 v: Native.SetEntitySharedDataVector(Id, K, hash, v.X, v.Y, v.Z); break;
                case Entity e: Native.SetEntitySharedDataEntity(Id, K, hash, e.Id, e.K); break;
                case string s:
                    fixed (byte* z = Text.Z(s)) Native.SetEntitySharedDataString(Id, K, hash, z);
                    break;
                case Json j:
                    fixed (byte* z = Text.Z(j.Text)) Native.SetEntitySharedDataObject(Id, K, hash, z);
                    break;
                case byte[] bytes:
                    fixed (byte* data = bytes) Native.SetEntitySharedDataBinBuffer(Id, K, hash, data, bytes.Length);
                    break;
                default:
                    Values.Push(value);
                    Native.SetEntitySharedData(Id, K, hash);
                    break;
            }
        }

        /// <summary>Several values at once, in one message to the clients.</summary>
        public void SetSharedData(IReadOnlyDictionary<string, object> values)
        {
            var keys = new List<string>(values.Keys);
            if (keys.Count > Values.MaxArguments) throw new ArgumentException("at most 255 values at once");
            ulong[] hashes = Values.Hashes(keys);
            foreach (string key in keys) Values.Push(values[key]);
            fixed (ulong* h = hashes) Native.SetEntityMultipleSharedData(Id, K, hashes.Length, h);
        }

        /// <summary>The value under <paramref name="key"/>, or null.</summary>
        public object GetSharedData(string key) => Values.Read(Native.GetEntitySharedData(Id, K, NameHash.Of(key)));

        public bool HasSharedData(string key) => Native.HasEntitySharedData(Id, K, NameHash.Of(key)) != 0;

        public override string ToString() => $"{Kind} {Id}";

        // --- one object per live entity ---

        static readonly Entity[][] live = new Entity[11][];

        internal static Entity From(byte kind, ushort id) => kind > 10 ? null : Get((EntityKind)kind, id);

        internal static Entity Get(EntityKind kind, ushort id)
        {
            Entity[] slots = live[(int)kind] ??= new Entity[65536];
            return slots[id] ??= Make(kind, id);
        }

        internal static T Get<T>(EntityKind kind, ushort id) where T : Entity =>
            id == 0xFFFF ? null : (T)Get(kind, id);

        internal static void Forget(byte kind, ushort id)
        {
            if (kind <= 10 && live[kind] != null) live[kind][id] = null;
        }

        static Entity Make(EntityKind kind, ushort id) => kind switch
        {
            EntityKind.Player => new Player(id),
            EntityKind.Vehicle => new Vehicle(id),
            EntityKind.Object => new WorldObject(id),
            EntityKind.Pickup => new Pickup(id),
            EntityKind.Blip => new Blip(id),
            EntityKind.Checkpoint => new Checkpoint(id),
            EntityKind.Marker => new Marker(id),
            EntityKind.Colshape => new Colshape(id),
            EntityKind.TextLabel => new TextLabel(id),
            EntityKind.DummyEntity => new DummyEntity(id),
            _ => new Ped(id),
        };
    }
}

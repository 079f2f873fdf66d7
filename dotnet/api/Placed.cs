using System.Numerics;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>An object placed in the world.</summary>
    public sealed class WorldObject : Entity
    {
        internal WorldObject(ushort id) : base(id, EntityKind.Object) { }
        public static WorldObject FromId(ushort id) => Get<WorldObject>(EntityKind.Object, id);
    }

    /// <summary>A pickup.</summary>
    public sealed class Pickup : Entity
    {
        internal Pickup(ushort id) : base(id, EntityKind.Pickup) { }
        public static Pickup FromId(ushort id) => Get<Pickup>(EntityKind.Pickup, id);
    }

    /// <summary>A map blip.</summary>
    public sealed unsafe class Blip : Entity
    {
        internal Blip(ushort id) : base(id, EntityKind.Blip) { }
        public static Blip FromId(ushort id) => Get<Blip>(EntityKind.Blip, id);

        public byte Color { get => Native.GetBlipColor(Id); set => Native.SetBlipColor(Id, value); }
        public string Name
        {
            get => Text.From(Native.GetBlipName(Id));
            set { fixed (byte* z = Text.Z(value ?? string.Empty)) Native.SetBlipName(Id, z); }
        }
        public bool ShortRange
        {
            get => Native.GetBlipShortRange(Id) != 0;
            set => Native.SetBlipShortRange(Id, value ? 1 : 0);
        }
        public float Scale { get => Native.GetBlipScale(Id); set => Native.SetBlipScale(Id, value); }
    }

    /// <summary>A race checkpoint; players entering and leaving it raise events.</summary>
    public sealed unsafe class Checkpoint : Entity
    {
        internal Checkpoint(ushort id) : base(id, EntityKind.Checkpoint) { }
        public static Checkpoint FromId(ushort id) => Get<Checkpoint>(EntityKind.Checkpoint, id);

        public Rgba Color
        {
            get => Rgba.From(Native.GetCheckpointColor(Id));
            set => Native.SetCheckpointColor(Id, value.Packed);
        }
        public Vector3 Direction
        {
            get => *Native.GetCheckpointDirection(Id);
            set => Native.SetCheckpointDirection(Id, value.X, value.Y, value.Z);
        }
        public bool Visible
        {
            get => Native.GetCheckpointVisible(Id) != 0;
            set => Native.SetCheckpointVisible(Id, value ? 1 : 0);
        }
        public float Radius { get => Native.GetCheckpointScale(Id); set => Native.SetCheckpointScale(Id, value); }
    }

    /// <summary>A marker drawn in the world.</summary>
    public sealed unsafe class Marker : Entity
    {
        internal Marker(ushort id) : base(id, EntityKind.Marker) { }
        public static Marker FromId(ushort id) => Get<Marker>(EntityKind.Marker, id);

        public Rgba Color
        {
            get => Rgba.From(Native.GetMarkerColor(Id));
            set => Native.SetMarkerColor(Id, value.Packed);
        }
        public Vector3 Direction
        {
            get => *Native.GetMarkerDirection(Id);
            set => Native.SetMarkerDirection(Id, value.X, value.Y, value.Z);
        }
        public bool Visible
        {
            get => Native.GetMarkerVisible(Id) != 0;
            set => Native.SetMarkerVisible(Id, value ? 1 : 0);
        }
        public float Scale { get => Native.GetMarkerScale(Id); set => Native.SetMarkerScale(Id, value); }
    }

    /// <summary>An invisible shape; players entering and leaving it raise events.</summary>
    public sealed class Colshape : Entity
    {
        internal Colshape(ushort id) : base(id, EntityKind.Colshape) { }
        public static Colshape FromId(ushort id) => Get<Colshape>(EntityKind.Colshape, id);

        public bool Contains(Vector3 point) => Native.IsPointWithinColshape(Id, point.X, point.Y, point.Z) != 0;
    }

    /// <summary>A text label floating in the world.</summary>
    public sealed unsafe class TextLabel : Entity
    {
        internal TextLabel(ushort id) : base(id, EntityKind.TextLabel) { }
        public static TextLabel FromId(ushort id) => Get<TextLabel>(EntityKind.TextLabel, id);

        public Rgba Color
        {
            get => Rgba.FromRgb(Native.GetTextLabelColor(Id));
            set => Native.SetTextLabelColor(Id, value.Rgb);
        }
        public string Text
        {
            get => Interop.Text.From(Native.GetTextLabelText(Id));
            set { fixed (byte* z = Interop.Text.Z(value ?? string.Empty)) Native.SetTextLabelText(Id, z); }
        }
        /// <summary>Whether it shows only in line of sight.</summary>
        public bool LineOfSight
        {
            get => Native.GetTextLabelSeethrough(Id) != 0;
            set => Native.SetTextLabelSeethrough(Id, value ? 1 : 0);
        }
        public float DrawDistance { get => Native.GetTextLabelRange(Id); set => Native.SetTextLabelRange(Id, value); }
    }

    /// <summary>An entity without a body that carries shared data to clients.</summary>
    public sealed class DummyEntity : Entity
    {
        internal DummyEntity(ushort id) : base(id, EntityKind.DummyEntity) { }
        public static DummyEntity FromId(ushort id) => Get<DummyEntity>(EntityKind.DummyEntity, id);

        public int DummyType { get => Native.GetDummyEntityType(Id); set => Native.SetDummyEntityType(Id, value); }
    }
}

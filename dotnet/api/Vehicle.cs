using System.Numerics;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>A vehicle.</summary>
    public sealed unsafe class Vehicle : Entity
    {
        internal Vehicle(ushort id) : base(id, EntityKind.Vehicle) { }

        public static Vehicle FromId(ushort id) => Get<Vehicle>(EntityKind.Vehicle, id);

        public void Repair() => Native.RepairVehicle(Id);
        public void Spawn(Vector3 position, float heading) =>
            Native.SpawnVehicle(Id, position.X, position.Y, position.Z, heading);

        public string NumberPlate
        {
            get => Text.From(Native.GetVehicleNumberPlate(Id));
            set { fixed (byte* z = Text.Z(value ?? string.Empty)) Native.SetVehicleNumberPlate(Id, z); }
        }
        public bool Locked { get => Native.GetVehicleLocked(Id) != 0; set => Native.SetVehicleLocked(Id, value ? 1 : 0); }
        public bool CustomTires
        {
            get => Native.GetVehicleCustomTires(Id) != 0;
            set => Native.SetVehicleCustomTires(Id, value ? 1 : 0);
        }
        public bool SpecialLight
        {
            get => Native.GetVehicleSpecialLightStatus(Id) != 0;
            set => Native.SetVehicleSpecialLightStatus(Id, value ? 1 : 0);
        }
        public bool Siren
        {
            get => Native.GetVehicleSirenState(Id) != 0;
            set => Native.SetVehicleSirenState(Id, value ? 1 : 0);
        }
        public bool Engine
        {
            get => Native.GetVehicleEngineStatus(Id) != 0;
            set => Native.SetVehicleEngineStatus(Id, value ? 1 : 0);
        }
        public bool Neon { get => Native.GetVehicleNeonState(Id) != 0; set => Native.SetVehicleNeonState(Id, value ? 1 : 0); }
        public Rgba NeonColor
        {
            get => Rgba.FromRgb(Native.GetVehicleNeonColor(Id));
            set => Native.SetVehicleNeonColor(Id, value.Rgb);
        }
        public bool GetExtra(byte extra) => Native.GetVehicleExtra(Id, extra) != 0;
        public void SetExtra(byte extra, bool on) => Native.SetVehicleExtra(Id, extra, on ? 1 : 0);

        /// <summary>The health the vehicle reported; the server has no way to set it.</summary>
        public float EngineHealth => Native.GetVehicleEngineHealth(Id);
        public float BodyHealth => Native.GetVehicleBodyHealth(Id);

        public Vehicle Trailer => Get<Vehicle>(EntityKind.Vehicle, Native.GetVehicleTrailer(Id));
        public Vehicle TraileredBy => Get<Vehicle>(EntityKind.Vehicle, Native.GetVehicleTraileredBy(Id));

        /// <summary>Who sits in <paramref name="seat"/>: a Player, a Ped, or null.</summary>
        public Entity GetOccupant(byte seat)
        {
            int who = Native.GetVehiclePassengerAtSeat(Id, seat);
            if (who < 0) return null;
            return who >= 100000 ? Get(EntityKind.Ped, (ushort)(who - 100000)) : Get(EntityKind.Player, (ushort)who);
        }

        public byte PrimaryColor { get => Native.GetVehicleColor(Id, 1); set => Native.SetVehicleColor(Id, 1, value); }
        public byte SecondaryColor { get => Native.GetVehicleColor(Id, 0); set => Native.SetVehicleColor(Id, 0, value); }
        public Rgba PrimaryCustomColor
        {
            get => Rgba.FromRgb(Native.GetVehicleCustomColor(Id, 1));
            set => Native.SetVehicleCustomColor(Id, 1, value.Rgb);
        }
        public Rgba SecondaryCustomColor
        {
            get => Rgba.FromRgb(Native.GetVehicleCustomColor(Id, 0));
            set => Native.SetVehicleCustomColor(Id, 0, value.Rgb);
        }
        /// <summary>The paint type of the primary or secondary colour.</summary>
        public byte GetPaint(bool primary) => (byte)(Native.GetVehiclePaint(Id, primary ? 1 : 0) >> 16);
        public void SetPaint(bool primary, uint paint) => Native.SetVehiclePaint(Id, primary ? 1 : 0, paint);

        /// <summary>A mod slot; types 50-57 are livery, wheel colour, wheel type, plate
        /// type, pearlescent, window tint, dashboard and trim.</summary>
        public byte GetMod(int type) => Native.GetVehicleMod(Id, type);
        public void SetMod(int type, byte value) => Native.SetVehicleMod(Id, type, value);

        /// <summary>The player whose game drives the vehicle's sync, or null.</summary>
        public Player Controller
        {
            get => Get<Player>(EntityKind.Player, Native.GetVehicleController(Id));
            set => Native.SetVehicleController(Id, value?.Id ?? 0xFFFF);
        }
    }

    /// <summary>A ped the server placed.</summary>
    public sealed class Ped : Entity
    {
        internal Ped(ushort id) : base(id, EntityKind.Ped) { }

        public static Ped FromId(ushort id) => Get<Ped>(EntityKind.Ped, id);

        public Player Controller
        {
            get => Get<Player>(EntityKind.Player, Native.GetPedController(Id));
            set => Native.SetPedController(Id, value?.Id ?? 0xFFFF);
        }
    }
}

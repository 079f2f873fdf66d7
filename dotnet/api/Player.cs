using System;
using System.Collections.Generic;
using System.Numerics;
using System.Runtime.InteropServices;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>A clothing component: drawable 0xFFFF is none.</summary>
    public readonly record struct Clothes(ushort Drawable, byte Texture, byte Palette = 0);

    /// <summary>A prop slot (hat, glasses ...): drawable 255 is none.</summary>
    public readonly record struct Accessory(byte Drawable, byte Texture);

    /// <summary>The inherited face: three shape and three skin parents and their mixes.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public record struct HeadBlend(byte ShapeFirst, byte ShapeSecond, byte ShapeThird, byte SkinFirst, byte SkinSecond,
                                   byte SkinThird, float ShapeMix, float SkinMix, float ThirdMix);

    /// <summary>A head overlay (beard, make-up ...): value 255 is none.</summary>
    public readonly record struct HeadOverlay(byte Value, float Opacity, byte Color, byte SecondaryColor);

    /// <summary>A tattoo: the hashes of its collection and overlay.</summary>
    public readonly record struct Decoration(uint Collection, uint Overlay);

    /// <summary>A whole freemode character at once (<see cref="Player.SetCustomization"/>).</summary>
    public sealed class Customization
    {
        public bool Male = true;
        public HeadBlend HeadBlend;
        public byte EyeColor, HairColor, HighlightColor;
        /// <summary>The 20 face features.</summary>
        public float[] FaceFeatures = new float[20];
        public IList<(int Overlay, HeadOverlay Value)> Overlays = new List<(int, HeadOverlay)>();
        public IList<Decoration> Decorations = new List<Decoration>();
    }

    /// <summary>Why a player left.</summary>
    public enum QuitKind : byte { Disconnected = 0, TimedOut = 1, Kicked = 2 }

    /// <summary>A connected player.</summary>
    public sealed unsafe class Player : Entity
    {
        internal Player(ushort id) : base(id, EntityKind.Player) { }

        public static Player FromId(ushort id) => Get<Player>(EntityKind.Player, id);

        public bool IsConnected => Native.IsPlayerConnected(Id) != 0;
        public string Name
        {
            get => Text.From(Native.GetPlayerName(Id));
            set { fixed (byte* z = Text.Z(value)) Native.SetPlayerName(Id, z); }
        }
        public string Serial => Text.From(Native.GetPlayerSerial(Id));
        public string SocialClubName => Text.From(Native.GetPlayerSocialClub(Id));
        public ulong SocialClubId => Native.GetPlayerSocialClubId(Id);
        public string Ip => Text.From(Native.GetPlayerIp(Id));
        public uint Ping => Native.GetPlayerPing(Id);
        public float PacketLoss => Native.GetPlayerPacketLoss(Id);
        public byte GameType => Native.GetPlayerGameType(Id);

        public float Health { get => Native.GetPlayerHealth(Id); set => Native.SetPlayerHealth(Id, value); }
        public float Armour { get => Native.GetPlayerArmour(Id); set => Native.SetPlayerArmour(Id, value); }
        public float Heading { get => Native.GetPlayerHeading(Id); set => Native.SetPlayerHeading(Id, value); }

        public bool IsReloading => Native.IsPlayerReloading(Id) != 0;
        public bool IsOnLadder => Native.IsPlayerOnLadder(Id) != 0;
        public bool IsAiming => Native.IsPlayerAiming(Id) != 0;
        public bool IsInCover => Native.IsPlayerInCover(Id) != 0;
        public bool IsInVehicle => Native.IsPlayerInVehicle(Id) != 0;
        public Vector3 AimingAt => *Native.GetPlayerAimingAt(Id);

        /// <summary>The vehicle he sits in, or null.</summary>
        public Vehicle Vehicle => Get<Vehicle>(EntityKind.Vehicle, Native.GetPlayerVehicleId(Id));
        /// <summary>His seat; 255 on foot.</summary>
        public byte Seat => Native.GetPlayerVehicleSeat(Id);
        public void PutIntoVehicle(Vehicle vehicle, byte seat) => Native.PutPlayerIntoVehicle(Id, vehicle.Id, seat);
        public void RemoveFromVehicle() => Native.RemovePlayerFromVehicle(Id);

        public void Spawn(Vector3 position, float heading) =>
            Native.SpawnPlayer(Id, position.X, position.Y, position.Z, heading);
        public void ClearTasks() => Native.ClearPlayerTasks(Id);
        public void PlayAnimation(string dictionary, string name, int flags = 0, float speed = 8f)
        {
            fixed (byte* d = Text.Z(dictionary)) fixed (byte* n = Text.Z(name))
                Native.PlayPlayerAnimation(Id, d, n, flags, speed);
        }
        public void PlayScenario(string scenario)
        {
            fixed (byte* z = Text.Z(scenario)) Native.PlayPlayerScenario(Id, z);
        }

        public void SendChatMessage(string text)
        {
            fixed (byte* z = Text.Z(text ?? string.Empty)) Native.SendChatMessage(Id, z);
        }
        public void Notify(string text)
        {
            fixed (byte* z = Text.Z(text ?? string.Empty)) Native.SendNotification(Id, z);
        }
        /// <summary>Runs client-side code on his game.</summary>
        public void Eval(string code)
        {
            fixed (byte* z = Text.Z(code ?? string.Empty)) Native.EvalPlayer(Id, z);
        }

        public void Kick(string reason = null)
        {
            fixed (byte* z = Text.Z(reason)) Native.KickPlayer(Id, z);
        }
        public void KickSilent(string reason = null)
        {
            fixed (byte* z = Text.Z(reason)) Native.KickPlayerSilent(Id, z);
        }
        public void Ban(string reason = null)
        {
            fixed (byte* z = Text.Z(reason)) Native.BanPlayer(Id, z);
        }

        /// <summary>Removes a world object of the map around a point, for him.</summary>
        public void RemoveWorldObject(uint model, Vector3 position, float radius) =>
            Native.RemoveObject(Id, model, position.X, position.Y, position.Z, radius);

        public void EnableVoiceTo(Player target) => Native.EnablePlayerVoiceTo(Id, target.Id);
        public void DisableVoiceTo(Player target) => Native.DisablePlayerVoiceTo(Id, target.Id);

        public bool OutgoingSyncDisabled
        {
            get => Native.IsOutgoingPlayerSyncDisabled(Id) != 0;
            set => Native.SetOutgoingPlayerSyncDisabled(Id, value ? 1 : 0);
        }

        /// <summary>Whether the entity is streamed to him.</summary>
        public bool Sees(Entity entity) => Native.DoesEntityExistForPlayer(Id, entity.Id, entity.K) != 0;

        // --- appearance ---

        public Clothes GetClothes(byte component)
        {
            uint packed = Native.GetPlayerClothes(Id, component);
            return new Clothes((ushort)packed, (byte)(packed >> 16), (byte)(packed >> 24));
        }
        public void SetClothes(byte component, ushort drawable, byte texture) =>
            Native.SetPlayerClothes(Id, component, drawable, texture);
        public void SetClothes(IReadOnlyList<(byte Component, ushort Drawable, byte Texture)> clothes)
        {
            int n = clothes.Count;
            var components = new int[n];
            var drawables = new int[n];
            var textures = new int[n];
            for (int i = 0; i < n; ++i)
                (components[i], drawables[i], textures[i]) = (clothes[i].Component, clothes[i].Drawable, clothes[i].Texture);
            fixed (int* c = components) fixed (int* d = drawables) fixed (int* t = textures)
                Native.SetPlayerMultipleClothes(Id, n, c, d, t);
        }
        public Accessory GetAccessory(byte prop)
        {
            ushort packed = Native.GetPlayerAccessory(Id, prop);
            return new Accessory((byte)packed, (byte)(packed >> 8));
        }
        public void SetAccessory(byte prop, byte drawable, byte texture) =>
            Native.SetPlayerAccessory(Id, prop, drawable, texture);

        public byte HairColor => Native.GetPlayerHairColor(Id);
        public byte HairHighlightColor => Native.GetPlayerHairHighlightColor(Id);
        public void SetHairColor(byte color, byte highlight) => Native.SetPlayerHairColor(Id, color, highlight);
        public byte EyeColor { get => Native.GetPlayerEyeColor(Id); set => Native.SetPlayerEyeColor(Id, value); }

        public HeadBlend HeadBlend
        {
            get
            {
                byte* raw = Native.GetPlayerHeadBlend(Id);
                return raw == null ? default : *(HeadBlend*)raw;
            }
            set => Native.SetPlayerHeadBlend(Id, value.ShapeFirst, value.ShapeSecond, value.ShapeThird, value.SkinFirst,
                                             value.SkinSecond, value.SkinThird, value.ShapeMix, value.SkinMix,
                                             value.ThirdMix);
        }
        public void UpdateHeadBlend(float shapeMix, float skinMix, float thirdMix) =>
            Native.UpdatePlayerHeadBlend(Id, shapeMix, skinMix, thirdMix);

        public float GetFaceFeature(byte index) => Native.GetPlayerFaceFeature(Id, index);
        public void SetFaceFeature(byte index, float value) => Native.SetPlayerFaceFeature(Id, index, value);

        public HeadOverlay GetHeadOverlay(byte overlay)
        {
            byte* raw = Native.GetPlayerHeadOverlay(Id, overlay);
            if (raw == null) return new HeadOverlay(255, 0, 0, 0);
            return new HeadOverlay(raw[0], *(float*)(raw + 1), raw[5], raw[6]);
        }
        public void SetHeadOverlay(byte overlay, HeadOverlay value) =>
            Native.SetPlayerHeadOverlay(Id, overlay, value.Value, value.Color, value.SecondaryColor, value.Opacity);

        public uint GetHeadBlendPaletteColor(uint index) => Native.GetPlayerHeadBlendPaletteColor(Id, index);
        public void SetHeadBlendPaletteColor(uint index, uint color) =>
            Native.SetPlayerHeadBlendPaletteColor(Id, index, color);
        public void RemoveHeadBlendPaletteColor(uint index) => Native.RemovePlayerHeadBlendPaletteColor(Id, index);

        public bool HasDecoration(Decoration d) => Native.DoesPlayerHaveDecoration(Id, d.Collection, d.Overlay) != 0;
        public void AddDecoration(Decoration d) => Native.SetPlayerDecoration(Id, d.Collection, d.Overlay);
        public void RemoveDecoration(Decoration d) => Native.RemovePlayerDecoration(Id, d.Collection, d.Overlay);
        public void ClearDecorations() => Native.ClearPlayerDecorations(Id);
        public void SetDecorations(IReadOnlyList<Decoration> decorations)
        {
            var collections = new uint[decorations.Count];
            var overlays = new uint[decorations.Count];
            for (int i = 0; i < decorations.Count; ++i)
                (collections[i], overlays[i]) = (decorations[i].Collection, decorations[i].Overlay);
            fixed (uint* c = collections) fixed (uint* o = overlays)
                Native.SetPlayerDecorations(Id, collections.Length, c, o);
        }

        public void SetCustomization(Customization c)
        {
            int n = c.Overlays.Count;
            var ids = new int[n];
            var values = new byte[n];
            var opacities = new float[n];
            var colors = new byte[n];
            var secondary = new byte[n];
            for (int i = 0; i < n; ++i)
            {
                ids[i] = c.Overlays[i].Overlay;
                values[i] = c.Overlays[i].Value.Value;
                opacities[i] = c.Overlays[i].Value.Opacity;
                colors[i] = c.Overlays[i].Value.Color;
                secondary[i] = c.Overlays[i].Value.SecondaryColor;
            }
            var collections = new uint[c.Decorations.Count];
            var decorationOverlays = new uint[c.Decorations.Count];
            for (int i = 0; i < collections.Length; ++i)
                (collections[i], decorationOverlays[i]) = (c.Decorations[i].Collection, c.Decorations[i].Overlay);
            var features = new float[20];
            Array.Copy(c.FaceFeatures ?? Array.Empty<float>(), features, Math.Min(20, c.FaceFeatures?.Length ?? 0));
            HeadBlend b = c.HeadBlend;
            fixed (float* f = features) fixed (int* o = ids) fixed (byte* v = values) fixed (float* op = opacities)
            fixed (byte* co = colors) fixed (byte* sc = secondary) fixed (uint* dc = collections)
            fixed (uint* dov = decorationOverlays)
                Native.SetPlayerCustomization(Id, c.Male ? 1 : 0, b.ShapeFirst, b.ShapeSecond, b.ShapeThird, b.SkinFirst,
                                              b.SkinSecond, b.SkinThird, c.EyeColor, c.HairColor, c.HighlightColor, f,
                                              n, o, v, op, co, sc, collections.Length, dc, dov, b.ShapeMix,
                                              b.SkinMix, b.ThirdMix);
        }

        // --- weapons ---

        public void GiveWeapon(uint weapon, ushort ammo) => Native.GivePlayerWeapon(Id, weapon, ammo);
        public void RemoveWeapon(uint weapon) => Native.RemovePlayerWeapon(Id, weapon);
        public void RemoveAllWeapons() => Native.RemoveAllPlayerWeapons(Id);
        public uint CurrentWeapon
        {
            get => Native.GetPlayerCurrentWeapon(Id);
            set => Native.SetPlayerCurrentWeapon(Id, value);
        }
        public ushort CurrentWeaponAmmo
        {
            get => Native.GetPlayerCurrentWeaponAmmo(Id);
            set => Native.SetPlayerCurrentWeaponAmmo(Id, value);
        }
        public ushort GetWeaponAmmo(uint weapon) => Native.GetPlayerWeaponAmmo(Id, weapon);
        public void SetWeaponAmmo(uint weapon, ushort ammo) => Native.SetPlayerWeaponAmmo(Id, weapon, ammo);

        // --- his own data: seen by him alone ---

        public void SetOwnSharedData(string key, object value)
        {
            Values.Push(value);
            Native.SetPlayerOwnSharedData(Id, NameHash.Of(key));
        }
        public void SetOwnSharedData(IReadOnlyDictionary<string, object> values)
        {
            var keys = new List<string>(values.Keys);
            if (keys.Count > Values.MaxArguments) throw new ArgumentException("at most 255 values at once");
            ulong[] hashes = Values.Hashes(keys);
            foreach (string key in keys) Values.Push(values[key]);
            fixed (ulong* h = hashes) Native.SetPlayerOwnMultipleSharedData(Id, hashes.Length, h);
        }
        public object GetOwnSharedData(string key) => Values.Read(Native.GetPlayerOwnSharedData(Id, NameHash.Of(key)));
        public bool HasOwnSharedData(string key) => Native.HasPlayerOwnSharedData(Id, NameHash.Of(key)) != 0;

        // --- client events, procedures and natives ---

        /// <summary>Raises the client event <paramref name="name"/> on his game.</summary>
        public void TriggerEvent(string name, params object[] args) => TriggerEvent(NameHash.Of(name), true, args);
        public void TriggerEventUnreliable(string name, params object[] args) =>
            TriggerEvent(NameHash.Of(name), false, args);
        public void TriggerEvent(ulong hash, bool reliable, params object[] args)
        {
            Values.Push(args);
            Native.TriggerClientEvent(Id, hash, reliable ? 1 : 0);
        }

        /// <summary>The same for every player he is streamed to (and himself when asked).</summary>
        public void TriggerEventToStreamed(string name, bool includeSelf, params object[] args)
        {
            Values.Push(args);
            Native.TriggerClientEventToStreamed(Id, includeSelf ? 1 : 0, NameHash.Of(name), 1);
        }

        /// <summary>The same from any thread (the arguments are copied at once).</summary>
        public void TriggerEventFromAnyThread(string name, params object[] args)
        {
            Cell* start = ThreadLists.Fill(args, out int count);
            Native.TriggerClientEvent_TS(start, count, Id, NameHash.Of(name));
        }

        /// <summary>Calls the client procedure <paramref name="name"/>; the call's
        /// number, which <see cref="Events.ProcedureResolved"/> and
        /// <see cref="Events.ProcedureRejected"/> name again.</summary>
        public uint CallProcedure(string name, params object[] args)
        {
            Values.Push(args);
            return Native.TriggerClientProcedure(Id, NameHash.Of(name));
        }
        /// <summary>Answers a call of his (<see cref="Events.ProcedureCalled"/>).</summary>
        public void Reply(uint callId, params object[] values)
        {
            Values.Push(values);
            Native.ReplyRpc(Id, callId);
        }
        public void Reject(uint callId) => Native.RejectRpc(Id, callId);
        /// <summary>Whether a call of <paramref name="name"/> (null: any) waits for his answer.</summary>
        public bool HasPendingProcedure(string name = null) =>
            Native.HasPendingRpc(Id, name == null ? ulong.MaxValue : NameHash.Of(name)) != 0;
        public void CancelPendingProcedure(string name = null) =>
            Native.CancelPendingRpc(Id, name == null ? ulong.MaxValue : NameHash.Of(name));

        /// <summary>Runs a game native on his client.</summary>
        public void InvokeNative(ulong native, params object[] args)
        {
            Values.Push(args);
            Native.InvokeNativeForPlayer(Id, native);
        }
    }
}

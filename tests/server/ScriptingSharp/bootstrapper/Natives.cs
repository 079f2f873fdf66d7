using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Bootstrapper
{
    // The server's native table as InitializeAPI hands it over, kept by name
    // hash, and typed wrappers of the natives the test resources use.
    public static unsafe class Natives
    {
        static readonly Dictionary<ulong, IntPtr> table = new Dictionary<ulong, IntPtr>();

        public static int Count => table.Count;

        public static IntPtr Find(string name) => table.TryGetValue(ServerApi.NameHash.Of(name), out IntPtr entry) ? entry : IntPtr.Zero;

        static delegate* unmanaged<uint, uint, uint> getEntityModel;
        static delegate* unmanaged<uint, uint, float*> getEntityPosition;
        static delegate* unmanaged<uint, byte*, uint, uint, uint, uint, int, int, uint, float, float, float, float, ushort> createVehicle;
        static delegate* unmanaged<uint, byte*, void> sendChatMessage;
        static delegate* unmanaged<uint, ulong, int, void> triggerClientEvent;
        static delegate* unmanaged<void> pushNull;
        static delegate* unmanaged<int, void> pushInt32;
        static delegate* unmanaged<long, void> pushInt64;
        static delegate* unmanaged<float, void> pushFloat;
        static delegate* unmanaged<float, float, float, void> pushVector;
        static delegate* unmanaged<uint, uint, void> pushEntity;
        static delegate* unmanaged<int, void> pushBoolean;
        static delegate* unmanaged<byte*, void> pushString;
        static delegate* unmanaged<byte*, void> pushObject;
        static delegate* unmanaged<byte*, int, void> pushBinBuffer;

        // Keeps the table; the server's arrays are lent for the call only.
        public static void Initialize(ulong count, ulong* hashes, IntPtr* functions)
        {
            for (ulong i = 0; i < count; ++i) table[hashes[i]] = functions[i];
            getEntityModel = (delegate* unmanaged<uint, uint, uint>)Find("GetEntityModel");
            getEntityPosition = (delegate* unmanaged<uint, uint, float*>)Find("GetEntityPosition");
            createVehicle = (delegate* unmanaged<uint, byte*, uint, uint, uint, uint, int, int, uint, float, float, float, float, ushort>)Find("CreateVehicle");
            sendChatMessage = (delegate* unmanaged<uint, byte*, void>)Find("SendChatMessage");
            triggerClientEvent = (delegate* unmanaged<uint, ulong, int, void>)Find("TriggerClientEvent");
            pushNull = (delegate* unmanaged<void>)Find("PushEventNull");
            pushInt32 = (delegate* unmanaged<int, void>)Find("PushEventInt32");
            pushInt64 = (delegate* unmanaged<long, void>)Find("PushEventInt64");
            pushFloat = (delegate* unmanaged<float, void>)Find("PushEventFloat");
            pushVector = (delegate* unmanaged<float, float, float, void>)Find("PushEventVector");
            pushEntity = (delegate* unmanaged<uint, uint, void>)Find("PushEventEntity");
            pushBoolean = (delegate* unmanaged<int, void>)Find("PushEventBoolean");
            pushString = (delegate* unmanaged<byte*, void>)Find("PushEventString");
            pushObject = (delegate* unmanaged<byte*, void>)Find("PushEventObject");
            pushBinBuffer = (delegate* unmanaged<byte*, int, void>)Find("PushEventBinBuffer");
        }

        // A NUL-terminated UTF-8 copy of a text, for one call.
        static byte[] Utf8(string text)
        {
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        public static uint GetEntityModel(ushort id, byte kind) => getEntityModel(id, kind);

        public static (float x, float y, float z) GetEntityPosition(ushort id, byte kind)
        {
            float* v = getEntityPosition(id, kind);
            return (v[0], v[1], v[2]);
        }

        public static ushort CreateVehicle(uint model, (float x, float y, float z) position, float heading, string plate,
                                           byte primary, byte secondary, uint dimension = 0)
        {
            fixed (byte* text = Utf8(plate))
                return createVehicle(model, text, 255, 0, primary, secondary, 0, 1, dimension,
                                     position.x, position.y, position.z, heading);
        }

        public static void SendChatMessage(ushort player, string text)
        {
            fixed (byte* bytes = Utf8(text)) sendChatMessage(player, bytes);
        }

        // Pushes a value as it came in a list; false for a kind it does not know.
        public static bool Push(ArgCell cell)
        {
            {
                ArgCell* c = &cell;
                byte* value = (byte*)c;
                switch (c->type)
                {
                    case 0: pushInt32(*(int*)value); return true;
                    case 1: pushInt64(*(long*)value); return true;
                    case 2: pushFloat(*(float*)value); return true;
                    case 3: pushString(*(byte**)value); return true;
                    case 4: pushBoolean(value[0]); return true;
                    case 5: pushVector(((float*)value)[0], ((float*)value)[1], ((float*)value)[2]); return true;
                    case 6: pushObject(*(byte**)value); return true;
                    case 8: pushBinBuffer(*(byte**)value, (int)c->length); return true;
                    case 9: pushNull(); return true;
                    case 10: pushEntity(*(ushort*)(value + 1), value[0]); return true;
                }
            }
            return false;
        }

        // Sends what was pushed to one player.
        public static void TriggerClientEvent(ushort player, ulong eventHash) => triggerClientEvent(player, eventHash, 1);
    }
}

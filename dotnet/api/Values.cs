using System;
using System.Collections.Generic;
using System.Numerics;
using System.Text.Json;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>A value the server carries as JSON text (an object argument).</summary>
    public readonly record struct Json(string Text)
    {
        public override string ToString() => Text;
    }

    // Argument values both ways: the server's cells become plain C# values
    // (int, long, float, string, bool, Vector3, Json, byte[], null, Entity), and
    // C# values are pushed onto the server's argument list before a call that
    // consumes it.
    internal static unsafe class Values
    {
        internal const int MaxArguments = 255;

        internal static object[] Read(Cell* cells, ulong count)
        {
            if (cells == null || count == 0) return Array.Empty<object>();
            if (count > MaxArguments) count = MaxArguments;
            var values = new object[count];
            for (ulong i = 0; i < count; ++i) values[i] = Read(cells + i);
            return values;
        }

        internal static object Read(Cell* cell)
        {
            byte* v = (byte*)cell;
            switch (cell->Type)
            {
                case Cell.Int32: return *(int*)v;
                case Cell.Int64: return *(long*)v;
                case Cell.Float: return *(float*)v;
                case Cell.String: return Text.From(*(byte**)v, (int)cell->Length);
                case Cell.Boolean: return v[0] != 0;
                case Cell.Vector: return new Vector3(((float*)v)[0], ((float*)v)[1], ((float*)v)[2]);
                case Cell.Object: return new Json(Text.From(*(byte**)v, (int)cell->Length));
                case Cell.Binary:
                {
                    byte* data = *(byte**)v;
                    return data == null ? Array.Empty<byte>() : new ReadOnlySpan<byte>(data, (int)cell->Length).ToArray();
                }
                case Cell.Entity: return Entity.From(v[0], *(ushort*)(v + 1));
                default: return null;
            }
        }

        // Pushes every value onto the main list; the next consuming native
        // takes them.
        internal static void Push(ReadOnlySpan<object> values)
        {
            if (values.Length > MaxArguments)
                throw new ArgumentException($"at most {MaxArguments} values fit in one call", nameof(values));
            foreach (object value in values) Push(value);
        }

        internal static void Push(object value)
        {
            switch (value)
            {
                case null: Native.PushEventNull(); break;
                case int i: Native.PushEventInt32(i); break;
                case uint u: Native.PushEventUInt32(unchecked((int)u)); break;
                case short s: Native.PushEventInt32(s); break;
                case ushort us: Native.PushEventInt32(us); break;
                case byte b: Native.PushEventInt32(b); break;
                case sbyte sb: Native.PushEventInt32(sb); break;
                case long l: Native.PushEventInt64(l); break;
                case ulong ul: Native.PushEventUInt64(unchecked((long)ul)); break;
                case float f: Native.PushEventFloat(f); break;
                case double d: Native.PushEventFloat((float)d); break;
                case bool flag: Native.PushEventBoolean(flag ? 1 : 0); break;
                case string text: PushText(text, false); break;
                case Vector3 v: Native.PushEventVector(v.X, v.Y, v.Z); break;
                case Entity e: Native.PushEventEntity(e.Id, (uint)e.Kind); break;
                case byte[] bytes:
                    fixed (byte* data = bytes) Native.PushEventBinBuffer(data, bytes.Length);
                    break;
                case Json json: PushText(json.Text, true); break;
                case MessagePack pack:
                    fixed (byte* data = pack.Bytes) Native.PushEventMsgPackObject(data, pack.Bytes.Length);
                    break;
                default: PushText(JsonSerializer.Serialize(value, value.GetType()), true); break;
            }
        }

        static void PushText(string text, bool json)
        {
            int max = text.Length * 3 + 1;
            if (max <= 512)
            {
                byte* buffer = stackalloc byte[max];
                int n = System.Text.Encoding.UTF8.GetBytes(text, new Span<byte>(buffer, max - 1));
                buffer[n] = 0;
                if (json) Native.PushEventObject(buffer); else Native.PushEventString(buffer);
                return;
            }
            fixed (byte* z = Text.Z(text))
                if (json) Native.PushEventObject(z); else Native.PushEventString(z);
        }

        // The same onto a thread list, from any thread; the cell after the last.
        internal static Cell* PushAnyThread(Cell* cell, object value)
        {
            switch (value)
            {
                case null: return Native.PushEventNull_TS(cell);
                case int i: return Native.PushEventInt32_TS(cell, i);
                case uint u: return Native.PushEventUInt32_TS(cell, unchecked((int)u));
                case short s: return Native.PushEventInt32_TS(cell, s);
                case ushort us: return Native.PushEventInt32_TS(cell, us);
                case byte b: return Native.PushEventInt32_TS(cell, b);
                case sbyte sb: return Native.PushEventInt32_TS(cell, sb);
                case long l: return Native.PushEventInt64_TS(cell, l);
                case ulong ul: return Native.PushEventUInt64_TS(cell, unchecked((long)ul));
                case float f: return Native.PushEventFloat_TS(cell, f);
                case double d: return Native.PushEventFloat_TS(cell, (float)d);
                case bool flag: return Native.PushEventBoolean_TS(cell, flag ? 1 : 0);
                case string text:
                    fixed (byte* z = Text.Z(text)) return Native.PushEventString_TS(cell, z);
                case Vector3 v: return Native.PushEventVector_TS(cell, v.X, v.Y, v.Z);
                case Entity e: return Native.PushEventEntity_TS(cell, e.Id, (uint)e.Kind);
                case byte[] bytes:
                    fixed (byte* data = bytes) return Native.PushEventBinBuffer_TS(cell, data, bytes.Length);
                case MessagePack pack:
                    fixed (byte* data = pack.Bytes) return Native.PushEventMsgPackObject_TS(cell, data, pack.Bytes.Length);
                case Json json:
                    fixed (byte* z = Text.Z(json.Text)) return Native.PushEventObject_TS(cell, z);
                default:
                    fixed (byte* z = Text.Z(JsonSerializer.Serialize(value, value.GetType())))
                        return Native.PushEventObject_TS(cell, z);
            }
        }

        // Hashes of names, for the natives that take several keys.
        internal static ulong[] Hashes(IEnumerable<string> names)
        {
            var list = new List<ulong>();
            foreach (string name in names) list.Add(NameHash.Of(name));
            return list.ToArray();
        }
    }

    /// <summary>A MessagePack value, handed to clients as its JSON text.</summary>
    public sealed class MessagePack
    {
        public MessagePack(byte[] bytes) => Bytes = bytes ?? Array.Empty<byte>();
        public byte[] Bytes { get; }
    }
}

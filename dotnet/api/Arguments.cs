using System;
using System.Collections;
using System.Collections.Generic;
using System.Numerics;
using System.Threading;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>The values that came with an event (a client event, a local event,
    /// a procedure call or its answer), read where the server keeps them: nothing
    /// is copied or converted until a handler asks for a value. They are lent for
    /// the handler's call: read them there, and keep what you need (the values
    /// the getters return, or <see cref="ToArray"/>). Reading them after the
    /// handler returned (a kept <c>Arguments</c>, after an await, from another
    /// thread) throws <see cref="InvalidOperationException"/>.</summary>
    public readonly unsafe struct Arguments : IReadOnlyList<object>
    {
        readonly Cell* cells;
        readonly int count;
        readonly ulong lease;

        internal Arguments(Cell* cells, int count, ulong lease)
        {
            this.cells = cells;
            this.count = count;
            this.lease = lease;
        }

        /// <summary>How many values came.</summary>
        public int Count
        {
            get
            {
                CheckLent();
                return count;
            }
        }

        /// <summary>The value at <paramref name="index"/> as an <c>int</c>, <c>long</c>,
        /// <c>float</c>, <c>string</c>, <c>bool</c>, <c>Vector3</c>, <c>Json</c>,
        /// <c>byte[]</c>, <c>Entity</c> or null.</summary>
        public object this[int index] => Values.Read(At(index));

        public int GetInt32(int index) => *(int*)Value(index, Cell.Int32);
        public long GetInt64(int index) => *(long*)Value(index, Cell.Int64);
        public float GetFloat(int index) => *(float*)Value(index, Cell.Float);
        public bool GetBoolean(int index) => *Value(index, Cell.Boolean) != 0;
        public Vector3 GetVector(int index) => *(Vector3*)Value(index, Cell.Vector);
        public string GetString(int index)
        {
            Cell* cell = At(index);
            if (cell->Type != Cell.String) throw WrongType(index, cell, "string");
            return Text.From(*(byte**)cell, (int)cell->Length);
        }
        /// <summary>The entity at <paramref name="index"/>, or null when it is another kind of value.</summary>
        public Entity GetEntity(int index) => this[index] as Entity;

        /// <summary>A copy of every value, to keep beyond the handler's call.</summary>
        public object[] ToArray()
        {
            CheckLent();
            return Values.Read(cells, (ulong)count);
        }

        public Enumerator GetEnumerator() => new Enumerator(this);
        IEnumerator<object> IEnumerable<object>.GetEnumerator() => GetEnumerator();
        IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();

        public struct Enumerator : IEnumerator<object>
        {
            readonly Arguments args;
            int at;
            internal Enumerator(Arguments args) => (this.args, at) = (args, -1);
            public object Current => args[at];
            public bool MoveNext() => ++at < args.Count;
            public void Reset() => at = -1;
            public void Dispose() { }
        }

        Cell* At(int index)
        {
            CheckLent();
            if ((uint)index >= (uint)count)
                throw new ArgumentOutOfRangeException(nameof(index), $"{count} values came, there is none at {index}");
            return cells + index;
        }

        byte* Value(int index, byte type)
        {
            Cell* cell = At(index);
            if (cell->Type != type) throw WrongType(index, cell, Names[type]);
            return (byte*)cell;
        }

        static readonly string[] Names =
            { "int", "long", "float", "string", "bool", "Vector3", "Json", "", "byte[]", "null", "Entity" };

        static InvalidCastException WrongType(int index, Cell* cell, string wanted) =>
            new($"the value at {index} is {(cell->Type < Names.Length ? Names[cell->Type] : "unknown")}, not {wanted}");

        void CheckLent()
        {
            if (lease != 0 && !Lending.IsLent(lease))
                throw new InvalidOperationException(
                    "the event's values were lent for its handler's call only; keep a copy (ToArray) to use them later");
        }

        // The values lent to the handlers of one event, from Lend until Return.
        // Each loan has its own number, unique across threads; the loans of a
        // thread nest (an event raised by a handler), so the live ones are a
        // stack. A kept Arguments whose loan has ended reads nothing.
        internal sealed class Lending
        {
            static int threads;
            [ThreadStatic] static Lending mine;

            ulong next = (ulong)Interlocked.Increment(ref threads) << 40;
            ulong[] live = new ulong[8];
            int depth;

            internal static Arguments Lend(Cell* cells, ulong count)
            {
                if (cells == null) count = 0;
                if (count > Values.MaxArguments) count = Values.MaxArguments;
                Lending l = mine ??= new Lending();
                if (l.depth == l.live.Length) Array.Resize(ref l.live, l.depth * 2);
                ulong loan = ++l.next;
                l.live[l.depth++] = loan;
                return new Arguments(cells, (int)count, loan);
            }

            internal static void Return() => --mine.depth;

            internal static bool IsLent(ulong loan)
            {
                Lending l = mine;
                if (l == null) return false;
                for (int i = l.depth - 1; i >= 0; --i)
                    if (l.live[i] == loan) return true;
                return false;
            }
        }
    }
}

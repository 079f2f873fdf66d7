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
        readonly Loan loan;
        readonly ulong number;

        // The values of one event, lent under `loan` (its current number):
        // a null pointer reads as no values, and at most 255 are read.
        internal Arguments(Cell* cells, ulong count, Loan loan)
        {
            if (cells == null) count = 0;
            if (count > Values.MaxArguments) count = Values.MaxArguments;
            this.cells = cells;
            this.count = (int)count;
            this.loan = loan;
            number = loan.Number;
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
            if (loan != null && !loan.Holds(number))
                throw new InvalidOperationException(
                    "the event's values were lent for its handler's call only; keep a copy (ToArray) to use them later");
        }

        // The loan the values are under, while it lasts; null for no values
        // (a default Arguments).
        internal Loan Held()
        {
            CheckLent();
            return loan;
        }
    }

    // The loan of one event's values (and of its answer, for a local event)
    // to its handlers, from Begin until End. A thread keeps one loan per
    // nesting depth (a handler may cause another event), reused from event to
    // event; each use has its own number, unique across threads, so values
    // kept past their event, or read on another thread, are refused. Only
    // Begin and the check look up the calling thread.
    internal sealed class Loan
    {
        internal ulong Number;
        internal bool Handled;
        readonly Lender owner;

        Loan(Lender owner) => this.owner = owner;

        internal static Loan Begin() => (Lender.Mine ??= new Lender()).Next();

        // Ends the loan; whether a handler took the event.
        internal bool End()
        {
            Number = 0;
            --owner.Depth;
            return Handled;
        }

        // Whether the use `number` of this loan lasts and the calling thread
        // is its borrower.
        internal bool Holds(ulong number) => Number == number && Lender.Mine == owner;

        // One thread's loans.
        internal sealed class Lender
        {
            static int threads;
            [ThreadStatic] internal static Lender Mine;

            ulong next = (ulong)Interlocked.Increment(ref threads) << 40;
            Loan[] loans = new Loan[8];
            internal int Depth;

            internal Loan Next()
            {
                if (Depth == loans.Length) Array.Resize(ref loans, Depth * 2);
                Loan loan = loans[Depth] ??= new Loan(this);
                ++Depth;
                loan.Number = ++next;
                loan.Handled = false;
                return loan;
            }
        }
    }
}

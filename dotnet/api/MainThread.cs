using System;
using System.Collections.Concurrent;
using System.Runtime.CompilerServices;
using System.Threading;
using ServerApi.Interop;

namespace ServerApi
{
    /// <summary>The server's main thread, which owns the world: every event
    /// arrives on it, and the entity and world calls belong to it. Work from
    /// other threads comes back to it through <see cref="Post"/> (or an await,
    /// which resumes there).</summary>
    public static class MainThread
    {
        static readonly ConcurrentQueue<Action> queue = new ConcurrentQueue<Action>();

        /// <summary>Whether the calling thread is the main thread.</summary>
        public static bool IsCurrent => Threads.OnMain;

        /// <summary>Runs <paramref name="action"/> on the main thread at its next tick;
        /// safe from any thread.</summary>
        public static void Post(Action action)
        {
            if (action == null) throw new ArgumentNullException(nameof(action));
            Enqueue(action);
        }

        // Queued first, counted after: a tick that sees the count finds the
        // actions in the queue. Reading the count is all an idle tick costs.
        static int pending;

        static void Enqueue(Action action)
        {
            queue.Enqueue(action);
            Interlocked.Increment(ref pending);
        }

        // Runs what was queued before this tick began; what those actions
        // queue runs at the next one.
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        internal static void Drain()
        {
            if (Volatile.Read(ref pending) != 0) RunPending();
        }

        static void RunPending()
        {
            for (int n = Interlocked.Exchange(ref pending, 0); n > 0 && queue.TryDequeue(out Action action); --n)
            {
                try { action(); }
                catch (Exception e) { Errors.Report(action, e, "a MainThread.Post action"); }
            }
        }

        // Awaits on the main thread resume on it.
        internal sealed class Context : SynchronizationContext
        {
            public override void Post(SendOrPostCallback d, object state) => Enqueue(new Resume(d, state).Run);
            public override void Send(SendOrPostCallback d, object state)
            {
                if (Threads.OnMain) d(state);
                else throw new InvalidOperationException("Send to the main thread from another thread would block it");
            }
            public override SynchronizationContext CreateCopy() => this;
        }

        sealed class Resume
        {
            readonly SendOrPostCallback callback;
            readonly object state;
            internal Resume(SendOrPostCallback callback, object state) => (this.callback, this.state) = (callback, state);
            internal void Run() => callback(state);
        }
    }
}

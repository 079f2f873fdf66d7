using System;

namespace Bootstrapper
{
    // What a test resource overrides; the host calls it after recording each
    // event. Everything handed over is lent for the call only.
    public abstract unsafe class Resource
    {
        public virtual void OnStart() { }
        public virtual void OnPlayerReady(ushort player) { }
        public virtual void OnPlayerCommand(ushort player, string command) { }
        public virtual void OnPlayerRemoteEvent(ushort player, ulong eventHash, ReadOnlySpan<ArgCell> args) { }
        public virtual void OnTick() { }
    }
}

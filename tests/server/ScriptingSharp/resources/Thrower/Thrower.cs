using ServerApi;

namespace Thrower;

// Fails in every command it hears.
public sealed class ThrowerResource : Resource
{
    public override void OnStart() =>
        Events.PlayerCommand += (player, command) => throw new InvalidOperationException("no command for " + command);
}

using ServerApi;

namespace StartFails;

public sealed class StartFailsResource : Resource
{
    public override void OnStart() => throw new InvalidOperationException("no start today");
}

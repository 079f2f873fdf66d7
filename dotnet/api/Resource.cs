namespace ServerApi
{
    /// <summary>A C# resource: the folder dotnet/resources/&lt;Name&gt;/ holding the
    /// assembly &lt;Name&gt;.dll with one class deriving from this one (and the
    /// assemblies it uses, beside it). The server creates it once and calls
    /// <see cref="OnStart"/> on the main thread, resources in the order of
    /// their names.</summary>
    public abstract class Resource
    {
        /// <summary>The resource's folder name.</summary>
        public string Name { get; internal set; }

        /// <summary>The resource's folder.</summary>
        public string Folder { get; internal set; }

        /// <summary>Subscribe to events and set up the resource here.</summary>
        public virtual void OnStart() { }

        /// <summary>Called when the server shuts down.</summary>
        public virtual void OnStop() { }
    }
}

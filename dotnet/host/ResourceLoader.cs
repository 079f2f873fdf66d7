using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.Loader;
using ServerApi;

namespace Bootstrapper
{
    // The resources of dotnet/resources under the server directory: each
    // folder <name> holds <name>.dll and the assemblies it brings along (its
    // NuGet packages, published beside it). Each resource lives in a load
    // context of its own, named after it, so two resources may carry different
    // versions of one package; the API and the framework are shared by all.
    internal static class ResourceLoader
    {
        internal static void StartAll()
        {
            string root = Path.Combine(Directory.GetCurrentDirectory(), "dotnet", "resources");
            if (!Directory.Exists(root)) return;
            IEnumerable<string> folders = Directory.GetDirectories(root)
                .OrderBy(f => Path.GetFileName(f), StringComparer.Ordinal);
            foreach (string folder in folders) Start(Path.GetFileName(folder), folder);
        }

        static void Start(string name, string folder)
        {
            string main = Path.Combine(folder, name + ".dll");
            if (!File.Exists(main))
            {
                Hosting.ReportLoadFailure(name, $"its folder holds no {name}.dll");
                return;
            }
            Type[] types;
            try
            {
                var context = new ResourceContext(name, main);
                Assembly assembly = context.LoadFromAssemblyPath(main);
                types = assembly.GetTypes()
                    .Where(t => t.IsClass && !t.IsAbstract && typeof(Resource).IsAssignableFrom(t))
                    .ToArray();
            }
            catch (ReflectionTypeLoadException e)
            {
                Hosting.ReportLoadFailure(name, e.LoaderExceptions.FirstOrDefault(x => x != null)?.Message ?? e.Message);
                return;
            }
            catch (Exception e)
            {
                Hosting.ReportLoadFailure(name, e.Message);
                return;
            }
            if (types.Length != 1)
            {
                Hosting.ReportLoadFailure(name, types.Length == 0
                    ? $"{name}.dll has no class deriving from ServerApi.Resource"
                    : $"{name}.dll has {types.Length} classes deriving from ServerApi.Resource, one is expected");
                return;
            }
            if (Hosting.Start(types[0], name, folder)) Hosting.ReportStarted(name);
        }
    }

    internal sealed class ResourceContext : AssemblyLoadContext
    {
        static readonly string Api = typeof(Resource).Assembly.GetName().Name;
        readonly string folder;
        readonly AssemblyDependencyResolver resolver;

        internal ResourceContext(string name, string main) : base(name)
        {
            folder = Path.GetDirectoryName(main);
            try { resolver = new AssemblyDependencyResolver(main); }
            catch (Exception) { resolver = null; }
        }

        protected override Assembly Load(AssemblyName name)
        {
            // One API for every resource, whatever a resource carries along.
            if (name.Name == Api) return null;
            string path = resolver?.ResolveAssemblyToPath(name);
            if (path == null)
            {
                string beside = Path.Combine(folder, name.Name + ".dll");
                if (File.Exists(beside)) path = beside;
            }
            return path == null ? null : LoadFromAssemblyPath(path);
        }

        protected override IntPtr LoadUnmanagedDll(string name)
        {
            string path = resolver?.ResolveUnmanagedDllToPath(name);
            return path == null ? IntPtr.Zero : LoadUnmanagedDllFromPath(path);
        }
    }
}

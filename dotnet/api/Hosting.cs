using System;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using System.Threading;
using ServerApi.Interop;

namespace ServerApi
{
    // What the host assembly drives: the native table, the resources it
    // started and their stop at shutdown.
    internal static unsafe class Hosting
    {
        static readonly List<Resource> started = new List<Resource>();

        // On the main thread, once, before any event.
        internal static void Initialize(ulong count, ulong* hashes, nint* functions)
        {
            Threads.MarkMain();
            SynchronizationContext.SetSynchronizationContext(new MainThread.Context());
            // An exception that escapes a thread a resource started would end
            // the process: it is reported instead, and that thread ends.
            try
            {
                ExceptionHandling.SetUnhandledExceptionHandler(e =>
                {
                    Errors.Report(Errors.ResourceOf(e), e, "a thread of its own");
                    return true;
                });
            }
            catch (InvalidOperationException) { }
            List<string> missing = Native.Initialize(count, hashes, functions);
            if (missing.Count > 0)
                Errors.Report("(host)", new MissingMethodException("the server's table lacks " + string.Join(", ", missing)),
                              "binding the natives");
        }

        // Creates the resource's class and starts it; false (with its error
        // line) when it failed.
        internal static bool Start(Type type, string name, string folder)
        {
            Resource resource;
            try
            {
                resource = (Resource)Activator.CreateInstance(type);
                resource.Name = name;
                resource.Folder = folder;
                resource.OnStart();
            }
            catch (Exception e)
            {
                Errors.Report(name, e is System.Reflection.TargetInvocationException t && t.InnerException != null ? t.InnerException : e,
                              "its start");
                return false;
            }
            started.Add(resource);
            return true;
        }

        internal static void ReportLoadFailure(string name, string reason) =>
            Console.Out.Write($"\u001b[31m[ERROR] \u001b[0mC# resource \u001b[33m{name}\u001b[0m was not loaded: {reason}\n");

        internal static void ReportStarted(string name) =>
            Console.Out.Write($"\u001b[32m[DONE] \u001b[0mC# resource \u001b[33m{name}\u001b[0m started\n");

        // At shutdown: the handlers first, then each resource's own stop, in
        // the reverse order of their starts.
        internal static void Stop()
        {
            Events.RaiseServerShutdown();
            for (int i = started.Count - 1; i >= 0; --i)
            {
                try { started[i].OnStop(); }
                catch (Exception e) { Errors.Report(started[i].Name, e, "its stop"); }
            }
            started.Clear();
            Console.Out.Flush();
        }
    }
}

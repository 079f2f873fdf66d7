namespace Bootstrapper
{
    public static class Program
    {
        // The server runs the entry point before it hands over the native
        // table; the resources start only once the table is there
        // (EventInternalClass.InitializeAPI).
        public static void Main()
        {
        }
    }
}

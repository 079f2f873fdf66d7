namespace Bootstrapper
{
    public static class Program
    {
        public static void Main()
        {
            System.Console.WriteLine("Bootstrapper: entry point reached");
        }
    }
}

using System.Text;

namespace Plates
{
    public static class PlateText
    {
        // The letters and digits of a name, upper case, at most eight.
        public static string From(string name)
        {
            var plate = new StringBuilder();
            foreach (char c in name ?? "")
            {
                if (plate.Length == 8) break;
                if (char.IsAsciiLetterOrDigit(c)) plate.Append(char.ToUpperInvariant(c));
            }
            return plate.Length == 0 ? "ZAVO" : plate.ToString();
        }
    }
}

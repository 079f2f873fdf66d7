// Writes synthetic archive cipher tables to the given path (bin/enc.dat of a
// server directory), for trying the server without the game's own file. Real
// clients need the game's tables.

#include <iostream>

#include "SyntheticTables.h"
#include "tools/common/Usage.h"

namespace {

constexpr char kUsage[] =
    "usage: zavo-enc-tables PATH\n"
    "\n"
    "Writes synthetic archive cipher tables to PATH (bin/enc.dat of a server\n"
    "directory), so that the server can be tried without the game's own file.\n"
    "Real clients need the game's bin/enc.dat.\n";

}  // namespace

int main(int argc, char** argv) {
  zavo_tools::CheckPlainArguments(argc, argv, "zavo-enc-tables", kUsage);
  if (argc != 2) zavo_tools::UsageError("zavo-enc-tables", "one path is needed", kUsage);
  if (!zavo_tools::WriteSyntheticTables(argv[1])) {
    std::cerr << "cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}

// Writes synthetic archive cipher tables to the given path (bin/enc.dat of a
// server directory), for trying the server without the game's own file. Real
// clients need the game's tables.

#include <iostream>

#include "SyntheticTables.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zavo-enc-tables <path of enc.dat>\n";
    return 2;
  }
  if (!zavo_tools::WriteSyntheticTables(argv[1])) {
    std::cerr << "cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}

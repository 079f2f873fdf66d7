#pragma once
// A cell as readable text, so that tests compare whole cells in one line:
// "tag 10 len 0 value 01 07 00 00 00 00 00 00" for cells that own nothing,
// "tag 3 len 5 'hello'" (owned bytes, printed raw) for text, JSON and binary.

#include <cstdio>
#include <string>

#include "zavo/Arguments.h"

namespace bridgetest {

inline std::string CellText(const zavo::arg_t& cell) {
  std::string text = "tag " + std::to_string(static_cast<int>(cell.Type())) + " len " + std::to_string(cell.length);
  if (cell.OwnsBytes()) return text + " '" + std::string(cell.View()) + "'";
  text += " value";
  for (unsigned char byte : cell.value) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", byte);
    text += hex;
  }
  return text;
}

}  // namespace bridgetest

// A plug-in file as the loader checks it before handing it to dlopen: the
// input is the whole file. The check may only read inside the file, and a
// file it accepts must have its header, its program headers and every range
// they name inside the file.

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "server/PluginFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > size || out.size() > size - offset) return false;
    std::memcpy(out.data(), data + offset, out.size());
    return true;
  };
  if (!qor::IsLoadableLibraryImage(size, read)) return 0;

  ElfW(Ehdr) header;
  std::memcpy(&header, data, sizeof header);
  if (header.e_phoff > size || std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)) > size - header.e_phoff) std::abort();
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) entry;
    std::memcpy(&entry, data + header.e_phoff + i * sizeof entry, sizeof entry);
    if (entry.p_offset > size || entry.p_filesz > size - entry.p_offset) std::abort();
  }
  return 0;
}

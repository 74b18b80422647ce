#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvor {

// The bytes an ELF file puts into the target's memory, as objcopy -O ihex
// takes them: every allocated section with contents (SHF_ALLOC, not
// SHT_NOBITS, not empty) at its load address. The load address comes from
// the loadable segment that holds the section: the segment's physical
// address plus the section's offset into the segment's bytes, not the
// section's run address (a .data that is copied from flash to RAM at start
// is written where it is stored). Padding a segment carries between two
// sections is not written. A section in no segment loads at its own
// address.
//
// ELF32 and ELF64, either byte order. The file is untrusted: every offset,
// size and count is checked against the file before it is used, and what
// does not fit is a problem, not a read.
struct ElfSection {
  std::string name;      // printable, shortened; "section N" when it has none
  uint32_t index = 0;    // in the section header table
  uint64_t address = 0;  // load address (may lie beyond 32 bits in ELF64)
  uint64_t offset = 0;   // of its bytes in the file
  uint64_t size = 0;     // bytes, all of them inside the file
};

struct ElfProblem {
  std::string where;  // "ELF header", "section 3 (.text)", ...
  std::string text;
};

struct ElfContents {
  bool elf64 = false;
  bool big_endian = false;
  std::vector<ElfSection> sections;  // in section header order
  std::vector<ElfProblem> problems;  // a file with any is not to be written
};

ElfContents ReadElf(const uint8_t* data, size_t size);

}  // namespace halvor

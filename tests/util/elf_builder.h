#pragma once
// Writes small ELF files field by field, for the cases a linker never makes:
// either byte order and class, sections and segments wherever a test puts
// them, and headers that lie about offsets, sizes and counts.
#include <cstdint>
#include <string>
#include <vector>

namespace halvor::test {

struct ElfSectionSpec {
  std::string name;
  uint32_t type = 1;   // SHT_PROGBITS
  uint64_t flags = 2;  // SHF_ALLOC
  uint64_t addr = 0;
  std::vector<uint8_t> bytes;  // placed in the file unless `offset` is set
  uint64_t offset = 0;         // 0: wherever the builder puts the bytes
  uint64_t size = 0;           // 0: the number of bytes
};

struct ElfSegmentSpec {
  uint32_t type = 1;  // PT_LOAD
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
};

struct ElfSpec {
  bool elf64 = false;
  bool big = false;
  std::vector<ElfSectionSpec> sections;  // section 0 (null) and the name table are added
  std::vector<ElfSegmentSpec> segments;
};

// Where Build puts each section's bytes when the spec leaves it open: one
// after another from this offset, in order.
inline constexpr uint64_t kElfDataStart = 0x1000;

class CElfBuilder {
 public:
  explicit CElfBuilder(const ElfSpec& spec) : spec_(spec) {}

  // The file, and the offset of each section's bytes in it.
  std::vector<uint8_t> Build(std::vector<uint64_t>* offsets = nullptr) {
    const bool w = spec_.elf64;
    const uint64_t eh = w ? 64 : 52, ph = w ? 56 : 32, sh = w ? 64 : 40;
    std::string names(1, '\0');
    std::vector<uint32_t> name_at;
    for (const ElfSectionSpec& s : spec_.sections) {
      name_at.push_back(static_cast<uint32_t>(names.size()));
      names += s.name + '\0';
    }
    const uint32_t shstrtab_name = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';

    uint64_t at = kElfDataStart;
    std::vector<uint64_t> placed;
    for (const ElfSectionSpec& s : spec_.sections) {
      placed.push_back(s.offset ? s.offset : at);
      if (!s.offset) at += s.bytes.size();
    }
    const uint64_t names_at = at;
    at += names.size();
    const uint64_t shoff = (at + 7) & ~uint64_t{7};
    const uint32_t shnum = static_cast<uint32_t>(spec_.sections.size() + 2);
    bytes_.assign(shoff + shnum * sh, 0);

    // Header.
    bytes_[0] = 0x7F, bytes_[1] = 'E', bytes_[2] = 'L', bytes_[3] = 'F';
    bytes_[4] = w ? 2 : 1;
    bytes_[5] = spec_.big ? 2 : 1;
    bytes_[6] = 1;
    Put(16, 2, 2);  // ET_EXEC
    Put(18, 2, 8);  // a machine; the reader does not look
    Put(20, 4, 1);
    const uint64_t phoff = spec_.segments.empty() ? 0 : eh;
    if (w) {
      Put(32, 8, phoff), Put(40, 8, shoff), Put(52, 2, eh), Put(54, 2, ph);
      Put(56, 2, spec_.segments.size()), Put(58, 2, sh), Put(60, 2, shnum), Put(62, 2, shnum - 1);
    } else {
      Put(28, 4, phoff), Put(32, 4, shoff), Put(40, 2, eh), Put(42, 2, ph);
      Put(44, 2, spec_.segments.size()), Put(46, 2, sh), Put(48, 2, shnum), Put(50, 2, shnum - 1);
    }
    for (size_t i = 0; i < spec_.segments.size(); ++i) {
      const ElfSegmentSpec& p = spec_.segments[i];
      const uint64_t e = eh + i * ph;
      if (w) {
        Put(e, 4, p.type), Put(e + 8, 8, p.offset), Put(e + 16, 8, p.vaddr);
        Put(e + 24, 8, p.paddr), Put(e + 32, 8, p.filesz), Put(e + 40, 8, p.memsz);
      } else {
        Put(e, 4, p.type), Put(e + 4, 4, p.offset), Put(e + 8, 4, p.vaddr);
        Put(e + 12, 4, p.paddr), Put(e + 16, 4, p.filesz), Put(e + 20, 4, p.memsz);
      }
    }
    auto section = [&](uint32_t index, uint32_t name, uint32_t type, uint64_t flags, uint64_t addr,
                       uint64_t offset, uint64_t size) {
      const uint64_t e = shoff + index * sh;
      Put(e, 4, name), Put(e + 4, 4, type);
      if (w) {
        Put(e + 8, 8, flags), Put(e + 16, 8, addr), Put(e + 24, 8, offset), Put(e + 32, 8, size);
      } else {
        Put(e + 8, 4, flags), Put(e + 12, 4, addr), Put(e + 16, 4, offset), Put(e + 20, 4, size);
      }
    };
    for (size_t i = 0; i < spec_.sections.size(); ++i) {
      const ElfSectionSpec& s = spec_.sections[i];
      if (placed[i] + s.bytes.size() <= bytes_.size()) {
        std::copy(s.bytes.begin(), s.bytes.end(), bytes_.begin() + static_cast<long>(placed[i]));
      }
      section(static_cast<uint32_t>(i + 1), name_at[i], s.type, s.flags, s.addr, placed[i],
              s.size ? s.size : s.bytes.size());
    }
    std::copy(names.begin(), names.end(), bytes_.begin() + static_cast<long>(names_at));
    section(shnum - 1, shstrtab_name, 3, 0, 0, names_at, names.size());
    if (offsets) *offsets = placed;
    return bytes_;
  }

  // Where the section header table starts in what Build gave (to spoil it).
  static uint64_t SectionTableOffset(const std::vector<uint8_t>& file, bool elf64, bool big) {
    uint64_t v = 0;
    const size_t at = elf64 ? 40 : 32, n = elf64 ? 8 : 4;
    for (size_t i = 0; i < n; ++i) v = v << 8 | file[at + (big ? i : n - 1 - i)];
    return v;
  }

 private:
  void Put(uint64_t at, unsigned n, uint64_t value) {
    for (unsigned i = 0; i < n; ++i) {
      bytes_[at + (spec_.big ? n - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
    }
  }

  ElfSpec spec_;
  std::vector<uint8_t> bytes_;
};

// Writes `value` into `file` at `at` as an `n`-byte field of the given order.
inline void PutField(std::vector<uint8_t>* file, uint64_t at, unsigned n, uint64_t value,
                     bool big) {
  for (unsigned i = 0; i < n; ++i) {
    (*file)[at + (big ? n - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace halvor::test

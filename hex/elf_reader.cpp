/*
 * Reads an ELF32 or ELF64 file of either byte order and lists its allocated sections with
 * contents, each at the address it is stored at. ReadElf checks the identification bytes and
 * builds a CElfFile that decodes fields at fixed offsets in the file's byte order. It then
 * resolves the counts kept in section header 0 and checks both header tables against the file size
 * before reading any entry. Loadable and TLS segments are gathered, and each section takes its
 * load address from the first segment holding it in both file and memory. A header failure returns
 * at once with one problem and no sections, while a section whose bytes lie outside the file is
 * reported and skipped.
 */
#include "hex/elf_reader.h"

#include <cstdio>
#include <cstring>

namespace halvor {

namespace {

// Standard ELF values for the identification class and data bytes, section types and flags, and
// segment types.
constexpr uint8_t kClass32 = 1, kClass64 = 2;
constexpr uint8_t kLittle = 1, kBig = 2;
constexpr uint32_t kShtNull = 0, kShtNobits = 8;
constexpr uint64_t kShfAlloc = 0x2, kShfTls = 0x400;
constexpr uint32_t kPtLoad = 1, kPtTls = 7;
// Escapes of the header's 16-bit fields into section header 0.
constexpr uint16_t kPnXnum = 0xFFFF, kShnXindex = 0xFFFF;
// Pairs of (section, segment) tried when finding which segment loads which
// section: far more than any linker's output has, and a bound on the time a
// file built to have millions of each can take.
constexpr uint64_t kMatchBudget = uint64_t{1} << 26;
// Longer names are cut to this many characters and end in "...".
constexpr size_t kNameMax = 64;

// The counts are 32 bits wide because their values from section header 0 may exceed the header's
// 16-bit fields.
struct Header {
  uint64_t phoff = 0, shoff = 0;
  uint32_t phnum = 0, shnum = 0, shstrndx = 0;
  uint16_t phentsize = 0, shentsize = 0;
};

struct SectionHeader {
  uint32_t name = 0, type = 0, link = 0, info = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0;
};

struct Segment {
  uint32_t type = 0;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
};

// `length` bytes from `offset` lie inside a file of `size` bytes, without
// overflowing on the way.
bool Within(uint64_t offset, uint64_t length, uint64_t size) {
  // The subtraction happens only once offset <= size holds, so it cannot wrap. offset 10, length
  // 6, size 16 passes; offset 17 fails without computing size - offset.
  return offset <= size && length <= size - offset;
}

// Decodes fields without any bounds check of its own; ReadElf proves every read lies inside the
// file.
class CElfFile {
 public:
  // The caller checks every field's place against the file before reading it.
  CElfFile(const uint8_t* data, bool elf64, bool big) : data_(data), elf64_(elf64), big_(big) {}

  uint64_t U16(uint64_t at) const { return Get(at, 2); }
  uint64_t U32(uint64_t at) const { return Get(at, 4); }

  // Fixed header offsets differ because ELF64 widens the entry, program header and section header
  // fields to 8 bytes.
  Header ReadHeader() const {
    Header h;
    if (elf64_) {
      h.phoff = Get(32, 8);
      h.shoff = Get(40, 8);
      h.phentsize = static_cast<uint16_t>(U16(54));
      h.phnum = static_cast<uint32_t>(U16(56));
      h.shentsize = static_cast<uint16_t>(U16(58));
      h.shnum = static_cast<uint32_t>(U16(60));
      h.shstrndx = static_cast<uint32_t>(U16(62));
    } else {
      h.phoff = U32(28);
      h.shoff = U32(32);
      h.phentsize = static_cast<uint16_t>(U16(42));
      h.phnum = static_cast<uint32_t>(U16(44));
      h.shentsize = static_cast<uint16_t>(U16(46));
      h.shnum = static_cast<uint32_t>(U16(48));
      h.shstrndx = static_cast<uint32_t>(U16(50));
    }
    return h;
  }

  // The caller has checked that the entry lies inside the file.
  SectionHeader ReadSection(uint64_t at) const {
    SectionHeader s;
    s.name = static_cast<uint32_t>(U32(at));
    s.type = static_cast<uint32_t>(U32(at + 4));
    // ELF64 widens flags, addr, offset and size to 8 bytes, which moves link and info from 24 and
    // 28 to 40 and 44.
    if (elf64_) {
      s.flags = Get(at + 8, 8);
      s.addr = Get(at + 16, 8);
      s.offset = Get(at + 24, 8);
      s.size = Get(at + 32, 8);
      s.link = static_cast<uint32_t>(U32(at + 40));
      s.info = static_cast<uint32_t>(U32(at + 44));
    } else {
      s.flags = U32(at + 8);
      s.addr = U32(at + 12);
      s.offset = U32(at + 16);
      s.size = U32(at + 20);
      s.link = static_cast<uint32_t>(U32(at + 24));
      s.info = static_cast<uint32_t>(U32(at + 28));
    }
    return s;
  }

  // In ELF64 the segment flags word sits right after the type, so offset starts at 8. ELF32 puts
  // the flags after memsz, so offset starts at 4.
  Segment ReadSegment(uint64_t at) const {
    Segment p;
    p.type = static_cast<uint32_t>(U32(at));
    if (elf64_) {
      p.offset = Get(at + 8, 8);
      p.vaddr = Get(at + 16, 8);
      p.paddr = Get(at + 24, 8);
      p.filesz = Get(at + 32, 8);
      p.memsz = Get(at + 40, 8);
    } else {
      p.offset = U32(at + 4);
      p.vaddr = U32(at + 8);
      p.paddr = U32(at + 12);
      p.filesz = U32(at + 16);
      p.memsz = U32(at + 20);
    }
    return p;
  }

  // Smallest valid sizes; a file may declare larger entries, and the stride always uses the
  // declared size.
  size_t HeaderSize() const { return elf64_ ? 64 : 52; }
  size_t SectionEntrySize() const { return elf64_ ? 64 : 40; }
  size_t SegmentEntrySize() const { return elf64_ ? 56 : 32; }

 private:
  // Builds the value most significant byte first. Little-endian bytes 34 12 read data[at+1] =
  // 0x12, then 0x34, giving 0x1234.
  uint64_t Get(uint64_t at, unsigned bytes) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      const uint64_t b = data_[at + (big_ ? i : bytes - 1 - i)];
      value = value << 8 | b;
    }
    return value;
  }

  const uint8_t* data_;
  bool elf64_;
  bool big_;
};

// Always passes three values and the format uses as many as it names; text past 199 characters is
// cut off.
std::string Format(const char* format, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// A section's name from the section name table, as far as it is printable;
// empty when the table or the offset is unusable.
std::string SectionName(const uint8_t* data, size_t size, const SectionHeader* names,
                        uint32_t offset) {
  // A NOBITS table has no bytes in the file, and an offset past the table's end names nothing.
  if (names == nullptr || names->type == kShtNobits || !Within(names->offset, names->size, size) ||
      offset >= names->size) {
    return {};
  }
  const uint8_t* first = data + names->offset + offset;
  // Bounds the scan to the table, so a name with no terminator stops at the table's end.
  const size_t room = static_cast<size_t>(names->size - offset);
  std::string name;
  for (size_t i = 0; i < room && first[i] != 0; ++i) {
    if (name.size() == kNameMax) {
      name += "...";
      break;
    }
    const uint8_t c = first[i];
    // Spaces, control bytes and bytes from 0x7F up become '?'.
    name += (c > ' ' && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return name;
}

}  // namespace

ElfContents ReadElf(const uint8_t* data, size_t size) {
  ElfContents out;
  auto problem = [&out](std::string where, std::string text) {
    out.problems.push_back({std::move(where), std::move(text)});
  };
  // Sixteen bytes cover the identification block, including the class, encoding and version bytes
  // read next.
  if (size < 16 || std::memcmp(data,
                               "\x7F"
                               "ELF",
                               4) != 0) {
    problem("ELF header", "not an ELF file: it does not start with the ELF magic number");
    return out;
  }
  const uint8_t elf_class = data[4], encoding = data[5], version = data[6];
  if (elf_class != kClass32 && elf_class != kClass64) {
    problem("ELF header", Format("unknown file class %llu (1 is ELF32, 2 is ELF64)", elf_class));
    return out;
  }
  if (encoding != kLittle && encoding != kBig) {
    problem("ELF header",
            Format("unknown byte order %llu (1 is little endian, 2 big endian)", encoding));
    return out;
  }
  if (version != 1) {
    problem("ELF header", Format("unknown ELF version %llu (1 is the only one)", version));
    return out;
  }
  out.elf64 = elf_class == kClass64;
  out.big_endian = encoding == kBig;
  const CElfFile elf(data, out.elf64, out.big_endian);
  // Checked before ReadHeader, whose reads reach up to byte 63 in ELF64.
  if (size < elf.HeaderSize()) {
    problem("ELF header", Format("the file ends inside the ELF header (%llu of %llu bytes)", size,
                                 elf.HeaderSize()));
    return out;
  }
  Header h = elf.ReadHeader();

  // The section header table, with the counts that section 0 holds when the
  // header's 16-bit fields cannot.
  if (h.shoff == 0) {
    problem("ELF header", "the file has no section header table, so it names no sections to write");
    return out;
  }
  if (h.shentsize < elf.SectionEntrySize()) {
    problem("ELF header", Format("section header entries of %llu bytes, too small for one (%llu)",
                                 h.shentsize, elf.SectionEntrySize()));
    return out;
  }
  if (!Within(h.shoff, h.shentsize, size)) {
    problem(
        "section header table",
        Format("it starts at offset 0x%llX, past the end of the file (%llu bytes)", h.shoff, size));
    return out;
  }
  // Entry 0 fits, because the check above covered one entry at shoff.
  const SectionHeader first = elf.ReadSection(h.shoff);
  // A section count of 0 means section 0's size holds it, clamped to 32 bits. The index escape is
  // resolved from link, and the segment count escape from info.
  if (h.shnum == 0)
    h.shnum = first.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(first.size);
  if (h.shstrndx == kShnXindex) h.shstrndx = first.link;
  if (h.phnum == kPnXnum) h.phnum = first.info;
  // Computed in 64 bits: at most 0xFFFFFFFF times 0xFFFF, which cannot overflow.
  if (!Within(h.shoff, uint64_t{h.shnum} * h.shentsize, size)) {
    problem("section header table",
            Format("%llu entries of %llu bytes from offset 0x%llX run past the end of the file",
                   h.shnum, h.shentsize, h.shoff));
    return out;
  }

  std::vector<Segment> loads;
  if (h.phnum > 0) {
    if (h.phentsize < elf.SegmentEntrySize()) {
      problem("ELF header", Format("program header entries of %llu bytes, too small for one (%llu)",
                                   h.phentsize, elf.SegmentEntrySize()));
      return out;
    }
    // An offset of 0 counts as no table, because the ELF header itself lies there.
    if (h.phoff == 0 || !Within(h.phoff, uint64_t{h.phnum} * h.phentsize, size)) {
      problem("program header table",
              Format("%llu entries of %llu bytes from offset 0x%llX run past the end of the file",
                     h.phnum, h.phentsize, h.phoff));
      return out;
    }
  }
  // Linkers that leave every physical address 0 give no load addresses at
  // all: with more than one loadable segment, the sections then load at
  // their own addresses (as objcopy takes them), not all on top of one
  // another at 0.
  bool any_paddr = false;
  uint32_t nonempty_loads = 0;
  for (uint32_t i = 0; i < h.phnum; ++i) {
    const Segment p = elf.ReadSegment(h.phoff + uint64_t{i} * h.phentsize);
    if (p.paddr != 0) any_paddr = true;
    if (p.type == kPtLoad && p.memsz != 0) ++nonempty_loads;
    // Empty PT_LOAD and TLS segments are kept for matching; only non-empty PT_LOAD segments count
    // toward own_addresses.
    if (p.type == kPtLoad || p.type == kPtTls) loads.push_back(p);
  }
  // Two non-empty loads with every paddr 0 leave each section at its own address. A single one is
  // still matched and yields 0 plus the section's offset into it.
  const bool own_addresses = !any_paddr && nonempty_loads > 1;

  const SectionHeader* names = nullptr;
  SectionHeader names_header;
  // A missing or out-of-table index leaves names null, so every section is named "section N".
  if (h.shstrndx != 0 && h.shstrndx < h.shnum) {
    names_header = elf.ReadSection(h.shoff + uint64_t{h.shstrndx} * h.shentsize);
    names = &names_header;
  }

  uint64_t work = 0;
  // Starts at 1 because section header entry 0 is the reserved null entry that held the extended
  // counts.
  for (uint32_t i = 1; i < h.shnum; ++i) {
    const SectionHeader s = elf.ReadSection(h.shoff + uint64_t{i} * h.shentsize);
    if ((s.flags & kShfAlloc) == 0 || s.type == kShtNobits || s.type == kShtNull || s.size == 0) {
      continue;
    }
    ElfSection section;
    section.index = i;
    section.name = SectionName(data, size, names, s.name);
    if (section.name.empty()) section.name = Format("section %llu", i);
    const std::string where = Format("section %llu", i) + " (" + section.name + ")";
    // Only this section is dropped; the ones after it are still read.
    if (!Within(s.offset, s.size, size)) {
      problem(where, Format("its %llu bytes at offset 0x%llX run past the end of the file "
                            "(%llu bytes): the file may be cut short",
                            s.size, s.offset, size));
      continue;
    }
    section.offset = s.offset;
    section.size = s.size;
    // The run address stays the load address when no segment holds the section.
    section.address = s.addr;
    // The first segment of the section's kind whose file bytes and memory
    // both hold the section decides where it is stored.
    const bool tls = (s.flags & kShfTls) != 0;
    const std::vector<Segment> none;
    for (const Segment& p : own_addresses ? none : loads) {
      // The count runs across all sections, so 2^26 caps the whole matching, not one section's.
      if (++work > kMatchBudget) break;
      if ((p.type == kPtTls) != tls) continue;
      // Each subtraction follows the comparison that keeps it from wrapping; the same holds for
      // the memory test.
      const bool in_file = s.offset >= p.offset && s.offset - p.offset <= p.filesz &&
                           s.size <= p.filesz - (s.offset - p.offset);
      const bool in_memory = s.addr >= p.vaddr && s.addr - p.vaddr <= p.memsz &&
                             s.size <= p.memsz - (s.addr - p.vaddr);
      if (in_file && in_memory) {
        // Segment at file offset 0x1000 with paddr 0x08004000, and a section at file offset
        // 0x1200: the load address is 0x08004200, whatever RAM address s.addr names.
        section.address = p.paddr + (s.offset - p.offset);
        break;
      }
    }
    // Hitting the budget drops every section gathered so far; only problems are returned.
    if (work > kMatchBudget) {
      problem("program header table",
              Format("%llu sections and %llu segments are too many to match up", h.shnum,
                     loads.size()));
      out.sections.clear();
      return out;
    }
    out.sections.push_back(std::move(section));
  }
  return out;
}

}  // namespace halvor

// The ELF reader on files written field by field: where sections load, which
// are taken, and every way a header can lie about the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex/elf_reader.h"
#include "util/elf_builder.h"

namespace halvor {
namespace {

using test::CElfBuilder;
using test::ElfSectionSpec;
using test::ElfSegmentSpec;
using test::ElfSpec;
using test::PutField;

std::vector<uint8_t> Data(size_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

ElfContents Read(const std::vector<uint8_t>& file) { return ReadElf(file.data(), file.size()); }

std::string Problems(const ElfContents& c) {
  std::string s;
  for (const ElfProblem& p : c.problems) s += p.where + ": " + p.text + "\n";
  return s;
}

// A flash image's usual shape: code at its run address, initialised data run
// in RAM but stored in flash after the code (VMA and LMA apart), a .bss.
ElfSpec Firmware(bool elf64, bool big) {
  ElfSpec spec;
  spec.elf64 = elf64;
  spec.big = big;
  spec.sections = {
      {".text", 1, 0x6, 0x9D000000, Data(0x20, 0x10)},
      {".data", 1, 0x3, 0xA0000000, Data(0x10, 0x80)},
      {".bss", 8, 0x3, 0xA0000010, {}, 0, 0x100},
      {".comment", 1, 0x30, 0, Data(8, 0x41)},
  };
  // .text at 0x1000, .data right after it at 0x1020.
  spec.segments = {
      {1, 0x1000, 0x9D000000, 0x9D000000, 0x20, 0x20},
      {1, 0x1020, 0xA0000000, 0x9D000020, 0x10, 0x110},
  };
  return spec;
}

TEST(ElfReader, AllocatedSectionsWithContentsAtTheirLoadAddressesInEveryClassAndByteOrder) {
  for (const bool elf64 : {false, true}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(elf64 ? "ELF64" : "ELF32") + (big ? " big" : " little"));
      const ElfContents c = Read(CElfBuilder(Firmware(elf64, big)).Build());
      EXPECT_EQ(Problems(c), "");
      EXPECT_EQ(c.elf64, elf64);
      EXPECT_EQ(c.big_endian, big);
      // Neither the .bss (no contents) nor .comment (not allocated).
      ASSERT_EQ(c.sections.size(), 2u);
      EXPECT_EQ(c.sections[0].name, ".text");
      EXPECT_EQ(c.sections[0].address, 0x9D000000u);
      EXPECT_EQ(c.sections[0].offset, test::kElfDataStart);
      EXPECT_EQ(c.sections[0].size, 0x20u);
      // Stored in flash, not where it runs.
      EXPECT_EQ(c.sections[1].name, ".data");
      EXPECT_EQ(c.sections[1].address, 0x9D000020u);
      EXPECT_EQ(c.sections[1].size, 0x10u);
    }
  }
}

TEST(ElfReader, LoadAddressFollowsTheSegmentThatHoldsTheSection) {
  struct Case {
    const char* name;
    uint64_t data_vma;  // where .data runs
    std::vector<ElfSegmentSpec> segments;
    uint64_t text, data;  // where .text and .data load
  };
  const Case cases[] = {
      // No program headers (a relocatable file): each at its own address.
      {"no segments", 0xA0000000, {}, 0x9D000000, 0xA0000000},
      // The first segment that holds the section in file and memory wins.
      {"two candidates",
       0x9D000020,
       {{1, 0x1000, 0x9D000000, 0x9D100000, 0x30, 0x30},
        {1, 0x1000, 0x9D000000, 0x9D200000, 0x30, 0x30}},
       0x9D100000,
       0x9D100020},
      // A segment of another type places nothing.
      {"note segment only",
       0xA0000000,
       {{4, 0x1000, 0x9D000000, 0x12345678, 0x30, 0x30}},
       0x9D000000,
       0xA0000000},
      // Every physical address 0 and more than one loadable segment: the
      // linker gave no load addresses, so each section stays at its own.
      {"physical addresses all 0",
       0xA0000000,
       {{1, 0x1000, 0x9D000000, 0, 0x20, 0x20}, {1, 0x1020, 0xA0000000, 0, 0x10, 0x10}},
       0x9D000000,
       0xA0000000},
      // A single segment at physical 0 is a real load address.
      {"one segment at 0", 0x9D000020, {{1, 0x1000, 0x9D000000, 0, 0x30, 0x30}}, 0, 0x20},
      // .data's file bytes reach past the segment's: not held by it.
      {"segment too short in the file",
       0x9D000020,
       {{1, 0x1000, 0x9D000000, 0x9D300000, 0x2F, 0x30}},
       0x9D300000,
       0x9D000020},
      // .data runs outside the segment's memory: not held by it either.
      {"segment too short in memory",
       0x9D000020,
       {{1, 0x1000, 0x9D000000, 0x9D300000, 0x30, 0x2F}},
       0x9D300000,
       0x9D000020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElfSpec spec = Firmware(false, false);
    spec.sections[1].addr = c.data_vma;
    spec.segments = c.segments;
    const ElfContents r = Read(CElfBuilder(spec).Build());
    EXPECT_EQ(Problems(r), "");
    ASSERT_EQ(r.sections.size(), 2u);
    EXPECT_EQ(r.sections[0].address, c.text);
    EXPECT_EQ(r.sections[1].address, c.data);
  }
}

TEST(ElfReader, ThreadLocalDataLoadsFromItsOwnSegment) {
  ElfSpec spec = Firmware(false, false);
  spec.sections[1].flags = 0x403;  // SHF_TLS
  spec.segments = {{1, 0x1000, 0x9D000000, 0x9D000000, 0x30, 0x30},
                   {7, 0x1020, 0xA0000000, 0x9D000800, 0x10, 0x10}};
  const ElfContents r = Read(CElfBuilder(spec).Build());
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[1].address, 0x9D000800u);
}

TEST(ElfReader, NamesFromTheNameTableOrByIndexWhenItIsUnusable) {
  ElfSpec spec = Firmware(false, false);
  std::vector<uint8_t> file = CElfBuilder(spec).Build();
  // The name table's offset far past the end of the file.
  const uint64_t shoff = CElfBuilder::SectionTableOffset(file, false, false);
  const uint64_t names_entry = shoff + 5 * 40;
  PutField(&file, names_entry + 16, 4, 0xFFFFFFF0u, false);
  const ElfContents r = Read(file);
  EXPECT_EQ(Problems(r), "");
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[0].name, "section 1");
  EXPECT_EQ(r.sections[1].name, "section 2");
}

TEST(ElfReader, ExtendedSectionCountAndNameIndexFromSectionZero) {
  ElfSpec spec = Firmware(true, true);
  std::vector<uint8_t> file = CElfBuilder(spec).Build();
  const uint64_t shoff = CElfBuilder::SectionTableOffset(file, true, true);
  PutField(&file, 60, 2, 0, true);          // e_shnum 0: the count is in section 0
  PutField(&file, 62, 2, 0xFFFF, true);     // e_shstrndx escaped
  PutField(&file, shoff + 32, 8, 6, true);  // sh_size of section 0: 6 sections
  PutField(&file, shoff + 40, 4, 5, true);  // sh_link of section 0: names in 5
  const ElfContents r = Read(file);
  EXPECT_EQ(Problems(r), "");
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[1].name, ".data");
}

// Each is a file whose header or tables point outside it; none may be read
// past its end, and each is told.
TEST(ElfReader, HostileHeadersAreProblemsNotReads) {
  struct Case {
    const char* name;
    bool elf64;
    void (*spoil)(std::vector<uint8_t>* file, uint64_t shoff);
    const char* where;
    const char* text;
  };
  const Case cases[] = {
      {"not ELF", false, [](std::vector<uint8_t>* f, uint64_t) { (*f)[1] = 'X'; }, "ELF header",
       "not an ELF file"},
      {"class 3", false, [](std::vector<uint8_t>* f, uint64_t) { (*f)[4] = 3; }, "ELF header",
       "unknown file class 3"},
      {"byte order 0", false, [](std::vector<uint8_t>* f, uint64_t) { (*f)[5] = 0; }, "ELF header",
       "unknown byte order"},
      {"version 2", false, [](std::vector<uint8_t>* f, uint64_t) { (*f)[6] = 2; }, "ELF header",
       "unknown ELF version"},
      {"cut in the header", true, [](std::vector<uint8_t>* f, uint64_t) { f->resize(40); },
       "ELF header", "ends inside the ELF header"},
      {"no section table", false,
       [](std::vector<uint8_t>* f, uint64_t) { PutField(f, 32, 4, 0, false); }, "ELF header",
       "no section header table"},
      {"section table past the end", true,
       [](std::vector<uint8_t>* f, uint64_t) { PutField(f, 40, 8, ~uint64_t{0} - 8, false); },
       "section header table", "past the end of the file"},
      {"section table cut short", false,
       [](std::vector<uint8_t>* f, uint64_t) { f->resize(f->size() - 1); }, "section header table",
       "run past the end of the file"},
      {"entries too small", false,
       [](std::vector<uint8_t>* f, uint64_t) { PutField(f, 46, 2, 39, false); }, "ELF header",
       "too small"},
      {"65535 program headers", false,
       [](std::vector<uint8_t>* f, uint64_t) { PutField(f, 44, 2, 0xFFFE, false); },
       "program header table", "run past the end of the file"},
      {"section bytes past the end", false,
       [](std::vector<uint8_t>* f, uint64_t shoff) {
         PutField(f, shoff + 40 + 20, 4, 0xFFFFFFF0u, false);
       },
       "section 1 (.text)", "run past the end of the file"},
      {"offset plus size overflows", true,
       [](std::vector<uint8_t>* f, uint64_t shoff) {
         PutField(f, shoff + 64 + 24, 8, 0x10, false);
         PutField(f, shoff + 64 + 32, 8, ~uint64_t{0} - 8, false);
       },
       "section 1 (.text)", "run past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = CElfBuilder(Firmware(c.elf64, false)).Build();
    c.spoil(&file, CElfBuilder::SectionTableOffset(file, c.elf64, false));
    const ElfContents r = Read(file);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_EQ(r.problems[0].where, c.where);
    EXPECT_NE(r.problems[0].text.find(c.text), std::string::npos) << r.problems[0].text;
  }
}

TEST(ElfReader, EveryPrefixOfAFileIsToldAsCutShort) {
  for (const bool elf64 : {false, true}) {
    const std::vector<uint8_t> file = CElfBuilder(Firmware(elf64, elf64)).Build();
    for (size_t n = 0; n < file.size(); ++n) {
      // Its own copy, so that a read past the prefix is a read past the
      // allocation for the sanitizers.
      const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<long>(n));
      EXPECT_FALSE(ReadElf(prefix.data(), prefix.size()).problems.empty()) << n;
    }
  }
}

}  // namespace
}  // namespace halvor

/*
 * Turns an ELF, S-record or raw binary file into Intel HEX text, and records for each text line
 * which place in the original file gave it. ConvertInput runs the reader for the format and
 * collects that reader's problems into a shared CConvertedInput. It then feeds each run of bytes
 * to CHexTextWriter, which cuts the run into records and appends one Origin per record, and it
 * ends every path with an end-of-file record. AddConversionFindings later uses those origins,
 * through FileLine and Place, to move the check's findings from text lines to file places, and
 * merges in the conversion's own problems.
 */
#include "hex/converted_input.h"

#include <algorithm>
#include <cstdio>

#include "hex/elf_reader.h"
#include "hex/hex_check.h"
#include "hex/hex_snapshot.h"
#include "hex/srec_reader.h"

namespace halvor {

namespace {

// Data bytes in one converted record, as objcopy writes them.
constexpr size_t kRecordData = 16;
// More data than any converted file may hold: the program flash is 5 MiB,
// and the text of the records is nearly three times the data. A file beyond
// this is no firmware for this device, and converting it would only exhaust
// the memory.
constexpr uint64_t kDataMax = uint64_t{64} << 20;

// Unpadded hexadecimal such as 0x1F0, used for offsets inside a file or section.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Zero-padded to eight digits for full 32-bit addresses; 0x1F0 prints as 0x000001F0.
std::string Hex8(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// Gives a conversion problem the rule the check's report uses, so both kinds list together. An
// address problem counts as lying outside the flash; kStructure and any value not listed become
// kFileStructure.
HexRule RuleOf(InputRule rule) {
  switch (rule) {
    case InputRule::kNotARecord:
      return HexRule::kNotARecord;
    case InputRule::kDigits:
      return HexRule::kDigits;
    case InputRule::kByteCount:
      return HexRule::kByteCount;
    case InputRule::kChecksum:
      return HexRule::kChecksum;
    case InputRule::kRecordType:
      return HexRule::kRecordType;
    case InputRule::kAfterEnd:
      return HexRule::kAfterEnd;
    case InputRule::kNoEnd:
      return HexRule::kNoEnd;
    case InputRule::kRecordCount:
      return HexRule::kRecordCount;
    case InputRule::kAddress:
      return HexRule::kOutsideFlash;
    case InputRule::kStructure:
      break;
  }
  return HexRule::kFileStructure;
}

}  // namespace

// Writes the records of the converted text and where each came from.
class CHexTextWriter {
 public:
  // Keeps references to both targets, so the input and the text must outlive the writer, as they
  // do inside ConvertInput.
  CHexTextWriter(CConvertedInput* input, std::string* text) : input_(*input), text_(*text) {}

  // `size` bytes for `address` on, from `offset` in `source`; the caller has
  // made sure they end at 0xFFFFFFFF at the latest.
  void Data(uint32_t address, const uint8_t* bytes, size_t size, uint32_t source, uint32_t offset) {
    // Worked case: address 0x0001FFF8 with 20 bytes writes an 04 record for 0x0001, then 8 bytes
    // up to 0xFFFF. The address becomes 0x00020000, whose new upper half 0x0002 brings a second 04
    // record, and the last 12 bytes follow at 0x0000.
    while (size > 0) {
      const uint32_t upper = address >> 16;
      // upper_known_ tells the first record apart from a real upper half of 0. The 04 record takes
      // the source and offset of the data after it, so Place reports that data's place for it.
      if (!upper_known_ || upper != upper_) {
        const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
        Record(0x0000, 0x04, value, 2, {source, offset, Kind::kAddress});
        upper_ = upper;
        upper_known_ = true;
      }
      // Never across a 64 KiB boundary: the address field would wrap.
      const size_t room = 0x10000u - (address & 0xFFFFu);
      const size_t n = std::min({size, kRecordData, room});
      Record(static_cast<uint16_t>(address), 0x00, bytes, n, {source, offset, Kind::kData});
      address += static_cast<uint32_t>(n);
      bytes += n;
      size -= n;
      // Advanced with the data so that each record's origin names its own first byte in the
      // source.
      offset += static_cast<uint32_t>(n);
    }
  }

  // Its kEnd origin makes FileLine give 0 and Place give an empty string for this line.
  void End() { Record(0x0000, 0x01, nullptr, 0, {0, 0, Kind::kEnd}); }

 private:
  using Kind = CConvertedInput::Kind;

  // The checksum is the two's complement of the byte sum of count, both address bytes, type and
  // data. For the end record: 0+0+0+1 = 1, and -1 gives FF, so ":00000001FF".
  void Record(uint16_t address, uint8_t type, const uint8_t* data, size_t n,
              CConvertedInput::Origin origin) {
    static const char kDigits[] = "0123456789ABCDEF";
    uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + (address & 0xFF) + type);
    auto put = [this](uint8_t b) {
      text_ += kDigits[b >> 4];
      text_ += kDigits[b & 15];
    };
    text_ += ':';
    put(static_cast<uint8_t>(n));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (size_t i = 0; i < n; ++i) {
      put(data[i]);
      sum = static_cast<uint8_t>(sum + data[i]);
    }
    put(static_cast<uint8_t>(-sum));
    text_ += '\n';
    // Exactly one origin per written line, so origins_[k - 1] describes text line k; FileLine and
    // Place rely on this.
    input_.origins_.push_back(origin);
  }

  CConvertedInput& input_;
  std::string& text_;
  uint32_t upper_ = 0;
  bool upper_known_ = false;
};

// Only S-record input has file lines. Text lines count from 1, and 0, an out-of-range line or the
// end record gives 0.
uint32_t CConvertedInput::FileLine(uint32_t text_line) const {
  if (format_ != InputFormat::kSrec || text_line == 0 || text_line > origins_.size()) return 0;
  const Origin& origin = origins_[text_line - 1];
  return origin.kind == Kind::kEnd ? 0 : origin.source;
}

std::string CConvertedInput::Place(uint32_t text_line) const {
  if (text_line == 0 || text_line > origins_.size()) return {};
  const Origin& origin = origins_[text_line - 1];
  if (origin.kind == Kind::kEnd) return {};
  switch (format_) {
    case InputFormat::kSrec:
      return "line " + std::to_string(origin.source);
    case InputFormat::kElf:
      // origin.source indexes sources_, which ConvertInput fills before writing the section's
      // bytes.
      return "section " + sources_[origin.source] + "+" + Hex(origin.offset);
    case InputFormat::kBinary:
      return "offset " + Hex(origin.offset);
    default:
      return {};
  }
}

std::string CConvertedInput::AddressOrigin() const {
  switch (format_) {
    case InputFormat::kSrec:
      return "the record's address puts it there";
    case InputFormat::kElf:
      return "its section's load address puts it there";
    case InputFormat::kBinary:
      return "the base address and its offset in the file put it there";
    default:
      return {};
  }
}

ConvertedText ConvertInput(InputFormat format, const char* bytes, size_t size,
                           std::optional<uint32_t> base) {
  auto input = std::make_shared<CConvertedInput>();
  input->format_ = format;
  ConvertedText out;
  CHexTextWriter writer(input.get(), &out.text);
  auto problem = [&input](uint32_t line, std::string where, InputRule rule, std::string text) {
    input->problems_.push_back({line, std::move(where), rule, std::move(text)});
  };
  auto too_much = [&problem](uint64_t data) {
    problem(0, "file", InputRule::kStructure,
            "it holds " + std::to_string(data) + " bytes of data, more than the " +
                std::to_string(kDataMax >> 20) + " MiB taken from a file (the program flash is " +
                "5 MiB)");
  };
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes);

  switch (format) {
    case InputFormat::kBinary:
      input->plain_format_ = PlainFormatOf(bytes, size);
      if (!base) {
        problem(0, "file", InputRule::kStructure,
                "a raw binary needs the address of its first byte (--base ADDRESS); it is never "
                "guessed");
      } else if (size > kDataMax) {
        too_much(size);
      } else if (size > 0 && uint64_t{*base} + size - 1 > 0xFFFFFFFFu) {
        problem(
            0, "offset " + Hex(0xFFFFFFFFu - *base + 1), InputRule::kAddress,
            std::to_string(size) + " bytes from " + Hex8(*base) + " run past address 0xFFFFFFFF");
      } else {
        // Source 0 with offsets from 0, so Place reports a binary's records as file offsets.
        writer.Data(*base, data, size, 0, 0);
      }
      break;

    case InputFormat::kSrec: {
      const SrecContents srec = ReadSrec(bytes, size);
      // Assigned before anything else is added, so the reader's problems come first and keep their
      // own file lines.
      input->problems_ = srec.problems;
      if (srec.bytes.size() > kDataMax) {
        too_much(srec.bytes.size());
        break;
      }
      // Each record's file line becomes the source; the offset only advances within a record that
      // is split.
      for (const SrecData& record : srec.records) {
        writer.Data(record.address, srec.bytes.data() + record.offset, record.size, record.line, 0);
      }
      break;
    }

    case InputFormat::kElf: {
      ElfContents elf = ReadElf(data, size);
      // Every reader problem becomes a structure problem; no section bytes are dropped for it
      // here.
      for (ElfProblem& p : elf.problems) {
        problem(0, std::move(p.where), InputRule::kStructure, std::move(p.text));
      }
      // In the order of their load addresses, as objcopy writes them.
      std::stable_sort(
          elf.sections.begin(), elf.sections.end(),
          [](const ElfSection& a, const ElfSection& b) { return a.address < b.address; });
      // Summed before any section is written, so an oversized file yields only the end-of-file
      // record.
      uint64_t total = 0;
      for (const ElfSection& s : elf.sections) total += s.size;
      if (total > kDataMax) {
        too_much(total);
        break;
      }
      for (const ElfSection& s : elf.sections) {
        // Written as `size - 1 > 0xFFFFFFFF - address` so nothing overflows; the reader drops
        // empty sections, so size - 1 cannot wrap. Example: address 0xFFFFFFF0 with 0x20 bytes
        // gives 0x1F > 0xF and is refused.
        if (s.address > 0xFFFFFFFFu || s.size - 1 > 0xFFFFFFFFu - s.address) {
          problem(0, "section " + s.name, InputRule::kAddress,
                  "its " + std::to_string(s.size) + " bytes load at " + Hex8(s.address) +
                      ", beyond the 32-bit addresses the device takes");
          continue;
        }
        // Pushed first so the source index passed next is exactly this name's position.
        input->sources_.push_back(s.name);
        writer.Data(static_cast<uint32_t>(s.address), data + s.offset, s.size,
                    static_cast<uint32_t>(input->sources_.size() - 1), 0);
      }
      break;
    }

    // No reader runs for these, so the text holds only the end-of-file record.
    case InputFormat::kAuto:
    case InputFormat::kIntelHex:
      break;
  }
  writer.End();
  out.input = std::move(input);
  return out;
}

void AddConversionFindings(const CHexSnapshot& snapshot, HexCheckReport* report) {
  const CConvertedInput* input = snapshot.Conversion();
  if (input == nullptr) return;
  // A problem of the file as a whole (nothing for the flash) stands on a
  // line that no record of the file gave: it is told at the file's start, as
  // a hex file tells it at its first line, never at a line 0.
  auto relocate = [input](HexProblem& p) {
    if (input->Format() == InputFormat::kSrec) {
      p.line = std::max<uint32_t>(input->FileLine(p.line), 1);
    } else {
      p.where = input->Place(p.line);
      if (p.where.empty())
        p.where = input->Format() == InputFormat::kElf ? "sections" : "offset 0x0";
      p.line = 0;
    }
  };
  for (HexProblem& p : report->problems) relocate(p);
  for (HexProblem& p : report->notes) relocate(p);
  // Only problems are merged; notes were relocated above but stay where they are.
  std::vector<HexProblem> found;
  for (const InputProblem& p : input->Problems())
    found.push_back({p.line, RuleOf(p.rule), p.text, p.where});
  found.insert(found.end(), report->problems.begin(), report->problems.end());
  // The stable sort keeps conversion problems ahead of the report's on an equal line. After ELF or
  // binary relocation every line is 0, so the order is simply conversion first, then the check's.
  std::stable_sort(found.begin(), found.end(),
                   [](const HexProblem& a, const HexProblem& b) { return a.line < b.line; });
  report->problems = std::move(found);
}

}  // namespace halvor

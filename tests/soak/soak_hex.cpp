#include "soak/soak_hex.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "util/hex_writer.h"

namespace halvor::soak {
namespace {

using test::HexLine;

// Upper address halves that land inside the flash window: the device sets
// bit 31 itself, so files spell the window as 1D00.. or 9D00..
constexpr uint16_t kWindowUpperFirst = 0x1D00;
constexpr uint16_t kWindowUpperCount = 0x50;

// Places a real file sometimes reaches outside the program flash: just past
// the window, the boot flash (not part of the image), RAM, the bottom of the
// address space, just below the window.
constexpr uint16_t kOutsideUppers[] = {0x1D50, 0x1D7F, 0x1FC0, 0xBFC0, 0x0000, 0xA000, 0x9CFF};

class CWriter {
 public:
  CWriter(CSoakRandom& r, SoakHexFile& file) : r_(r), f_(file) {
    f_.crlf = r_.Chance(0.5);
    lower_ = r_.Chance(0.05);
  }

  void Line(std::string line) {
    if (lower_) {
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    f_.text += line;
    f_.text += f_.crlf ? "\r\n" : "\n";
    ++f_.lines;
  }

  void Linear(uint16_t upper) {
    Line(test::Linear(upper));
    ++f_.address_records;
  }

  void Segment(uint16_t value) {
    Line(HexLine(0x02, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}));
    ++f_.address_records;
  }

  void Data(uint16_t address, uint32_t length, bool outside) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) {
      // Plenty of the bytes the frame must escape, and of erased-looking ones.
      static constexpr uint8_t kSpecial[] = {0x01, 0x04, 0x10, 0xFF, 0x00};
      b = r_.Chance(0.1) ? r_.Pick(kSpecial) : static_cast<uint8_t>(r_.Next());
    }
    Line(HexLine(0x00, address, bytes));
    ++f_.data_records;
    if (outside) ++f_.outside_records;
  }

  // Lines that carry no record: they must be passed over wherever they fall.
  void Filler() {
    static constexpr const char* kComments[] = {
        "; built by the nightly job", "# section .text", "  ", "\t", "// checksum follows", "ok"};
    switch (r_.Below(4)) {
      case 0:
        Line("");
        break;
      case 1:
        Line(r_.Pick(kComments));
        break;
      case 2:
        Line(":");  // a record marker with no digit pair gives no bytes
        break;
      default: {
        std::string text = "; ";
        for (uint32_t n = r_.Below(120); n > 0; --n)
          text += static_cast<char>(r_.Between(' ', '~'));
        Line(text);
        break;
      }
    }
    ++f_.filler_lines;
  }

  void Raw(const std::string& text) { f_.text += text; }
  bool Crlf() const { return f_.crlf; }

 private:
  CSoakRandom& r_;
  SoakHexFile& f_;
  bool lower_ = false;
};

}  // namespace

std::string SoakHexFile::Describe() const {
  return std::to_string(lines) + " lines, " + std::to_string(data_records) + " data records (" +
         std::to_string(outside_records) + " outside the window), " +
         std::to_string(address_records) + " address records, " + std::to_string(filler_lines) +
         " filler lines, " + (crlf ? "CR LF" : "LF") + ", " + std::to_string(text.size()) +
         " bytes";
}

SoakHexFile GenerateHexFile(CSoakRandom& r) {
  SoakHexFile file;
  CWriter w(r, file);
  const uint32_t records = r.LogUniform(1, 4000);
  // Most tools write 16 or 32 bytes a line; some files mix every length.
  const uint32_t usual = r.Chance(0.6) ? 16 : 32;
  const bool any_length = r.Chance(0.2);
  const double filler_rate = r.Chance(0.3) ? 0.03 : 0.003;
  const bool high_spelling = r.Chance(0.3);  // 9D00.. instead of 1D00..
  // Some firmware is scattered over many sections, each opened by its own
  // address record.
  const double section_rate = r.Chance(0.25) ? 0.02 : 0.0;

  if (r.Chance(0.1)) w.Filler();
  uint16_t upper = static_cast<uint16_t>(kWindowUpperFirst + r.Below(kWindowUpperCount) +
                                         (high_spelling ? 0x8000 : 0));
  w.Linear(upper);
  uint32_t address = r.Below(0x100) * 16;

  for (uint32_t i = 0; i < records; ++i) {
    if (r.Chance(filler_rate)) w.Filler();
    if (i > 0 && r.Chance(section_rate)) {
      upper = static_cast<uint16_t>(kWindowUpperFirst + r.Below(kWindowUpperCount) +
                                    (high_spelling ? 0x8000 : 0));
      w.Linear(upper);
      address = r.Below(0x1000) * 16;
    }
    if (i > 0 && r.Chance(0.003)) address += r.Between(1, 0x2000);  // a gap
    if (i > 0 && r.Chance(0.002))
      address -= std::min<uint32_t>(address, r.Between(1, 64));  // overlap
    if (i > 0 && r.Chance(0.002)) {
      // A short excursion outside the window, then back.
      w.Linear(r.Pick(kOutsideUppers));
      for (uint32_t n = r.Between(1, 8); n > 0; --n) {
        w.Data(static_cast<uint16_t>(r.Below(0x10000 - 64)), r.Between(1, 64), true);
      }
      w.Linear(upper);
    }
    if (i > 0 && r.Chance(0.001)) {
      // Segment addressing (value << 8, bit 31 set) never reaches the window.
      w.Segment(static_cast<uint16_t>(r.Next()));
      for (uint32_t n = r.Between(1, 4); n > 0; --n) {
        w.Data(static_cast<uint16_t>(r.Below(0x10000 - 64)), r.Between(1, 64), true);
      }
      w.Linear(upper);
    }
    uint32_t length = any_length || r.Chance(0.05) ? r.Between(1, 255) : usual;
    if (address >= 0x10000 || (address + length > 0x10000 && r.Chance(0.9))) {
      // On to the next 64 KiB, as tools do; the rest of the time a record
      // runs across the boundary, which both sides must place alike.
      address = address >= 0x10000 ? address - 0x10000 : 0;
      ++upper;
      w.Linear(upper);
    }
    const uint32_t placed = ((upper & 0x7FFF) << 16 | address) | 0x80000000u;
    const bool outside = placed < 0x9D000000u || placed + length > 0x9D500000u;
    w.Data(static_cast<uint16_t>(address), length, outside);
    address += length;
  }

  if (r.Chance(0.2)) {
    // Start linear address: not data, resets the address bases.
    w.Line(HexLine(0x05, 0, {0x9D, 0x00, 0x10, 0x00}));
  }
  if (r.Chance(0.9)) w.Line(test::EndOfFile());
  if (r.Chance(0.2)) w.Filler();
  if (r.Chance(0.05)) {
    // The last line without its line break.
    const size_t cut = w.Crlf() ? 2 : 1;
    for (size_t i = 0; i < cut && !file.text.empty(); ++i) file.text.pop_back();
  }
  return file;
}

}  // namespace halvor::soak

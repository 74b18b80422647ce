/*
 * Builds the lines and JSON pieces that every file-reading command shares: findings as events, an
 * image's range, notes, and the refusal of a text format taken for a binary through --base alone.
 * NothingToImageText appends RawBinaryHint, so both read the same snapshot and check report.
 */
#include "cli/file_report.h"

#include <string_view>

#include "cli/output.h"
#include "hex/converted_input.h"

namespace halvor::cli {
namespace {

// Names only the three text formats that WrongFormatProblem can refuse; any other format falls to
// the default words.
const char* FormatWords(InputFormat format) {
  switch (format) {
    case InputFormat::kIntelHex:
      return "Intel HEX";
    case InputFormat::kSrec:
      return "S-records";
    case InputFormat::kElf:
      return "ELF";
    default:
      return "another format";
  }
}

}  // namespace

Json FindingEvent(const char* event, const std::string& path, const HexProblem& finding) {
  Json e;
  e["event"] = event;
  e["file"] = path;
  e["line"] = finding.line;
  if (!finding.where.empty()) e["where"] = finding.where;
  // The rule goes out as its enum's integer value, not as a name.
  e["rule"] = static_cast<int>(finding.rule);
  e["text"] = finding.text;
  return e;
}

void AddRange(Json& result, const ImageResult& image) {
  // Each of the three keys is null when the image has no data, so a consumer sees all three keys
  // either way.
  result["start"] = image.has_data ? Json(Hex32(image.start)) : Json();
  result["length"] = image.has_data ? Json(image.length) : Json();
  result["checksum"] = image.has_data ? Json(Hex16(image.checksum)) : Json();
}

void ReportNotes(const std::string& path, const HexCheckReport& report, COutput& output) {
  // Notes are no problems: scripts that count the lines on stdout must not
  // see them.
  for (const HexProblem& note : report.notes) {
    // The stderr line is written only outside JSON mode; the event is handed to the output either
    // way.
    if (!output.json()) output.Note(FormatHexProblem(path, note));
    output.Event(FindingEvent("note", path, note));
  }
}

std::string WrongFormatProblem(const std::string& path, const InputOptions& input,
                               const CHexSnapshot& snapshot) {
  // --format bin reads any file as a binary; --base alone only one that is.
  if (input.format != InputFormat::kAuto || snapshot.Format() != InputFormat::kBinary ||
      snapshot.Conversion() == nullptr) {
    return "";
  }
  const InputFormat plain = snapshot.Conversion()->PlainFormat();
  // kAuto means the conversion found no plain format in the bytes, so the file stays a raw binary.
  if (plain == InputFormat::kAuto) return "";
  return path + " reads as " + FormatWords(plain) +
         ", not as a raw binary: --base is only for a raw binary (leave it out to read the file "
         "as " +
         FormatWords(plain) + ", or give --format bin to send its bytes as they are)";
}

std::string RawBinaryHint(const CHexSnapshot& snapshot, const HexCheckReport& report) {
  if (snapshot.Format() != InputFormat::kIntelHex || report.records > 0) return "";
  const std::string_view text = snapshot.Text();
  // A UTF-16 file holds NUL bytes too, but is text all the same.
  if (text.size() >= 2 &&
      ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    return "";
  }
  // Empty text with TextAfterCtrlZ set counts as binary before any byte is looked at.
  bool binary = snapshot.TextAfterCtrlZ() && text.empty();
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The first control byte that is not tab, newline, return, form feed or vertical tab, or a
    // DEL, decides it; for example, a NUL at offset 0 adds the hint.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F) {
      binary = true;
      break;
    }
  }
  if (!binary) return "";
  return " (it looks like a raw binary: --base ADDRESS reads it as one, its first byte at ADDRESS)";
}

std::string NothingToImageText(const std::string& path, const CHexSnapshot& snapshot,
                               const HexCheckReport& report) {
  // A count above zero picks the boot-flash wording; zero means the file has no data record at
  // all.
  const bool any = report.data_bytes > 0;
  return "nothing to image in " + path +
         (any ? ": its data records are all for the boot flash, which the bootloader does not "
                "write"
              : ": it has no data record") +
         RawBinaryHint(snapshot, report);
}

}  // namespace halvor::cli

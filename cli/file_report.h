#pragma once
// What the commands that read a firmware file (image, check, program,
// verify) tell about it beyond its problems, each in one place: its notes,
// a format that --base would misread, a hint for a raw binary read without
// it.
#include <string>

#include "cli/json_line.h"
#include "hex/hex_check.h"
#include "hex/hex_snapshot.h"

namespace halvor::cli {

class COutput;

// A problem or a note of the file check as a JSON event ("problem" or
// "note"): file, line, where (a file without lines), rule and text.
Json FindingEvent(const char* event, const std::string& path, const HexProblem& finding);

// "start", "length" and "checksum" of a JSON result: the range `image`
// gives, or null for a file that gives none.
void AddRange(Json& result, const ImageResult& image);

// The check's notes (data for the boot flash, which is not written): one
// line each on stderr ("fw.hex:3: note: ..."), or a "note" event each.
void ReportNotes(const std::string& path, const HexCheckReport& report, COutput& output);

// A file taken for a raw binary only because --base came with it, whose
// bytes plainly are Intel HEX, S-records or ELF: the line that refuses it
// (programming its text as bytes would be "verified" all the same); "" for
// any other file, and when --format bin asked for a binary whatever it is.
std::string WrongFormatProblem(const std::string& path, const InputOptions& input,
                               const CHexSnapshot& snapshot);

// For a file read as Intel HEX that holds no record and bytes no text
// holds (NUL and other control characters): what to add to the line that
// says it has nothing, pointing at --base; "" for any other file.
std::string RawBinaryHint(const CHexSnapshot& snapshot, const HexCheckReport& report);

// "nothing to image in fw.hex: ...": why a file gives no range to verify
// (no data record, or only data for the boot flash), with the hint above.
std::string NothingToImageText(const std::string& path, const CHexSnapshot& snapshot,
                               const HexCheckReport& report);

}  // namespace halvor::cli

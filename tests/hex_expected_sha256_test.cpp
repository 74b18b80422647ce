// --expect-sha256's value: a hash as typed, or a checksum file as release
// pipelines write them (sha256sum, its --tag form), one hash or several.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/utf8_path.h"
#include "hex/expected_sha256.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

const std::string kA = "9f2c1a0000000000000000000000000000000000000000000000000000000a11";
const std::string kB = "b0b0000000000000000000000000000000000000000000000000000000000b22";

struct PinCase {
  const char* name;
  std::string value;      // as typed; "@" + the content of a file when `file`
  bool file;              // `value` is the content of a checksum file
  std::string firmware;   // the file the hash is for
  std::string hash;       // what it resolves to; "" when refused
  std::string complaint;  // a part of the refusal's line
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class PinTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinTest, ResolvesOrSaysWhy) {
  const PinCase& c = GetParam();
  const std::string value =
      c.file ? "@" + test::WriteFile(c.value, std::string(c.name) + ".sha256") : c.value;
  std::string hash = "untouched";
  const std::string problem = ResolveExpectedSha256(value, c.firmware, &hash);
  if (c.hash.empty()) {
    EXPECT_NE(problem.find(c.complaint), std::string::npos) << problem;
    EXPECT_EQ(hash, "untouched");
  } else {
    EXPECT_EQ(problem, "");
    EXPECT_EQ(hash, c.hash);
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Values, PinTest,
    ::testing::Values(
        PinCase{"typed", kA, false, "fw.hex", kA, ""},
        PinCase{"typed_upper_case", Upper(kA), false, "fw.hex", kA, ""},
        PinCase{"typed_short", kA.substr(1), false, "fw.hex", "", "64 hexadecimal digits"},
        PinCase{"typed_not_hex", "z" + kA.substr(1), false, "fw.hex", "", "64 hexadecimal"},
        PinCase{"typed_empty", "", false, "fw.hex", "", "64 hexadecimal digits"},
        // A file with one hash gives it, whatever name it carries: the
        // operator may have renamed the firmware.
        PinCase{"one_line", kA + "  fw-1.4.hex\n", true, "/srv/fw.hex", kA, ""},
        PinCase{"binary_mode", kA + " *fw.hex\n", true, "fw.hex", kA, ""},
        PinCase{"bare_hash", kA + "\r\n", true, "fw.hex", kA, ""},
        PinCase{"tag_form", "SHA256 (fw.hex) = " + kA + "\n", true, "fw.hex", kA, ""},
        PinCase{"comments_and_blanks", "# release 1.4\n\n" + kA + "  fw.hex\n\n", true, "fw.hex",
                kA, ""},
        // Several: the one for this firmware, by its name without folders.
        PinCase{"several_by_name", kA + "  boot.hex\n" + kB + "  dist/fw.hex\n", true,
                "/home/op/Downloads/fw.hex", kB, ""},
        PinCase{"several_windows_folders", kA + "  dist\\boot.hex\n" + kB + "  dist\\fw.hex\n",
                true, "fw.hex", kB, ""},
        PinCase{"several_tag_form",
                "SHA256 (boot.hex) = " + kA + "\nSHA256 (fw.hex) = " + kB + "\n", true, "fw.hex",
                kB, ""},
        PinCase{"escaped_name", "\\" + kB + "  fw\\nnew.hex\n" + kA + "  other.hex\n", true,
                "fw\nnew.hex", kB, ""},
        PinCase{"several_none_named", kA + "  boot.hex\n" + kB + "  app.hex\n", true, "fw.hex", "",
                "holds 2 hashes and none for fw.hex"},
        PinCase{"several_from_standard_input", kA + "  boot.hex\n" + kB + "  app.hex\n", true, "-",
                "", "none for the file from standard input"},
        PinCase{"one_name_two_hashes", kA + "  fw.hex\n" + kB + "  fw.hex\n", true, "fw.hex", "",
                "different hashes for fw.hex"},
        PinCase{"not_a_checksum_line", kA + "  fw.hex\nfw.hex: OK\n", true, "fw.hex", "",
                "line 2 is not a SHA-256 line"},
        PinCase{"one_space_only", kA + " fw.hex\n", true, "fw.hex", "", "line 1"},
        PinCase{"empty_file", "", true, "fw.hex", "", "holds no SHA-256"},
        PinCase{"md5_line", "d41d8cd98f00b204e9800998ecf8427e  fw.hex\n", true, "fw.hex", "",
                "line 1 is not a SHA-256 line"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PinTest, AFileThatCannotBeReadIsSaid) {
  std::string hash;
  EXPECT_NE(ResolveExpectedSha256("@/nonexistent/fw.sha256", "fw.hex", &hash).find("no such file"),
            std::string::npos);
  const std::string folder = test::WriteFile("", "folder-probe");
  const std::string dir = Utf8FromPath(PathFromUtf8(folder).parent_path());
  EXPECT_NE(ResolveExpectedSha256("@" + dir, "fw.hex", &hash).find("it is a folder"),
            std::string::npos);
}

TEST(PinTest, TheRefusalNamesBothHashes) {
  EXPECT_EQ(Sha256MismatchText("old.hex", kB, kA),
            "old.hex has SHA-256 " + kB + ", not the expected " + kA);
}

}  // namespace
}  // namespace halvor

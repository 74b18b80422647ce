// Paths and texts as the command line prints them: nothing in them can break
// a line, forge one or drive the terminal.
#include <gtest/gtest.h>

#include <string>

#include "cli/platform.h"
#include "cli/printable.h"

namespace halvor::cli {
namespace {

TEST(Printable, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/dev/hidraw3", "/dev/hidraw3"},
      {"fw\nfake line", "fw\\nfake line"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[2Jcleared", "\\x1B[2Jcleared"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},  // UTF-8 stays readable
      {"c1\xc2\x9b"
       "31m",
       "c1\\xC2\\x9B31m"},     // a C1 control (CSI)
      {"cut\xc2", "cut\xc2"},  // a lone lead byte at the end
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

TEST(Printable, ABackslashIsDoubledUnlessItSeparatesPaths) {
  // On Windows a path is printed as the operator typed it; elsewhere a
  // backslash is doubled, so that a name holding a backslash and an n cannot
  // pass for an escaped line break.
  if (platform::BackslashSeparatesPaths()) {
    EXPECT_EQ(Printable("C:\\fw\\app.hex"), "C:\\fw\\app.hex");
    EXPECT_EQ(Printable("C:\\fw\\\x1b[2J.hex"), "C:\\fw\\\\x1B[2J.hex");
  } else {
    EXPECT_EQ(Printable("back\\slash\\n"), "back\\\\slash\\\\n");
  }
}

}  // namespace
}  // namespace halvor::cli

// The program's UTF-8 as a console that takes UTF-16 gets it: every
// character whole, however the writes cut the bytes, and nothing lost to a
// byte that is no UTF-8.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cli/wide_text.h"

namespace halvor::cli {
namespace {

TEST(WideText, Utf8BecomesUtf16AndWhatIsNoUtf8AReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"ascii", "fw.hex\n", u"fw.hex\n"},
      {"two bytes", "C:\\Firmware \xC3\x98", u"C:\\Firmware \u00D8"},
      {"three bytes", "\xE2\x9C\x93 ok", u"\u2713 ok"},
      {"four bytes", "\xF0\x9F\x94\xA5", u"\U0001F525"},
      {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"a cut sequence before ASCII", "\xE2\x9C!", u"\uFFFD\uFFFD!"},
      {"an overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16FromUtf8(c.bytes), c.text) << c.name;
}

// Each character reaches the console whole, wherever a flush cuts the bytes
// of the text, and a character left unfinished at the end is not lost
// without a trace.
TEST(WideText, AFlushInTheMiddleOfACharacterKeepsItWhole) {
  const std::string text = "Opened \xC3\x98 \xE2\x9C\x93 \xF0\x9F\x94\xA5 at 1-1.2\n";
  const std::u16string wanted = Utf16FromUtf8(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::u16string shown;
    {
      CWideTextBuf buffer([&shown](const std::u16string& piece) { shown += piece; });
      std::ostream out(&buffer);
      out << text.substr(0, cut) << std::flush;
      out << text.substr(cut) << std::flush;
    }
    EXPECT_EQ(shown, wanted);
  }
  std::u16string shown;
  {
    CWideTextBuf buffer([&shown](const std::u16string& piece) { shown += piece; });
    std::ostream out(&buffer);
    out << "cut \xE2\x9C" << std::flush;
    EXPECT_EQ(shown, u"cut ");  // the rest may still come
  }
  EXPECT_EQ(shown, u"cut \uFFFD\uFFFD");
}

// More than the buffer holds between two flushes: all of it, in order.
TEST(WideText, ALongWriteComesWholeAndInOrder) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\xC3\x98" + std::to_string(i % 10);
  std::u16string shown;
  {
    CWideTextBuf buffer([&shown](const std::u16string& piece) { shown += piece; });
    std::ostream out(&buffer);
    out << text;
  }
  EXPECT_EQ(shown, Utf16FromUtf8(text));
}

}  // namespace
}  // namespace halvor::cli

#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qvl {
namespace {

TEST(Utf16, ConvertsToUtf8AndRefusesUnpairedSurrogates) {
  struct Case {
    std::u16string utf16;
    std::optional<std::string> strict;
    std::string lossy;
  };
  const Case cases[] = {
      {u"", "", ""},
      {u"C:\\datos\\ñ", "C:\\datos\\ñ", "C:\\datos\\ñ"},
      {u"C:\\users\\José", "C:\\users\\José", "C:\\users\\José"},
      {u"C:\\users\\漢", "C:\\users\\漢", "C:\\users\\漢"},
      {u"a\U0001F600b", "a\U0001F600b", "a\U0001F600b"},
      {std::u16string{u'C', 0xD800, u'x'}, std::nullopt, "C\uFFFDx"},
      {std::u16string{0xDC00}, std::nullopt, "\uFFFD"},
      {std::u16string{0xDC00, 0xD800}, std::nullopt, "\uFFFD\uFFFD"},
      {std::u16string{u'a', 0xD83D}, std::nullopt, "a\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.strict) << c.lossy;
    EXPECT_EQ(utf8_from_utf16_lossy(c.utf16), c.lossy);
  }
}

TEST(Utf16, ComesFromUtf8WithInvalidSequencesReplaced) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"ñé漢", u"ñé漢"},
      {"a\U0001F600", u"a\U0001F600"},
      {"ñ\xff", u"ñ\uFFFD"},
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate written as UTF-8 is no UTF-8
      {"cut \xe6\xbc", u"cut \uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;
    if (auto back = utf8_from_utf16(c.utf16);
        back && c.utf16.find(u'\uFFFD') == std::u16string::npos) {
      EXPECT_EQ(*back, c.utf8);
    }
  }
}

}  // namespace
}  // namespace qvl

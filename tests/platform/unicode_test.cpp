/*
 * Checks the conversions between UTF-8, UTF-16 and code points. Strict UTF-16 conversion refuses
 * an unpaired surrogate, and lossy conversion writes U+FFFD instead. utf8_sequence_at decides how
 * many bytes one replacement covers, and next_code_point steps by that same length. The exhaustive
 * test ties the decoder to is_valid_utf8.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/json.h"

namespace qvl {
namespace {

// A surrogate with no partner, a low one before a high one, or a high one at the end each count as
// unpaired. Strict gives nullopt, and lossy gives one U+FFFD per such unit.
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

// The encoded surrogate gives three replacements: it fails at its second byte, and each byte after
// that is a stray continuation. The cut-off three-byte sequence at the end gives one.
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
    // The round trip back to the input holds only when nothing was replaced, because U+FFFD does
    // not keep the bytes it replaced.
    if (auto back = utf8_from_utf16(c.utf16);
        back && c.utf16.find(u'\uFFFD') == std::u16string::npos) {
      EXPECT_EQ(*back, c.utf8);
    }
  }
}

// An invalid result is U+FFFD with the length of the longest prefix that could still begin a valid
// sequence. That is 1 when the lead or second byte already fails, and more when a sequence is only
// cut short: 3 for F0 9F 98 before C3.
TEST(Utf8Decoder, ReadsOneSequenceOrTheInvalidPartOneReplacementStandsFor) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {std::string("\0", 1), 0, 1, true},
      {"\x7F", 0x7F, 1, true},
      {"ñ", 0xF1, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"漢", 0x6F22, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\U0001F600", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // A lone continuation byte, and leads that start no sequence.
      {"\x80", 0xFFFD, 1, false},
      {"\xBF"
       "a",
       0xFFFD, 1, false},
      {"\xC0\x80", 0xFFFD, 1, false},
      {"\xC1\xBF", 0xFFFD, 1, false},
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      // Overlong forms, surrogates and code points past U+10FFFF fail at the second byte.
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      // Cut short, at the end or by a byte that continues nothing.
      {"\xC3", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
      {"\xE2\x82"
       "a",
       0xFFFD, 2, false},
      {"\xF0\x9F\x98\xC3\xB1", 0xFFFD, 3, false},
  };
  for (const Case& c : cases) {
    Utf8Sequence seq = utf8_sequence_at(c.bytes, 0);
    EXPECT_EQ(seq.code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(seq.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(seq.valid, c.valid) << testing::PrintToString(c.bytes);
  }
  // Read from the middle of a text, not only its start.
  Utf8Sequence seq = utf8_sequence_at("ab漢", 2);
  EXPECT_EQ(seq.code_point, 0x6F22u);
  EXPECT_EQ(seq.length, 3u);
}

TEST(Utf8Decoder, ReadsBackEveryCodePointAndTheSameTextAsTheValidator) {
  // Each scalar value is built in UTF-16, converted and decoded again. For U+1F600: 0x1F600 −
  // 0x10000 = 0xF600; its top bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::u16string one =
        c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                    : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                     static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    std::string text = utf8_from_utf16_lossy(one);
    Utf8Sequence seq = utf8_sequence_at(text, 0);
    ASSERT_TRUE(seq.valid) << static_cast<uint32_t>(c);
    ASSERT_EQ(seq.code_point, c);
    ASSERT_EQ(seq.length, text.size());
  }
  // Every two-byte text: the decoder takes all of it exactly when the validator calls it valid.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string text{static_cast<char>(a), static_cast<char>(b)};
      Utf8Sequence first = utf8_sequence_at(text, 0);
      // Two bytes are whole valid text when the first sequence is a valid two-byte one, or a valid
      // one-byte one followed by another.
      bool whole = first.valid && (first.length == 2 || utf8_sequence_at(text, 1).valid);
      ASSERT_EQ(whole, is_valid_utf8(text)) << a << " " << b;
    }
  }
}

TEST(Utf8Decoder, NextCodePointStepsOverInvalidPartsAsOneReplacementEach) {
  const std::string text = "a\xE2\x82 \xFF\xF0\x9F\x98";
  std::u32string read;
  // next_code_point advances i itself. E2 82 cut off by the space is one replacement, FF is
  // another, and F0 9F 98 at the end is a third.
  for (size_t i = 0; i < text.size();) read += next_code_point(text, i);
  EXPECT_EQ(read, (std::u32string{U'a', 0xFFFD, U' ', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(trim_unicode_white_space("\u3000 漢字\u00A0\n"), "漢字");
}

}  // namespace
}  // namespace qvl

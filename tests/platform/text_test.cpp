/*
 * Checks the ASCII-only text helpers, the URL encoder, the decoder that keeps stray bytes as
 * surrogate code points, and NoDestructor. The first test makes sure the ASCII helpers ignore the
 * C locale.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <mutex>
#include <string>
#include <thread>

#include "platform/no_destructor.h"
#include "platform/unicode.h"

namespace qvl {
namespace {

TEST(AsciiText, LowerCasesOnlyAsciiLettersWhateverTheLocale) {
  // A locale whose tolower maps bytes above 0x7F must change nothing here.
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  // The text setlocale returns may be overwritten by its next call, so it is copied before the
  // locale changes and restored at the end.
  std::string saved = before ? before : "C";
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct Case {
    std::string in, out;
  };
  // Non-ASCII bytes pass through unchanged, and so do '@', '[', '`' and '{', which sit just
  // outside the letter ranges.
  const Case cases[] = {
      {"", ""},
      {"ABCxyz09_", "abcxyz09_"},
      {"C:\\Users\\ÁNGEL\\SRC-TAURI\\Target", "c:\\users\\Ángel\\src-tauri\\target"},
      {std::string("\xC4\xB0\xFF@[`{", 7), std::string("\xC4\xB0\xFF@[`{", 7)},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
  EXPECT_TRUE(ascii_iequals("Content-TYPE", "content-type"));
  EXPECT_FALSE(ascii_iequals("Content-Type", "Content-Typ"));
  EXPECT_FALSE(ascii_iequals("\xC3\x81", "\xC3\xA1"));  // Á and á differ beyond ASCII
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(AsciiText, NameCharactersAndHexDigits) {
  // All 256 byte values are checked against a reference written inline. Where char is signed,
  // bytes from 0x80 up are negative and fall in no range.
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    bool name =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    EXPECT_EQ(is_name_char(c), name) << i;
    int hex = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
    EXPECT_EQ(hex_value(c), hex) << i;
  }
  EXPECT_EQ(std::string(HEX_DIGITS_LOWER), "0123456789abcdef");
  EXPECT_EQ(std::string(HEX_DIGITS_UPPER), "0123456789ABCDEF");
}

// Letters and digits are always kept, plus the characters in also_kept. Everything else becomes
// %XX per UTF-8 byte in upper-case hex. A NUL is encoded even when also_kept lists it.
TEST(AsciiText, UrlEncodesAsTheFormAndTheQueryWriterNeed) {
  struct Case {
    std::string in, also_kept;
    bool plus;
    std::string out;
  };
  const Case cases[] = {
      // The form serialisation: "*-._" kept, a space as "+".
      {"a b", "*-._", true, "a+b"},
      {"x+y/z=w", "*-._", true, "x%2By%2Fz%3Dw"},
      {"*-._~ñ", "*-._", true, "*-._%7E%C3%B1"},
      // The query writer: the unreserved characters kept, a space as "%20".
      {"a b", "-_.~", false, "a%20b"},
      {"*-._~ñ", "-_.~", false, "%2A-._~%C3%B1"},
      {"http://127.0.0.1:5/cb?x=1&y", "-_.~", false, "http%3A%2F%2F127.0.0.1%3A5%2Fcb%3Fx%3D1%26y"},
      {std::string("\0\x7F\xFF", 3), "-_.~", false, "%00%7F%FF"},
      {std::string("\0", 1), std::string("\0", 1), false, "%00"},
      {"", "", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(url_encode(c.in, c.also_kept, c.plus), c.out) << c.in;
}

// Each byte of an invalid sequence maps on its own to 0xDC00 plus the byte, so 0xFF gives 0xDCFF.
// Before a cut-off 0xC3 the 'a' is kept, giving 'a', 0xDCC3.
TEST(CodePoints, DecodesUtf8AndKeepsEachStrayByteApart) {
  struct Case {
    std::string in;
    std::u32string out;
  };
  const Case cases[] = {
      {"", U""},
      {"añ漢\U0001F600", U"añ漢\U0001F600"},
      {"\xFF", {char32_t(0xDCFF)}},
      {"a\xC3", {U'a', char32_t(0xDCC3)}},
      {"\xC0\xAF", {char32_t(0xDCC0), char32_t(0xDCAF)}},                        // overlong
      {"\xED\xA0\x80", {char32_t(0xDCED), char32_t(0xDCA0), char32_t(0xDC80)}},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(code_points(c.in), c.out) << c.in;
}

// Built on first pass and reached through *, -> and get(). The spawned thread locks and releases
// the mutex before the test locks it again, so the same object serves both threads.
TEST(NoDestructor, BuildsOnceAndIsUsableFromThreadsOutlivingTheCaller) {
  static NoDestructor<std::string> text("kept");
  EXPECT_EQ(*text, "kept");
  text->append("!");
  EXPECT_EQ(*text.get(), "kept!");
  static NoDestructor<std::mutex> lock;
  std::thread t([] { std::lock_guard hold(*lock); });
  t.join();
  std::lock_guard hold(*lock);
}

}  // namespace
}  // namespace qvl

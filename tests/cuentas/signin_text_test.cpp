// The sign-in's pure texts: the redirect query reader, percent-encoding, random tokens, the page.
#include <gtest/gtest.h>

#include <set>

#include "cuentas/redirect_query.h"
#include "cuentas/signin_text.h"

namespace qvl {
namespace {

// One parameter of the query suite: a name that also becomes the test's name, a whole request
// text, and the pairs the reader must return.
struct QueryCase {
  const char* name;
  std::string request;
  RedirectQuery expected;
};

// gtest prints a parameter through this overload, so failure messages show the case name and not
// the raw request bytes.
void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << c.name;
}

class RedirectQueryTest : public testing::TestWithParam<QueryCase> {};

TEST_P(RedirectQueryTest, Reads) {
  // The reader takes the whole request, not just a target, so each case checks both where the
  // target is found and how its query is decoded.
  EXPECT_EQ(parse_redirect_query(GetParam().request), GetParam().expected);
}

// Wraps a target in a request line and headers, so the target is the second token and ends at the
// space before the version.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost:5000\r\nAccept: */*\r\n\r\n";
}

// Each case name must be a unique, valid identifier, since the name generator at the end uses it
// as the test name. In FailedPercentIsOneByte, "%%41" fails at the first percent, keeps that one
// byte and rescans from the second, which decodes "41" to "A". In
// ReplacementCharacterDoesNotSeparate, the stray byte joins "GET" and "/?a=1" into one token, so
// the target is "/?b=2".
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectQueryTest,
    testing::Values(
        QueryCase{"CodeAndState",
                  get("/?code=M.C5_BAY.2.abc&state=xyz"),
                  {{"code", "M.C5_BAY.2.abc"}, {"state", "xyz"}}},
        QueryCase{"AnyPathIsAccepted", get("/some/path?code=1"), {{"code", "1"}}},
        QueryCase{"PlusIsSpaceAndEncodedPlusIsPlus",
                  get("/?error_description=a+b%2Bc+d"),
                  {{"error_description", "a b+c d"}}},
        QueryCase{"PercentWithOneByteLeftStays", get("/?x=ab%4"), {{"x", "ab%4"}}},
        QueryCase{"PercentAtTheEndStays", get("/?x=ab%"), {{"x", "ab%"}}},
        QueryCase{"PlusSignBeforeOneHexDigit", get("/?x=%+F"), {{"x", "\x0F"}}},
        QueryCase{"PercentPlusPlusIsNotANumber", get("/?x=%++"), {{"x", "%  "}}},
        QueryCase{"PlusAfterTheDigitIsNotANumber", get("/?x=%F+"), {{"x", "%F "}}},
        QueryCase{"MinusIsNotANumber", get("/?x=%-1"), {{"x", "%-1"}}},
        QueryCase{"EitherCaseOfHexDigits", get("/?x=%4a%4A"), {{"x", "JJ"}}},
        QueryCase{"FailedPercentIsOneByte", get("/?x=%%41"), {{"x", "%A"}}},
        QueryCase{"PercentBeforeNonAsciiStays", get("/?x=%\xC3\xA9"), {{"x", "%\xC3\xA9"}}},
        QueryCase{"DecodedUtf8", get("/?x=%C3%A9"), {{"x", "\xC3\xA9"}}},
        QueryCase{"DecodedInvalidUtf8IsReplaced",
                  get("/?x=%FFa"),
                  {{"x",
                    "\xEF\xBF\xBD"
                    "a"}}},
        QueryCase{"RawInvalidUtf8IsReplaced", get("/?x=a\xFF"), {{"x", "a\xEF\xBF\xBD"}}},
        QueryCase{"KeysAreNotDecoded", get("/?a+b%20=1"), {{"a+b%20", "1"}}},
        QueryCase{"PiecesWithoutEqualsAreSkipped", get("/?flag&x=1&&=v"), {{"x", "1"}, {"", "v"}}},
        QueryCase{"ValueKeepsLaterEquals", get("/?x=a=b"), {{"x", "a=b"}}},
        QueryCase{"LaterDuplicateWins",
                  get("/?state=first&code=c&state=second"),
                  {{"code", "c"}, {"state", "second"}}},
        QueryCase{"QueryStartsAtTheFirstQuestionMark", get("/p?a=1?b=2"), {{"a", "1?b=2"}}},
        QueryCase{"FragmentIsPartOfTheValue", get("/?a=1#f"), {{"a", "1#f"}}},
        QueryCase{"EmptyValue", get("/?a="), {{"a", ""}}},
        QueryCase{"TargetWithoutQuestionMark", get("/favicon.ico"), {}},
        QueryCase{"EmptyRequest", "", {}}, QueryCase{"OneTokenOnly", "GET", {}},
        QueryCase{"QueryOnlyInTheFirstToken", "/?a=1", {}},
        QueryCase{"LeadingAndRepeatedWhitespace", "  \r\n GET \t  /?a=1   HTTP/1.1", {{"a", "1"}}},
        QueryCase{"TargetWithoutVersion", "GET /?a=1", {{"a", "1"}}},
        QueryCase{"NoBreakSpaceSeparates", "GET\xC2\xA0/?a=1\xC2\xA0HTTP/1.1", {{"a", "1"}}},
        QueryCase{"IdeographicSpaceSeparates", "GET\xE3\x80\x80/?a=1\xE3\x80\x80X", {{"a", "1"}}},
        QueryCase{"NextLineSeparates", "GET /?a=1\xC2\x85X", {{"a", "1"}}},
        QueryCase{"ZeroWidthSpaceDoesNotSeparate",
                  "GET /?a=1\xE2\x80\x8B"
                  "b HTTP/1.1",
                  {{"a",
                    "1\xE2\x80\x8B"
                    "b"}}},
        QueryCase{"ReplacementCharacterDoesNotSeparate", "GET\xFF/?a=1 /?b=2", {{"b", "2"}}}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// Every byte outside letters, digits and "-_.~" becomes a percent sign and two upper-case hex
// digits: ":" gives "%3A", a space "%20", and a multi-byte character one triple per byte.
TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByteInUpperCase) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {" ", "%20"},
      {"http://localhost:49152", "http%3A%2F%2Flocalhost%3A49152"},
      {"XboxLive.signin offline_access", "XboxLive.signin%20offline_access"},
      {"+/=*&?#%", "%2B%2F%3D%2A%26%3F%23%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
  };
  // The input is streamed after a failure, so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(RandomBase64url, LengthIsFourThirdsRoundedUpInTheUrlSafeAlphabet) {
  const std::set<char> alphabet = [] {
    std::set<char> s;
    for (char c :
         std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) {
      s.insert(c);
    }
    return s;
  }();
  // Lengths are base64url without padding, ceil(4n/3): 16 bytes give 64/3, rounded up to 22; 64
  // bytes give 256/3, rounded up to 86; 1 byte gives 2.
  for (auto [n, length] :
       {std::pair<size_t, size_t>{0, 0}, {1, 2}, {2, 3}, {3, 4}, {16, 22}, {64, 86}}) {
    std::string token = random_base64url(n);
    EXPECT_EQ(token.size(), length) << n;
    for (char c : token) EXPECT_TRUE(alphabet.count(c)) << token;
  }
  // Two 16-byte random tokens being equal is vanishingly unlikely, so a match points to a source
  // that is not random.
  EXPECT_NE(random_base64url(16), random_base64url(16));
}

// The template's first line holds the document head, its second the body element, and its third
// the centered block with the TITULO and MENSAJE placeholders.
TEST(LoopbackPage, TemplateIsThreeLinesOf347Bytes) {
  EXPECT_EQ(LOOPBACK_PAGE_TEMPLATE.size(), 347u);
  EXPECT_EQ(std::count(LOOPBACK_PAGE_TEMPLATE.begin(), LOOPBACK_PAGE_TEMPLATE.end(), '\n'), 2);
  EXPECT_NE(LOOPBACK_PAGE_TEMPLATE.back(), '\n');
  EXPECT_TRUE(LOOPBACK_PAGE_TEMPLATE.starts_with(
      "<!doctype html><meta charset=\"utf-8\"><title>Quorvel Launcher</title>\n<body "));
  EXPECT_TRUE(LOOPBACK_PAGE_TEMPLATE.ends_with(
      "\n<div style=\"text-align:center\"><h1 style=\"font-size:26px;margin:0 0 10px\">TITULO"
      "</h1><p style=\"color:#a8a8b4;margin:0\">MENSAJE</p></div>"));
}

TEST(LoopbackPage, SuccessAndFailureTitlesWithTheEscapedMessage) {
  // Everything before the title placeholder is fixed, so each expected page is that head plus the
  // chosen title and the escaped message.
  const std::string head(LOOPBACK_PAGE_TEMPLATE.substr(0, LOOPBACK_PAGE_TEMPLATE.find("TITULO")));
  EXPECT_EQ(loopback_page(true, "Ya puedes cerrar esta pestaña y volver a Quorvel Launcher."),
            head +
                "¡Listo!</h1><p style=\"color:#a8a8b4;margin:0\">Ya puedes cerrar esta pestaña y "
                "volver a Quorvel Launcher.</p></div>");
  // The failure title is used, and each of the five special characters in the message is escaped.
  EXPECT_EQ(loopback_page(false, "a<b & \"c\" 'd' >"),
            head +
                "No se pudo iniciar sesión</h1><p style=\"color:#a8a8b4;margin:0\">a&lt;b &amp; "
                "&quot;c&quot; &#39;d&#39; &gt;</p></div>");
}

TEST(LoopbackPage, PlaceholderWordsInsideTheMessageStay) {
  // Placeholders are filled once: a message that contains the placeholder words goes in as text
  // and is not filled again.
  std::string page = loopback_page(false, "TITULO y MENSAJE");
  EXPECT_NE(page.find(">No se pudo iniciar sesión</h1>"), std::string::npos);
  EXPECT_NE(page.find(">TITULO y MENSAJE</p>"), std::string::npos);
}

TEST(HtmlEscape, EscapesTheFiveCharactersOnly) {
  // Only the ampersand, the angle brackets and both quotes change. Escaping is not idempotent, so
  // an already escaped "&amp;" becomes "&amp;amp;".
  EXPECT_EQ(html_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
  EXPECT_EQ(html_escape("plain ñ / = ;"), "plain ñ / = ;");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace qvl

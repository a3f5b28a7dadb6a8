/*
 * Tests the JSON layer: the shortest text format_json_float gives for doubles, the compact and
 * pretty writers with sorted keys and minimal escaping, and the reader's rules. The reader checks
 * cover trailing data, a byte-order mark, a nesting limit of 128, duplicate keys and which number
 * kinds values parse into. The tests also check the UTF-8 helpers is_valid_utf8 and utf8_lossy at
 * every offset of longer texts and confirm that the two agree.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace qvl {
namespace {

// In these cases, whole numbers keep a trailing ".0". Values from 0.00001 up to 1e15 are written
// plainly, and smaller or larger values use an exponent with no '+' and no leading zeros.
TEST(JsonFloat, ShortestFormsInBothNotations) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12.0, "12.0"},
      {12.25, "12.25"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1700003300.0, "1700003300.0"},
      {-3.5, "-3.5"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_float(c.value), c.text) << c.text;
}

TEST(JsonWrite, CompactSortsKeysAndEscapesOnlyWhatItMust) {
  Json v = parse_json(R"({"b":2,"a":[1,null,true],"s":"\"\\\n\t\b\f\r\u0001/\u007f…"})").value();
  EXPECT_EQ(write_json_compact(v),
            "{\"a\":[1,null,true],\"b\":2,\"s\":\"\\\"\\\\\\n\\t\\b\\f\\r\\u0001/\x7f…\"}");
  EXPECT_EQ(write_json_compact(Json::array({"Abriendo…", 100})), "[\"Abriendo…\",100]");
  // Text that is not UTF-8, in a key as in a value, is written with U+FFFD in its place.
  Json bad = Json::object();
  // The invalid byte in the key and the cut-off two-byte sequence in the value are each replaced
  // with U+FFFD by both writers.
  bad["k\xff"] = "v\xC3";
  EXPECT_EQ(write_json_compact(bad), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
  EXPECT_EQ(write_json_pretty(bad), "{\n  \"k\xEF\xBF\xBD\": \"v\xEF\xBF\xBD\"\n}");
}

TEST(JsonWrite, PrettyFormOfTheAccountsFile) {
  // The pretty form indents by two spaces, puts ": " after keys and keeps an empty array or object
  // on one line.
  EXPECT_EQ(write_json_pretty(parse_json(R"({"accounts":[]})").value()),
            "{\n  \"accounts\": []\n}");
  Json doc = parse_json(R"({"z":{},"accounts":[{"uuid":"u","mc_expires":12.0,"n":5}]})").value();
  // Keys are sorted at every level, so "z" moves after "accounts" and the inner keys reorder. 12.0
  // keeps its ".0".
  EXPECT_EQ(write_json_pretty(doc),
            "{\n  \"accounts\": [\n    {\n      \"mc_expires\": 12.0,\n      \"n\": 5,\n"
            "      \"uuid\": \"u\"\n    }\n  ],\n  \"z\": {}\n}");
}

TEST(JsonRead, ReaderRules) {
  // Whitespace around the document is allowed. Trailing text, empty input, a leading byte-order
  // mark and an unclosed array are rejected.
  EXPECT_TRUE(parse_json(" [1] \n").has_value());
  EXPECT_FALSE(parse_json("[1] x").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("\xEF\xBB\xBF[1]").has_value());
  EXPECT_FALSE(parse_json("[1").has_value());
  // Nothing may follow the document, a NUL byte and what comes after it included.
  for (std::string_view text : {std::string_view("[1]\0", 4), std::string_view("[1]\0x", 5),
                                std::string_view("{\"result\":5} \0{", 15)})
    EXPECT_FALSE(parse_json(text).has_value()) << text.size();
  // With a duplicate key, the later value wins.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  // Non-negative integers parse as unsigned and negative ones as signed integers. A decimal point
  // makes a float, and 2^64, one past the unsigned range, also becomes a float.
  EXPECT_TRUE(parse_json("5").value().is_number_unsigned());
  EXPECT_TRUE(parse_json("-5").value().is_number_integer());
  EXPECT_TRUE(parse_json("5.0").value().is_number_float());
  EXPECT_TRUE(parse_json("18446744073709551616").value().is_number_float());
  // 128 nested arrays are accepted and 129 are rejected.
  EXPECT_TRUE(parse_json(std::string(128, '[') + std::string(128, ']')).has_value());
  EXPECT_FALSE(parse_json(std::string(129, '[') + std::string(129, ']')).has_value());
}

TEST(JsonRead, NestingCountsOnlyBracketsOutsideStrings) {
  const std::string deep(129, '[');
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"[\"" + deep + "\"]", true},
      // An escaped quotation mark does not end the string; an escaped backslash before one does.
      {"[\"\\\"" + deep + "\"]", true},
      {"[\"\\\\\\\"" + deep + "\"]", true},
      {"[\"\\\\\"," + deep + std::string(129, ']') + "]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text).has_value(), c.accepted) << c.text;
}

TEST(JsonWrite, EscapesAndRepairsAtEveryPlaceOfALongText) {
  // The writer and the UTF-8 check read plain text eight bytes at a time: one odd character at
  // each offset of a longer text must come out as it does alone.
  struct Case {
    std::string in, json, lossy;
  } cases[] = {
      {std::string(1, '\0'), "\\u0000", std::string(1, '\0')},
      {"\x1f", "\\u001f", "\x1f"},
      {"\n", "\\n", "\n"},
      {"\"", "\\\"", "\""},
      {"\\", "\\\\", "\\"},
      {"\x7f", "\x7f", "\x7f"},
      {"é", "é", "é"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xff", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Offsets 0 to 17 in a text of 20 plain bytes plus the case place the odd character at every
    // position within two 8-byte blocks and across their boundaries.
    for (size_t at = 0; at <= 17; ++at) {
      std::string before(at, 'a'), after(20 - at, 'b');
      std::string text = before + c.in + after;
      EXPECT_EQ(write_json_compact(Json(text)), "\"" + before + c.json + after + "\"")
          << c.json << " at " << at;
      EXPECT_EQ(utf8_lossy(text), before + c.lossy + after) << c.lossy << " at " << at;
      // A text counts as valid exactly when the repair leaves it unchanged.
      EXPECT_EQ(is_valid_utf8(text), c.lossy == c.in) << c.lossy << " at " << at;
    }
  }
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x80"), "\xEF\xBF\xBD");
  // Each of the three bytes becomes its own replacement character, rather than one for the whole
  // sequence.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("…"), "…");
  EXPECT_TRUE(is_valid_utf8("ñ…"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  // The check and the repair agree on what is valid.
  for (std::string_view text :
       {"", "plain", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xE0\x9F\x80",
        "\xC0\xAF", "a\x80", "\xEF\xBF\xBD"})
    EXPECT_EQ(is_valid_utf8(text), utf8_lossy(text) == text) << text;
}

}  // namespace
}  // namespace qvl

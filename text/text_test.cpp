/*
 * Table-driven gtest cases pin each helper of text.h to its edge inputs: empty and separator-only
 * splits, custom trim sets, ASCII-only case folding, every malformed UTF-8 form, the quoting
 * escapes and the time stamp. A static_assert runs Split in a constant expression. The stamp test
 * fixes its instant, so the expected strings depend only on the zone offset.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tamarind::text {
namespace {

// Collects the views Split yields. They point into text, so the vector is only good while text
// lives; the only caller passes literals.
std::vector<std::string_view> Pieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (const std::string_view piece : Split(text, separator)) pieces.push_back(piece);
  return pieces;
}

TEST(SplitTest, GivesEveryPieceEmptyOnesIncluded) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  // An empty text still gives one empty piece and a lone separator gives two. Blanks around pieces
  // are kept, since Split does no trimming.
  const Case cases[] = {
      {"", {""}},        {"a", {"a"}},      {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}}, {"a,", {"a", ""}}, {",", {"", ""}},     {" a , b ", {" a ", " b "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Pieces(c.text, ','), c.pieces);
  }
}

// The record's storage marks are parsed at compile time with it.
static_assert([] {
  // Counts each piece's size plus one: "pk" gives 3, the empty piece between the semicolons gives
  // 1 and "index" gives 6, so dropping the empty piece would fail the build.
  std::size_t count = 0;
  for (const std::string_view piece : Split("pk;;index", ';')) count += piece.size() + 1;
  return count;
}() == 3 + 1 + 6);

TEST(CutAtTest, SplitsAtTheFirstSeparatorOnly) {
  struct Case {
    std::string_view text;
    std::string_view before;
    std::string_view after;
    bool found;
  };
  // The first case has commas inside its value, and after must keep them. A lone comma is found
  // with both sides empty, while the empty text is not found at all.
  const Case cases[] = {
      {"file,{\"filename\":\"a,b\"}", "file", "{\"filename\":\"a,b\"}", true},
      {"console", "console", "", false},
      {",", "", "", true},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Cut cut = CutAt(c.text, ',');
    EXPECT_EQ(cut.before, c.before);
    EXPECT_EQ(cut.after, c.after);
    EXPECT_EQ(cut.found, c.found);
  }
}

TEST(TrimTest, RemovesTheSetFromBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view set;
    std::string_view trimmed;
  };
  // C2 A0, a UTF-8 no-break space, is outside the ASCII set and stays. A set of only the blank
  // leaves tabs in place, and the last case trims two different characters.
  const Case cases[] = {
      {" \t a b \r\n\v\f", kAsciiSpace, "a b"},
      {"   ", kAsciiSpace, ""},
      {"", kAsciiSpace, ""},
      {"\xC2\xA0x\xC2\xA0", kAsciiSpace, "\xC2\xA0x\xC2\xA0"},
      {"\t x \t", " ", "\t x \t"},
      {"/ a/b /", "/ ", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Trim(c.text, c.set), c.trimmed);
  }
}

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ToAsciiLower("Content-TYPE \xC3\x84@[`{"), "content-type \xC3\x84@[`{");
  EXPECT_EQ(ToAsciiUpper("get, Post \xC3\xA4"), "GET, POST \xC3\xA4");
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // '@' and '`', like '[' and '{', differ by the same 0x20 as a letter's two cases, yet they must
  // not compare equal. Nor may the two cases of Ä in UTF-8.
  const Case cases[] = {
      {"Chunked", "chunked", true},
      {"X-API-Key", "x-api-key", true},
      {"", "", true},
      {"chunked", "chunke", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
  }
}

TEST(HexDigitValueTest, ReadsEitherCaseAndRefusesTheRest) {
  struct Case {
    char c;
    int value;
  };
  // '/' and ':' sit just below and just above the digits, and 'g' and 'G' lie just past the hex
  // letters.
  const Case cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'f', 15},
                        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'\0', -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(HexDigitValue(c.c), c.value);
  }
}

TEST(DecodeUtf8Test, DecodesValidSequencesAndRefusesEveryMalformedOne) {
  struct Case {
    std::string_view text;
    char32_t code;
    std::size_t length;
    bool valid;
  };
  // The trailing x after E2 80 A8 checks that the length stops at the sequence. Valid rows sit at
  // the edges of rejected ranges, such as U+D7FF below the surrogates and U+10FFFF at the top.
  const Case cases[] = {
      {"a", U'a', 1, true},
      {std::string_view("\0", 1), 0, 1, true},
      {"\xC2\xA0", 0xA0, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xE2\x80\xA8x", 0x2028, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // Each of these decodes its first byte alone, as U+FFFD.
      {"\x80", 0xFFFD, 1, false},          // continuation byte
      {"\xC0\xA0", 0xFFFD, 1, false},      // overlong blank
      {"\xC1\xBF", 0xFFFD, 1, false},      // overlong
      {"\xE0\x80\xA0", 0xFFFD, 1, false},  // overlong blank
      {"\xED\xA0\x80", 0xFFFD, 1, false},  // surrogate
      {"\xF0\x80\x80\xA0", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      {"\xE2\x80", 0xFFFD, 1, false},  // truncated
      {"\xC3"
       "a",
       0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    // The trace is quoted, so a failing case's malformed bytes show as readable escapes.
    SCOPED_TRACE(Quote(c.text));
    const Utf8Char decoded = DecodeUtf8(c.text);
    EXPECT_EQ(decoded.code, c.code);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.valid, c.valid);
  }
}

TEST(QuoteTest, EscapesLikeTheDoubleQuotedVerb) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(Quote("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\xe2\x80\xa8"), "\"\\u2028\"");
}

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // U+0085 lies below 0xA0, and U+00AD and U+FEFF are excluded by name, so all three are escaped.
  // U+E0001 passes through unchanged. A surrogate and a truncated sequence are escaped byte by
  // byte.
  const Case cases[] = {
      {"", R"("")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {"\xC2\x85", R"("\u0085")"},
      {"\xC2\xAD", R"("\u00ad")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xA0\x80\x81", "\"\xF3\xA0\x80\x81\""},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xE2\x80", R"("\xe2\x80")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(Quote(c.text), c.quoted);
  }
}

// The test runs with TZ set to seven hours east of UTC, so that local time is told apart.
TEST(StampedLineTest, BeginsWithTheLeadAndTheLocalTime) {
  using namespace std::chrono;
  // At seven hours east, 10:04:05.007 UTC reads 17:04:05.007 locally, and the 7 ms are padded to
  // 007.
  const auto when = sys_days{year{2026} / December / 15} + 10h + 4min + 5s + 7ms;
  struct Case {
    TimePrecision precision;
    std::string_view lead;
    std::string_view text;
  };
  const Case cases[] = {
      {TimePrecision::kSeconds, "", "2026/12/15 17:04:05 "},
      {TimePrecision::kMilliseconds, "", "2026/12/15 17:04:05.007 "},
      {TimePrecision::kSeconds, "[ORM]", "[ORM]2026/12/15 17:04:05 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StampedLine(when, c.precision, c.lead).Text(), c.text);
  }
  // 16:59:59.999 UTC is 23:59:59.999 locally, the last millisecond of the day, so the date must
  // not roll over. Append then adds text after the stamp's trailing blank.
  const auto new_year = sys_days{year{2026} / January / 1} + 16h + 59min + 59s + 999ms;
  StampedLine line(new_year, TimePrecision::kMilliseconds);
  line.Append("text");
  line.Append('\n');
  EXPECT_EQ(line.Text(), "2026/01/01 23:59:59.999 text\n");
}

}  // namespace
}  // namespace tamarind::text

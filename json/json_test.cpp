/*
 * Tests json::Write and json::Read over the project's record types. The writing tests compare
 * exact output text: key order for zero and nested records, null versus empty lists, escapes,
 * scalars, date-times, the year range, list reservation and indentation. The reading tests check
 * the returned flag and the resulting record. Each record is compared by writing it next to the
 * written form of a zero record changed by an Edit function. That covers key folding, kind
 * mismatches, whole-text syntax checks, the nesting limit, the date-time stop, embedded and list
 * fields, and reading back written text.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "models/konsumen.h"
#include "models/transaksi.h"
#include "models/transaksi_details.h"
#include "structs/structs.h"

namespace tamarind::json {
namespace {

using datetime::Civil;
using datetime::DateTime;
using datetime::Zone;
using models::Konsumens;
using models::Transaksi_details;
using models::Transaksis;
using structs::GetAllTransaksi;
using structs::GetKonsumen;
using structs::GetTransaksiDetails;

// Builds a date-time at hour 10, minute 0, with `second` and `nanos` as given. The offset is set
// both in the civil time and as the fixed zone, so the written text shows that offset. For
// example, At(2024, 3, 1, 5, 0, hours{7}) writes as "2024-03-01T10:00:05+07:00".
DateTime At(int64_t year, unsigned month, unsigned day, unsigned second, int32_t nanos,
            std::chrono::hours offset) {
  Civil civil;
  civil.year = year;
  civil.month = month;
  civil.day = day;
  civil.hour = 10;
  civil.second = second;
  civil.nanos = nanos;
  civil.offset = offset;
  return DateTime::FromCivil(civil, Zone::Fixed(offset));
}

// ---- Writing ----

TEST(WriteTest, ZeroKonsumensHasAllElevenKeysInOrder) {
  // A zero date-time writes as year 1 in UTC, with no fraction. The keys follow the flattened
  // order: Id, then the embedded Konsumen fields, then the three dates.
  EXPECT_EQ(Write(Konsumens{}),
            R"({"Id":0,"Nik":"","Full_name":"","Legal_name":"","Place_birth":"","Salary":0,)"
            R"("Foto_ktp":"","Foto_selfie":"","Date_birth":"0001-01-01T00:00:00Z",)"
            R"("Created_date":"0001-01-01T00:00:00Z","Updated_date":"0001-01-01T00:00:00Z"})");
}

TEST(WriteTest, ViewRecordsKeepTheirIdsInsideTheNestedObjects) {
  GetAllTransaksi row;
  row.Data_transaksi.Id_transaksi = 4;
  // Written as an expression because the literal 2147483648 does not fit an int32_t. The value is
  // the int32_t minimum, which Int must write without negating it.
  row.Data_transaksi.Transaksi.Otr = -2147483647 - 1;
  row.Data_konsumen.Konsumen_id = 9;
  row.Data_konsumen.Konsumen.Salary = 5000;
  EXPECT_EQ(Write(row),
            R"({"Data_transaksi":{"Id_transaksi":4,"Id_konsumen":0,"No_kontrak":"",)"
            R"("Otr":-2147483648,"Admin_fee":0,"Jml_cicilan":0,"Jml_bunga":0,"Nama_aset":""},)"
            R"("Data_konsumen":{"Konsumen_id":9,"Nik":"","Full_name":"","Legal_name":"",)"
            R"("Place_birth":"","Salary":5000,"Foto_ktp":"","Foto_selfie":""}})");
}

// An empty optional list writes as null, and an emplaced empty vector writes as "[]". Even when
// indented, an empty array gets no line break inside it.
TEST(WriteTest, AbsentListsAreNullAndEmptyListsAreEmptyArrays) {
  EXPECT_EQ(Write(GetTransaksiDetails{}), R"({"Transaksis":null,"Transaksi_details":null})");
  GetTransaksiDetails empty;
  empty.Transaksis.emplace();
  empty.Transaksi_details.emplace();
  EXPECT_EQ(Write(empty), R"({"Transaksis":[],"Transaksi_details":[]})");
  EXPECT_EQ(Write(empty, Layout::kIndented),
            "{\n  \"Transaksis\": [],\n  \"Transaksi_details\": []\n}");
}

TEST(WriteTest, EscapesTexts) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain ASCII", R"("plain ASCII")"},
      {"a<b&c>d", R"("a\u003cb\u0026c\u003ed")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xFF", R"("\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},                    // truncated before ASCII
      {"\x80z", R"("\ufffdz")"},                              // stray continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Write(c.text), c.json);
  }
}

// A top-level scalar has no container, so the indented layout adds no white space. An empty
// std::vector writes as "[]" in both layouts.
TEST(WriteTest, ScalarsAtTopLevelAreTheSameInBothLayouts) {
  for (const Layout layout : {Layout::kCompact, Layout::kIndented}) {
    EXPECT_EQ(Write(nullptr, layout), "null");
    EXPECT_EQ(Write(std::string_view("Successfully insert data"), layout),
              R"("Successfully insert data")");
    EXPECT_EQ(Write(int32_t{-7}, layout), "-7");
    EXPECT_EQ(Write(std::vector<Transaksis>{}, layout), "[]");
  }
}

TEST(WriteTest, DateTimesShowFractionAndOffsetOfTheirZone) {
  using std::chrono::hours;
  // 120,000,000 ns writes as ".12", because trailing zeros are dropped, while 1 ns needs all nine
  // digits. A zero offset writes as "Z" rather than "+00:00".
  EXPECT_EQ(Write(At(2024, 3, 1, 5, 120'000'000, hours{7})), R"("2024-03-01T10:00:05.12+07:00")");
  EXPECT_EQ(Write(At(2024, 3, 1, 5, 0, hours{7})), R"("2024-03-01T10:00:05+07:00")");
  EXPECT_EQ(Write(At(2024, 3, 1, 5, 0, hours{0})), R"("2024-03-01T10:00:05Z")");
  EXPECT_EQ(Write(At(2024, 3, 1, 5, 1, hours{0})), R"("2024-03-01T10:00:05.000000001Z")");
}

TEST(WriteTest, YearsOutsideFourDigitsFailTheWholeText) {
  for (const int64_t year : {int64_t{10000}, int64_t{-1}}) {
    SCOPED_TRACE(year);
    Transaksis record;
    record.Updated_date = At(year, 1, 1, 0, 0, std::chrono::hours{0});
    // The bad year is in the second element, after the first has been written. Write must still
    // throw and return no partial text.
    try {
      Write(std::vector<Transaksis>{Transaksis{}, record});
      ADD_FAILURE() << "no WriteError";
    } catch (const WriteError& error) {
      EXPECT_NE(std::string_view(error.what()).find("outside of range [0,9999]"),
                std::string_view::npos)
          << error.what();
    }
  }
}

// A list makes room for its elements after the first: elements longer than the first still
// come out whole, and an outsized first element makes it reserve within a bound.
TEST(WriteTest, ListsOfUnevenElements) {
  // The 8 KiB name is put in one element only. Index 0 makes the first element outsized, so the
  // reservation must stay bounded. Index 1 makes a later element larger than the reserved size per
  // element. Index 19999 is the last element.
  const std::string kLong(8 * 1024, 'a');
  for (const std::size_t longer : {std::size_t{0}, std::size_t{1}, std::size_t{19999}}) {
    SCOPED_TRACE(longer);
    std::vector<Konsumens> rows(20000);
    rows[longer].Konsumen.Full_name = kLong;
    std::string expected = "[";
    // The expected text is the elements written one by one and joined by commas. The final comma
    // is then turned into the closing bracket.
    for (const Konsumens& row : rows) expected += Write(row) + ",";
    expected.back() = ']';

    const std::string text = Write(rows);
    EXPECT_EQ(text, expected);
    // Room for 20,000 elements of the first one's size would be some 180 MiB.
    EXPECT_LT(text.capacity(), 100u * 1024 * 1024);
  }
}

TEST(WriteTest, IndentedListOfRecords) {
  std::vector<Transaksi_details> details(2);
  details[0].Id = 1;
  details[0].Transaksi_detail.Id_Transaksi = 3;
  details[0].Transaksi_detail.Bulan = 1;
  details[0].Transaksi_detail.Cicilan = 250;
  details[1].Id = 2;
  EXPECT_EQ(Write(details, Layout::kIndented),
            "[\n"
            "  {\n"
            "    \"Id\": 1,\n"
            "    \"Id_Transaksi\": 3,\n"
            "    \"Bulan\": 1,\n"
            "    \"Cicilan\": 250,\n"
            "    \"Created_date\": \"0001-01-01T00:00:00Z\",\n"
            "    \"Updated_date\": \"0001-01-01T00:00:00Z\"\n"
            "  },\n"
            "  {\n"
            "    \"Id\": 2,\n"
            "    \"Id_Transaksi\": 0,\n"
            "    \"Bulan\": 0,\n"
            "    \"Cicilan\": 0,\n"
            "    \"Created_date\": \"0001-01-01T00:00:00Z\",\n"
            "    \"Updated_date\": \"0001-01-01T00:00:00Z\"\n"
            "  }\n"
            "]");
}

// Four nesting levels deep, keys get eight spaces. The absent Transaksi_details list writes as
// null on the last member line, with no line feed after the closing brace.
TEST(WriteTest, IndentedNestedRecord) {
  GetTransaksiDetails details;
  details.Transaksis.emplace(1);
  const std::string text = Write(details, Layout::kIndented);
  EXPECT_TRUE(
      text.starts_with("{\n  \"Transaksis\": [\n    {\n      \"Data_transaksi\": {\n"
                       "        \"Id_transaksi\": 0,\n"))
      << text;
  EXPECT_TRUE(
      text.ends_with("\"Foto_selfie\": \"\"\n      }\n    }\n  ],\n"
                     "  \"Transaksi_details\": null\n}"))
      << text;
}

// ---- Reading ----
// Expected records are compared through their written form, which covers every field.

// What the reading should have done to a zero record.
using Edit = void (*)(GetKonsumen&);
// The expectation for cases that must leave the zero record as it was, whether or not the reading
// reports an error.
constexpr Edit kUnchanged = [](GetKonsumen&) {};

struct ReadCase {
  std::string name;
  std::string text;
  bool ok;
  Edit expected;
};

// The cases show several rules. An exact key match comes first, else a simple case fold, and a
// later duplicate overwrites an earlier one. U+212A folds to k and U+017F folds to s, but U+0130
// folds to nothing, and '_' must match as written. A member of the wrong kind sets the error but
// does not stop the reading, so a later Nik is still applied. Null keeps the earlier value, and
// "-0" reads as 0. Top-level null is accepted as a no-op, while any other non-object is refused.
TEST(ReadTest, GetKonsumenMembers) {
  const ReadCase cases[] = {
      {"exact key", R"({"Nik":"1"})", true, [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"lower-case key", R"({"nik":"1"})", true, [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"upper-case key", R"({"FULL_NAME":"Budi"})", true,
       [](GetKonsumen& k) { k.Konsumen.Full_name = "Budi"; }},
      {"later duplicate wins", R"({"NIK":"a","Nik":"b"})", true,
       [](GetKonsumen& k) { k.Konsumen.Nik = "b"; }},
      {"later duplicate wins, exact first", R"({"Nik":"a","nik":"b"})", true,
       [](GetKonsumen& k) { k.Konsumen.Nik = "b"; }},
      {"kelvin sign escaped", R"({"Foto_\u212Atp":"k"})", true,
       [](GetKonsumen& k) { k.Konsumen.Foto_ktp = "k"; }},
      {"kelvin sign raw", "{\"FOTO_\xE2\x84\xAATP\":\"k\"}", true,
       [](GetKonsumen& k) { k.Konsumen.Foto_ktp = "k"; }},
      {"long s", R"({"\u017Falary":7})", true, [](GetKonsumen& k) { k.Konsumen.Salary = 7; }},
      {"escaped key", R"({"N\u0069k":"1"})", true, [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"other non-ASCII rune", R"({"N\u0130k":"1"})", true, kUnchanged},
      {"underscore is not folded", R"({"Fullname":"x","Full-name":"y"})", true, kUnchanged},
      {"unknown member skipped", R"({"x":{"a":[1,{"Nik":"no"}],"b":"}"},"Nik":"1"})", true,
       [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"salary", R"({"Salary":-2147483648})", true,
       [](GetKonsumen& k) { k.Konsumen.Salary = -2147483647 - 1; }},
      {"salary -0", R"({"Salary":-0})", true, kUnchanged},
      {"salary as string", R"({"Salary":"5000","Nik":"1"})", false,
       [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"salary with fraction", R"({"Salary":5000.0,"Nik":"1"})", false,
       [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"salary with exponent", R"({"Salary":1e3,"Nik":"1"})", false,
       [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"salary too large", R"({"Salary":2147483648,"Nik":"1"})", false,
       [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"salary too small", R"({"Salary":-2147483649})", false, kUnchanged},
      {"salary huge", R"({"Salary":123456789012345678901234567890})", false, kUnchanged},
      {"salary bool", R"({"Salary":true})", false, kUnchanged},
      {"salary array", R"({"Salary":[1]})", false, kUnchanged},
      {"salary object", R"({"Salary":{"a":1}})", false, kUnchanged},
      {"salary null keeps value", R"({"Salary":1,"Salary":null})", true,
       [](GetKonsumen& k) { k.Konsumen.Salary = 1; }},
      {"text number", R"({"Nik":5,"Full_name":"x"})", false,
       [](GetKonsumen& k) { k.Konsumen.Full_name = "x"; }},
      {"text object", R"({"Nik":{"a":"b"},"Full_name":"x"})", false,
       [](GetKonsumen& k) { k.Konsumen.Full_name = "x"; }},
      {"text null keeps value", R"({"Nik":"1","Nik":null})", true,
       [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"date of birth stays text", R"({"Date_birth":"2001-02-29"})", true,
       [](GetKonsumen& k) { k.Date_birth = "2001-02-29"; }},
      {"missing closing brace", R"({"Nik":"1","Salary":2)", false, kUnchanged},
      {"empty text", "", false, kUnchanged},
      {"white space only", " \n", false, kUnchanged},
      {"null", " null ", true, kUnchanged},
      {"array", R"([{"Nik":"1"}])", false, kUnchanged},
      {"string", R"("Nik")", false, kUnchanged},
      {"number", "1", false, kUnchanged},
      {"true", "true", false, kUnchanged},
      {"surrounding white space", " \t\r\n{ \"Nik\" : \"1\" }\n", true,
       [](GetKonsumen& k) { k.Konsumen.Nik = "1"; }},
      {"two values", R"({"Nik":"1"}{})", false, kUnchanged},
      {"trailing garbage", R"({"Nik":"1"} x)", false, kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GetKonsumen got;
    GetKonsumen expected;
    c.expected(expected);
    // Every field is checked at once by writing both records, because the written form covers
    // every field.
    EXPECT_EQ(Read(c.text, got), c.ok);
    EXPECT_EQ(Write(got), Write(expected));
  }
}

TEST(ReadTest, DecodesStrings) {
  struct Case {
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    GetKonsumen got;
    EXPECT_TRUE(Read(R"({"Nik":)" + c.json + "}", got));
    EXPECT_EQ(got.Konsumen.Nik, c.text);
  }
}

// Whether a member after `value` is applied tells whether the text was accepted as a whole.
TEST(ReadTest, ChecksTheSyntaxOfTheWholeText) {
  struct Case {
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"-0", true},
      {"1.5e+10", true},
      {"0.5E-3", true},
      {"[]", true},
      {"{}", true},
      {"[[],{},[null]]", true},
      {"\"\\u00e9\\/\"", true},
      {"\"\xFF\"", true},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"+1", false},
      {"1e", false},
      {"tru", false},
      {"nul", false},
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"a\tb\"", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"[1 2]", false},
      {"[}", false},
      {"{]", false},
      {"\"open", false},
      {"NaN", false},
      {"", false},
      {"0x1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    GetKonsumen got;
    // "x" is an unknown key, so its value is only skipped. Nik is applied only when the whole text
    // passes IsValid, because malformed text applies nothing at all. A raw 0xFF inside a string is
    // valid, but a raw tab is not, since it is below 0x20.
    Read(R"({"x":)" + c.value + R"(,"Nik":"1"})", got);
    EXPECT_EQ(got.Konsumen.Nik, c.valid ? "1" : "");
  }
}

TEST(ReadTest, LimitsNesting) {
  const auto nested = [](std::size_t depth) {
    return R"({"Nik":"1","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  struct Case {
    std::size_t depth;  // counting the outer object
    bool valid;
  };
  const Case cases[] = {{1000, true}, {1001, false}, {200000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    GetKonsumen got;
    // The outer object counts as one level. So depth 1000 is the object plus 999 arrays, which is
    // exactly kMaxDepth and accepted. Depth 1001 exceeds the limit, so even the Nik before it
    // stays unapplied.
    EXPECT_EQ(Read(nested(c.depth - 1), got), c.valid);
    EXPECT_EQ(got.Konsumen.Nik, c.valid ? "1" : "");
  }
  GetKonsumen got;
  // 200,000 unclosed brackets, with no object around them, must also be refused.
  EXPECT_FALSE(Read(std::string(200000, '['), got));
}

TEST(ReadTest, DateTimeThatDoesNotReadEndsTheReading) {
  struct Case {
    std::string name;
    std::string text;
    int32_t id_konsumen;
    std::string created_date;
  };
  const std::string zero = R"("0001-01-01T00:00:00Z")";
  // A date-time member that is not a readable string stops the reading, even for a number or an
  // object. The member that follows, Id_konsumen, is then never applied. In the fifth case the
  // folded key "created_date" finds the field already set by the first member, and the bad value
  // zeroes it.
  const Case cases[] = {
      {"bad date first", R"({"Created_date":"yesterday","Id_konsumen":3})", 0, zero},
      {"bad date last", R"({"Id_konsumen":3,"Created_date":"yesterday"})", 3, zero},
      {"number", R"({"Created_date":5,"Id_konsumen":3})", 0, zero},
      {"object", R"({"Created_date":{},"Id_konsumen":3})", 0, zero},
      {"bad date zeroes an earlier value",
       R"({"Created_date":"2024-03-01T10:00:00Z","created_date":"x"})", 0, zero},
      {"kept with its offset", R"({"created_date":"2024-03-01T10:00:05.12+07:00","Id_konsumen":3})",
       3, R"("2024-03-01T10:00:05.12+07:00")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transaksis got;
    got.Created_date = DateTime{};
    const bool ok = Read(c.text, got);
    // Every case that leaves the field zero is a case that stopped, so the returned flag must be
    // false exactly then.
    EXPECT_EQ(ok, c.created_date != zero);
    EXPECT_EQ(got.Transaksi.Id_konsumen, c.id_konsumen);
    EXPECT_EQ(Write(got.Created_date), c.created_date);
  }
}

TEST(ReadTest, NullDateTimeLeavesTheFieldAlone) {
  Transaksis got;
  // Null for a date-time is skipped without an error and without a stop. So the earlier date
  // stays, and the later Otr is still applied.
  EXPECT_TRUE(Read(R"({"Updated_date":"2024-03-01T10:00:00Z","Updated_date":null,"Otr":2})", got));
  EXPECT_EQ(Write(got.Updated_date), R"("2024-03-01T10:00:00Z")");
  EXPECT_EQ(got.Transaksi.Otr, 2);
}

TEST(ReadTest, EmbeddedFieldsAreFoundAtTheTopLevel) {
  Transaksi_details got;
  // The fields of the embedded Transaksi_detail are matched as top-level keys, and "ID" folds to
  // the outer Id.
  EXPECT_TRUE(Read(R"({"id_transaksi":7,"ID":2,"bulan":3})", got));
  EXPECT_EQ(got.Id, 2);
  EXPECT_EQ(got.Transaksi_detail.Id_Transaksi, 7);
  EXPECT_EQ(got.Transaksi_detail.Bulan, 3);
}

TEST(ReadTest, RecordAndListFields) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string written;
  };
  // Each row string is the written form of `row` at that step. row4n adds Nik on top of row4.
  const std::string zero_row = Write(GetAllTransaksi{});
  GetAllTransaksi row;
  row.Data_transaksi.Id_transaksi = 4;
  const std::string row4 = Write(row);
  row.Data_konsumen.Konsumen.Nik = "n";
  const std::string row4n = Write(row);
  Transaksi_details detail;
  detail.Transaksi_detail.Bulan = 1;
  const std::string detail1 = Write(detail);
  // The cases show how lists and nested records read. In a list, each element is first added as a
  // zero record: null leaves it zero, and 5 leaves it zero but sets the error. A later list
  // replaces the earlier one, since emplace starts a new vector. A second member for the same
  // nested record is applied onto that record, so both members survive. A date stop inside an
  // element keeps Bulan, which came before the stop. It drops Cicilan, the later elements and the
  // later Transaksis member, which therefore stays null.
  const Case cases[] = {
      {"elements, null and non-object",
       R"({"Transaksis":[{"data_transaksi":{"id_transaksi":4}},null,5],"Transaksi_details":[]})",
       false,
       R"({"Transaksis":[)" + row4 + "," + zero_row + "," + zero_row +
           R"(],"Transaksi_details":[]})"},
      {"null list is absent", R"({"Transaksis":[],"Transaksis":null})", true,
       R"({"Transaksis":null,"Transaksi_details":null})"},
      {"later list replaces the earlier", R"({"Transaksis":[{},{}],"Transaksis":[{}]})", true,
       R"({"Transaksis":[)" + zero_row + R"(],"Transaksi_details":null})"},
      {"object for a list", R"({"Transaksis":{},"Transaksi_details":[]})", false,
       R"({"Transaksis":null,"Transaksi_details":[]})"},
      {"nested record merges",
       R"({"Transaksis":[{"Data_transaksi":{"Id_transaksi":4},"Data_konsumen":{"Nik":"n"},)"
       R"("Data_transaksi":{"Otr":null}}]})",
       true, R"({"Transaksis":[)" + row4n + R"(],"Transaksi_details":null})"},
      {"non-object for a record", R"({"Transaksis":[{"Data_transaksi":5,"Data_konsumen":null}]})",
       false, R"({"Transaksis":[)" + zero_row + R"(],"Transaksi_details":null})"},
      {"date stop inside an element",
       R"({"Transaksi_details":[{"Bulan":1,"Created_date":"x","Cicilan":2},{}],"Transaksis":[]})",
       false, R"({"Transaksis":null,"Transaksi_details":[)" + detail1 + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GetTransaksiDetails got;
    EXPECT_EQ(Read(c.text, got), c.ok);
    EXPECT_EQ(Write(got), c.written);
  }
}

TEST(ReadTest, WrittenTextReadsBackToTheSameRecord) {
  Konsumens konsumens;
  konsumens.Id = 12;
  konsumens.Konsumen.Nik = "3201";
  konsumens.Konsumen.Full_name = "A <b> & \"c\"\t\xE2\x80\xA8 \xC3\xA9";
  konsumens.Konsumen.Salary = -5;
  konsumens.Created_date = At(2024, 2, 29, 0, 1, std::chrono::hours{-3});
  for (const Layout layout : {Layout::kCompact, Layout::kIndented}) {
    // The record holds texts the writer escapes, a 1 ns fraction and a negative offset. Both
    // layouts must read back without error to the same written form.
    const std::string text = Write(konsumens, layout);
    Konsumens got;
    EXPECT_TRUE(Read(text, got));
    EXPECT_EQ(Write(got), Write(konsumens));
  }
}

}  // namespace
}  // namespace tamarind::json

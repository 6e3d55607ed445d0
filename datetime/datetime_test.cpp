/*
 * Tests the date-time functions with GoogleTest. It checks which date-of-birth texts DateOfBirth
 * accepts, and that RFC 3339 text round-trips through ParseRfc3339 and AppendRfc3339 with its
 * fraction and offset. It also checks that years beyond four digits are refused, the PostgreSQL
 * form in a named zone and before the common era, and zone lookup by name. Each test stands alone;
 * the Asia/Jakarta case needs a tz database that knows that zone.
 */
#include "datetime/datetime.h"

#include <gtest/gtest.h>

namespace tamarind::datetime {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(DateOfBirthTest, AcceptsOnlyRealDaysInTheExactForm) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"1990-05-17", true}, {"2000-02-29", true},  {"2001-02-29", false},  {"1990-02-30", false},
      {"1990-5-17", false}, {"17-05-1990", false}, {"1990-05-17 ", false}, {" 1990-05-17", false},
      {"", false},          {"1990-13-01", false}, {"1990-00-10", false},  {"+990-05-17", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // DateOfBirth marks refusal with the zero date-time, so validity is read from IsZero.
    EXPECT_EQ(!DateOfBirth(c.text).IsZero(), c.valid);
  }
  const Civil civil = DateOfBirth("1990-05-17").ToCivil();
  EXPECT_EQ(civil.year, 1990);
  EXPECT_EQ(civil.month, 5u);
  EXPECT_EQ(civil.day, 17u);
  EXPECT_EQ(civil.hour, 0u);
  EXPECT_EQ(civil.offset, seconds{0});
}

TEST(Rfc3339Test, WritesFractionAndOffsetAsTheZoneShowsThem) {
  const auto instant = ParseRfc3339("2024-03-01T10:00:05.12+07:00");
  ASSERT_TRUE(instant);
  std::string text;
  ASSERT_TRUE(AppendRfc3339(text, *instant));
  EXPECT_EQ(text, "2024-03-01T10:00:05.12+07:00");

  text.clear();
  ASSERT_TRUE(AppendRfc3339(text, DateTime(instant->seconds(), 0, Zone{})));
  // The same instant shown in UTC: 10:00 at +07:00 is 03:00Z, and with nanos 0 no fraction is
  // written.
  EXPECT_EQ(text, "2024-03-01T03:00:05Z");

  text.clear();
  ASSERT_TRUE(AppendRfc3339(text, DateTime{}));
  // A default DateTime is the zero instant, January 1 of year 1.
  EXPECT_EQ(text, "0001-01-01T00:00:00Z");
}

TEST(Rfc3339Test, RefusesYearsOutsideFourDigits) {
  const DateTime far(Seconds{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}}, 0, Zone{});
  std::string text = "kept";
  EXPECT_FALSE(AppendRfc3339(text, far));
  // A refused write leaves the existing text untouched.
  EXPECT_EQ(text, "kept");
}

TEST(Rfc3339Test, ParsesOnlyTheStrictForm) {
  for (std::string_view bad :
       {"yesterday", "2024-03-01", "2024-03-01 10:00:00Z", "2024-03-01T10:00:00",
        "2024-03-01T24:00:00Z", "2024-02-30T10:00:00Z", "2024-03-01T10:00:00.Z",
        "2024-03-01T10:00:00+7:00", "2024-03-01T10:00:00z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRfc3339(bad));
  }
  const auto west = ParseRfc3339("2024-03-01T10:00:00.000000001-05:30");
  ASSERT_TRUE(west);
  EXPECT_EQ(west->nanos(), 1);
  // The parsed "-05:30" becomes a fixed zone of -19,800 seconds.
  EXPECT_EQ(west->zone().OffsetAt(west->seconds()), -(hours{5} + std::chrono::minutes{30}));
}

TEST(PgTimestampTest, UsesTheZoneOffsetAndBeforeCommonEra) {
  const auto jakarta = Zone::Locate("Asia/Jakarta");
  ASSERT_TRUE(jakarta);
  // Midnight UTC shown in Jakarta, at +07:00, reads 07:00.
  EXPECT_EQ(FormatPgTimestamp(DateOfBirth("1990-05-17").In(*jakarta)), "1990-05-17 07:00:00+07:00");
  EXPECT_EQ(FormatPgTimestamp(DateOfBirth("1990-05-17")), "1990-05-17 00:00:00Z");
  const DateTime year_zero(Seconds{std::chrono::sys_days{std::chrono::year{0} / 6 / 1}}, 500,
                           Zone{});
  // Year 0 is written as year 1 BC, and 500 ns pads to "000000500" and is cut to the fraction
  // ".0000005".
  EXPECT_EQ(FormatPgTimestamp(year_zero), "0001-06-01 00:00:00.0000005Z BC");
}

TEST(ZoneTest, LocatesNamesAndRefusesUnknownOnes) {
  EXPECT_TRUE(Zone::Locate("UTC"));
  EXPECT_FALSE(Zone::Locate("Not/AZone"));
  EXPECT_FALSE(Zone::Locate(""));
  EXPECT_EQ(Zone::Fixed(-hours{3}).Name(), "-03:00");
}

}  // namespace
}  // namespace tamarind::datetime

/*
 * Implements the date-time type. It parses fixed-width date and RFC 3339 texts into a UTC instant
 * plus a zone, and reads an instant as civil fields through the zone's offset. The RFC 3339 and
 * PostgreSQL text forms are built from that civil reading. Parsing checks fixed positions with
 * Digits and LeadingDay and subtracts the text's offset from the local reading to get the instant.
 * Formatting always goes through ToCivil, so the zone decides the fields and the written offset.
 * Named zones come from the date/tz library, and each thread caches the last offset period it
 * looked up.
 */
#include "datetime/datetime.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <cstdlib>
#include <exception>

namespace tamarind::datetime {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `pos`.
std::optional<unsigned> Digits(std::string_view text, std::size_t pos, std::size_t width) {
  // The bounds check runs before any index, so a short text gives nullopt instead of a read past
  // the end.
  if (pos + width > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    // Callers here read at most four digits, so the value stays far below unsigned overflow.
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD" at the front of `text`, naming a day of the calendar.
std::optional<sys_days> LeadingDay(std::string_view text) {
  // The size is checked first so that the dash positions 4 and 7 are in range. Only the first ten
  // characters are examined; callers check the rest.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(*year)},
                                        std::chrono::month{*month}, std::chrono::day{*day}};
  // ok() refuses month 0 or 13 and any day past the month's end, such as 2001-02-29, since 2001 is
  // not a leap year.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

void AppendOffset(std::string& out, std::chrono::seconds offset, bool with_seconds) {
  const char sign = offset < std::chrono::seconds{0} ? '-' : '+';
  const auto total = std::abs(offset.count());
  // Hours and minutes come from the absolute offset: -19800 s gives total 19800, 19800/3600 = 5
  // and 19800/60 % 60 = 30, written "-05:30".
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", sign, total / 3600, total / 60 % 60);
  // Seconds are written only when asked for and non-zero, so a whole-minute offset never gets a
  // third field.
  if (with_seconds && total % 60 != 0)
    fmt::format_to(std::back_inserter(out), ":{:02}", total % 60);
}

void AppendFraction(std::string& out, int32_t nanos) {
  if (nanos == 0) return;
  std::string digits = fmt::format("{:09}", nanos);
  // The nanoseconds are padded to nine digits and the trailing zeros cut: 120000000 becomes "12",
  // written as ".12".
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

}  // namespace

std::optional<Zone> Zone::Locate(std::string_view name) {
  // An empty name is refused before the library lookup.
  if (name.empty()) return std::nullopt;
  try {
    // locate_zone throws on an unknown name, and the catch turns that into nullopt.
    return Zone(date::locate_zone(name), std::chrono::seconds{0});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Zone Zone::Local() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    // A leading ':' in TZ is stripped before the lookup. A TZ that does not resolve gives UTC, not
    // the machine's zone.
    if (name.front() == ':') name.remove_prefix(1);
    return Locate(name).value_or(Zone{});
  }
  try {
    // current_zone can throw when the machine's zone cannot be determined; UTC is used then.
    return Zone(date::current_zone(), std::chrono::seconds{0});
  } catch (const std::exception&) {
    return Zone{};
  }
}

std::chrono::seconds Zone::OffsetAt(Seconds instant) const {
  if (tz_ == nullptr) return offset_;
  // A zone's offset holds for long periods; the tz database lookup is a search, so each thread
  // keeps the last period it found.
  struct Period {
    const date::time_zone* tz = nullptr;
    Seconds begin;
    Seconds end;
    std::chrono::seconds offset{0};
  };
  // Each thread keeps its own cached period, so no lock is taken. The cache holds one zone at a
  // time, so alternating between zones queries the database each time.
  thread_local Period last;
  // The cached period is half-open, begin included and end excluded, like the range of sys_info.
  if (last.tz == tz_ && instant >= last.begin && instant < last.end) return last.offset;
  const date::sys_info info = tz_->get_info(date::sys_seconds{instant.time_since_epoch()});
  last = Period{tz_, Seconds{info.begin.time_since_epoch()}, Seconds{info.end.time_since_epoch()},
                info.offset};
  return info.offset;
}

std::string Zone::Name() const {
  if (tz_ != nullptr) return std::string(tz_->name());
  std::string name;
  AppendOffset(name, offset_, true);
  return name;
}

DateTime DateTime::Now(Zone zone) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // floor rather than truncation keeps nanos between 0 and 999,999,999, even for instants before
  // the epoch.
  const auto whole = std::chrono::floor<std::chrono::seconds>(now);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - whole);
  return DateTime(Seconds{whole}, static_cast<int32_t>(nanos.count()), zone);
}

DateTime DateTime::FromCivil(const Civil& civil, Zone zone) {
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(civil.year)},
                                        std::chrono::month{civil.month},
                                        std::chrono::day{civil.day}};
  const Seconds local{sys_days{ymd}.time_since_epoch() + std::chrono::hours{civil.hour} +
                      std::chrono::minutes{civil.minute} + std::chrono::seconds{civil.second}};
  // The fields are taken as if they were UTC, then the civil offset is subtracted: 10:00 at +07:00
  // becomes 03:00 UTC.
  return DateTime(local - civil.offset, civil.nanos, zone);
}

Civil DateTime::ToCivil() const {
  // The offset is looked up for this very instant, so a tz zone reads with whatever offset applies
  // at that moment.
  const std::chrono::seconds offset = zone_.OffsetAt(seconds_);
  const Seconds local = seconds_ + offset;
  // Flooring to whole days keeps pre-epoch instants on the right day and leaves a non-negative
  // time of day for hh_mm_ss.
  const sys_days day = std::chrono::floor<days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{local - day};
  return Civil{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(time.hours().count()),
               static_cast<unsigned>(time.minutes().count()),
               static_cast<unsigned>(time.seconds().count()),
               nanos_,
               offset};
}

DateTime DateOfBirth(std::string_view text) {
  // Only texts of exactly ten characters qualify, so "1990-05-17 " fails even though LeadingDay
  // alone would accept its first ten.
  const auto calendar_day = text.size() == 10 ? LeadingDay(text) : std::nullopt;
  if (!calendar_day) return DateTime{};
  return DateTime(Seconds{calendar_day->time_since_epoch()}, 0, Zone{});
}

std::optional<DateTime> ParseRfc3339(std::string_view text) {
  // date "T" time [fraction] ("Z" | offset), every part with its fixed width.
  if (text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto calendar_day = LeadingDay(text);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!calendar_day || !hour || !minute || !second) return std::nullopt;
  // Hour 24 and second 60 are refused.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  int32_t nanos = 0;
  // Index 19 is in range, since the size is at least 20.
  if (text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    int32_t scale = 100'000'000;
    while (pos < text.size() && IsDigit(text[pos])) {
      nanos += static_cast<int32_t>(text[pos] - '0') * scale;
      // Each digit weighs a tenth of the one before: ".12" adds 1×100,000,000 and 2×10,000,000,
      // giving 120,000,000. After nine digits scale is 0, so any further digit adds nothing.
      scale /= 10;
      ++pos;
    }
    // A dot with no digit after it, as in "10:00:00.Z", is refused.
    if (pos == start) return std::nullopt;
  }
  // The zone designator must follow the seconds or the fraction.
  if (pos >= text.size()) return std::nullopt;

  Zone zone;
  std::chrono::seconds offset{0};
  if (text[pos] == 'Z') {
    // Only an uppercase Z is accepted, with nothing after it; such a text keeps the default UTC
    // zone.
    if (pos + 1 != text.size()) return std::nullopt;
  } else if (text[pos] == '+' || text[pos] == '-') {
    // The offset must be exactly "+HH:MM" and must end the text.
    if (text.size() != pos + 6 || text[pos + 3] != ':') return std::nullopt;
    const auto offset_hours = Digits(text, pos + 1, 2), offset_minutes = Digits(text, pos + 4, 2);
    if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
      return std::nullopt;
    }
    offset = std::chrono::hours{*offset_hours} + std::chrono::minutes{*offset_minutes};
    if (text[pos] == '-') offset = -offset;
    // "-05:30" gives -19800 s. The instant is the local reading minus the offset, so 10:00 at
    // -05:30 is 15:30 UTC.
    zone = Zone::Fixed(offset);
  } else {
    return std::nullopt;
  }
  const Seconds local{calendar_day->time_since_epoch() + std::chrono::hours{*hour} +
                      std::chrono::minutes{*minute} + std::chrono::seconds{*second}};
  return DateTime(local - offset, nanos, zone);
}

bool AppendRfc3339(std::string& out, const DateTime& value) {
  const Civil civil = value.ToCivil();
  // The range is checked before anything is written, so a refused value leaves out unchanged.
  if (civil.year < 0 || civil.year > 9999) return false;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year,
                 civil.month, civil.day, civil.hour, civil.minute, civil.second);
  AppendFraction(out, civil.nanos);
  // Any offset of zero is written as Z, whatever the zone.
  if (civil.offset == std::chrono::seconds{0}) {
    out += 'Z';
  } else {
    AppendOffset(out, civil.offset, false);
  }
  return true;
}

std::string FormatPgTimestamp(const DateTime& value) {
  const Civil civil = value.ToCivil();
  // Astronomical year 0 is 1 BC and year -1 is 2 BC, hence the 1 - year below.
  const bool before_common_era = civil.year <= 0;
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                                before_common_era ? 1 - civil.year : civil.year, civil.month,
                                civil.day, civil.hour, civil.minute, civil.second);
  AppendFraction(out, civil.nanos);
  if (civil.offset == std::chrono::seconds{0}) {
    out += 'Z';
  } else {
    // This form keeps an offset's seconds when they are non-zero, where the RFC 3339 form drops
    // them.
    AppendOffset(out, civil.offset, true);
  }
  if (before_common_era) out += " BC";
  return out;
}

}  // namespace tamarind::datetime

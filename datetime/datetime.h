#pragma once
// Date-times as the records hold them: an instant to the nanosecond, over the whole range of
// years (year 1 is the zero value), together with the zone or fixed offset it is shown in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tamarind::datetime {

using Seconds = std::chrono::sys_seconds;

// A zone of the OS tz database, or a fixed offset from UTC. The default is UTC.
class Zone {
 public:
  constexpr Zone() = default;
  static constexpr Zone Fixed(std::chrono::seconds offset) { return Zone(nullptr, offset); }
  // A zone by its tz database name ("Asia/Jakarta", "UTC"); nullopt when the name is unknown.
  static std::optional<Zone> Locate(std::string_view name);
  // The process's local zone: TZ when set, else the machine's; UTC when neither resolves.
  static Zone Local();

  std::chrono::seconds OffsetAt(Seconds instant) const;
  // The tz database name, or the offset as "+07:00" for a fixed zone.
  std::string Name() const;

  friend bool operator==(const Zone&, const Zone&) = default;

 private:
  constexpr Zone(const date::time_zone* tz, std::chrono::seconds offset)
      : tz_(tz), offset_(offset) {}
  const date::time_zone* tz_ = nullptr;
  std::chrono::seconds offset_{0};
};

// The calendar and clock reading of an instant in its zone.
struct Civil {
  int64_t year = 1;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  int32_t nanos = 0;
  std::chrono::seconds offset{0};
};

// January 1 of year 1, 00:00:00 UTC: the zero date-time.
inline constexpr Seconds kZeroInstant{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

class DateTime {
 public:
  constexpr DateTime() = default;
  constexpr DateTime(Seconds seconds, int32_t nanos, Zone zone)
      : seconds_(seconds), nanos_(nanos), zone_(zone) {}

  static DateTime Now(Zone zone);
  // The instant whose reading at `civil.offset` is the given civil time, shown in `zone`.
  static DateTime FromCivil(const Civil& civil, Zone zone);

  constexpr Seconds seconds() const { return seconds_; }
  constexpr int32_t nanos() const { return nanos_; }
  constexpr const Zone& zone() const { return zone_; }
  constexpr bool IsZero() const { return seconds_ == kZeroInstant && nanos_ == 0; }

  // The same instant shown in another zone.
  constexpr DateTime In(Zone zone) const { return DateTime(seconds_, nanos_, zone); }
  Civil ToCivil() const;

  // Same instant and same zone.
  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  Seconds seconds_ = kZeroInstant;
  int32_t nanos_ = 0;  // 0 to 999,999,999
  Zone zone_;
};

// A date-of-birth text: exactly YYYY-MM-DD naming a real day gives midnight UTC of that day;
// anything else gives the zero date-time.
DateTime DateOfBirth(std::string_view text);

// RFC 3339 ("2024-03-01T10:00:00.5+07:00"), keeping the offset it carries; nullopt otherwise.
std::optional<DateTime> ParseRfc3339(std::string_view text);

// Appends the RFC 3339 form: fraction only when non-zero, trailing zeros cut, "Z" at offset
// zero. Returns false, appending nothing, when the year lies outside 0 to 9999.
bool AppendRfc3339(std::string& out, const DateTime& value);

// PostgreSQL timestamp text: "1990-05-17 07:00:00+07:00", years up to 0 written as BC.
std::string FormatPgTimestamp(const DateTime& value);

}  // namespace tamarind::datetime

/*
 * Turns a message body into a Konsumens row, or into a fate saying why it cannot be one, and words
 * that fate for the log.
 */
#include "rabbits/registration.h"

#include <fmt/format.h>

#include <type_traits>

#include "datetime/datetime.h"
#include "json/json.h"
#include "record/record.h"
#include "structs/structs.h"

namespace tamarind::rabbits {
namespace {

bool NothingApplied(const structs::GetKonsumen& message) {
  bool untouched = true;
  record::ForEachField(message, [&](const record::FieldInfo&, const auto& value) {
    // A field counts as untouched when it equals its type's default value; one set field makes the
    // result false.
    untouched = untouched && value == std::remove_cvref_t<decltype(value)>{};
  });
  return untouched;
}

}  // namespace

Registration ReadRegistration(std::string_view body) {
  structs::GetKonsumen message;
  const bool complete = json::Read(body, message);
  Registration registration;
  // Only a failed read that set no field is kNotJson; a partial read still goes on to the date and
  // NUL checks.
  if (!complete && NothingApplied(message)) {
    registration.fate = Fate::kNotJson;
    return registration;
  }
  registration.row.Konsumen = message.Konsumen;
  registration.row.Date_birth = datetime::DateOfBirth(message.Date_birth);
  // The date is checked first, so a body with both a bad date and a NUL is refused for the date.
  if (registration.row.Date_birth.IsZero()) {
    registration.fate = Fate::kBadDateOfBirth;
  } else if (const auto field = record::FirstTextHoldingNul(message)) {
    registration.fate = Fate::kHoldsNul;
    registration.field = *field;
  }
  return registration;
}

std::string RefusalText(const Registration& registration) {
  switch (registration.fate) {
    case Fate::kStorable:
      break;
    case Fate::kNotJson:
      return "the body is not a JSON object with readable members";
    case Fate::kBadDateOfBirth:
      return "Date_birth is not a real day written YYYY-MM-DD";
    case Fate::kHoldsNul:
      return fmt::format("{} holds U+0000, which a stored text cannot", registration.field);
    case Fate::kRefusedByDatabase:
      return fmt::format("the database refused the row (SQLSTATE {})", registration.sqlstate);
  }
  // Reached only for kStorable, which has no refusal, so the text is empty.
  return {};
}

}  // namespace tamarind::rabbits

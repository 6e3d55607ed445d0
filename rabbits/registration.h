#pragma once
// A registration message read into the row it becomes, or the reason it never can.

#include <string>
#include <string_view>

#include "models/konsumen.h"

namespace tamarind::rabbits {

// What becomes of a registration message; anything but kStorable is final and rejected.
enum class Fate {
  kStorable,
  kNotJson,            // not a JSON object with readable members
  kBadDateOfBirth,     // Date_birth is not a real day written YYYY-MM-DD
  kHoldsNul,           // a text holds U+0000, which a stored text cannot
  kRefusedByDatabase,  // the database refused the row as data
};

struct Registration {
  models::Konsumens row;
  Fate fate = Fate::kStorable;
  std::string field;     // kHoldsNul: the field holding it
  std::string sqlstate;  // kRefusedByDatabase: as the database gave it
};

// Why a registration that is not storable can never become a row, for the log.
std::string RefusalText(const Registration& registration);

// Reads the body as a GetKonsumen and fills the Konsumens row from it: Id 0 and zero stamps
// (the record mapper sets them), Date_birth converted from its YYYY-MM-DD text. A text holding
// U+0000 is refused rather than stored cut short.
Registration ReadRegistration(std::string_view body);

}  // namespace tamarind::rabbits

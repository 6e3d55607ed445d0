#pragma once
// A registration message read into the row it becomes, or the reason it never can.

#include <string>
#include <string_view>

#include "models/konsumen.h"

namespace tamarind::rabbits {

struct Registration {
  models::Konsumens row;
  // Empty when the row can be stored; otherwise why the message can never become a row.
  std::string refusal;
};

// Reads the body as a GetKonsumen and fills the Konsumens row from it: Id 0 and zero stamps
// (the record mapper sets them), Date_birth converted from its YYYY-MM-DD text. A text holding
// U+0000 is refused rather than stored cut short.
Registration ReadRegistration(std::string_view body);

}  // namespace tamarind::rabbits

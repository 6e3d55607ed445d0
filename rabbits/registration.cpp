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
    untouched = untouched && value == std::remove_cvref_t<decltype(value)>{};
  });
  return untouched;
}

}  // namespace

Registration ReadRegistration(std::string_view body) {
  structs::GetKonsumen message;
  const bool complete = json::Read(body, message);
  if (!complete && NothingApplied(message)) {
    return {.row = {}, .refusal = "the body is not a JSON object with readable members"};
  }
  Registration registration;
  registration.row.Konsumen = message.Konsumen;
  registration.row.Date_birth = datetime::DateOfBirth(message.Date_birth);
  if (registration.row.Date_birth.IsZero()) {
    registration.refusal = "Date_birth is not a real day written YYYY-MM-DD";
  } else if (const auto field = record::FirstTextHoldingNul(message)) {
    registration.refusal = fmt::format("{} holds U+0000, which a stored text cannot", *field);
  }
  return registration;
}

}  // namespace tamarind::rabbits

/*
 * Describes consumer data for the record mapper. Each struct lists its members in kFields as name
 * and member-pointer pairs, with option strings on some of them. Konsumens is the table record: an
 * Id, the embedded Konsumen part and three date-times. KonsumensWIdKons carries the same part
 * beside a Konsumen_id. The static_asserts run record::IsWellFormed at compile time, so a broken
 * field list stops the build.
 */
#pragma once
// Consumers: the personal data part, the table record and the consumer half of a joined row.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "datetime/datetime.h"
#include "record/record.h"

namespace tamarind::models {

using record::Embedded;
using record::Field;

struct Konsumen {
  std::string Nik;
  std::string Full_name;
  std::string Legal_name;
  std::string Place_birth;
  int32_t Salary = 0;
  std::string Foto_ktp;
  std::string Foto_selfie;

  static constexpr auto kFields = std::tuple{
      Field{"Nik", &Konsumen::Nik},
      Field{"Full_name", &Konsumen::Full_name},
      Field{"Legal_name", &Konsumen::Legal_name},
      Field{"Place_birth", &Konsumen::Place_birth},
      Field{"Salary", &Konsumen::Salary},
      Field{"Foto_ktp", &Konsumen::Foto_ktp},
      Field{"Foto_selfie", &Konsumen::Foto_selfie},
  };
};

struct Konsumens {
  int32_t Id = 0;
  models::Konsumen Konsumen;
  datetime::DateTime Date_birth;
  datetime::DateTime Created_date;
  datetime::DateTime Updated_date;

  // kRecordName keeps the capitalised form, while TableName gives the lower-case table name.
  static constexpr std::string_view kRecordName = "Konsumens";
  static constexpr std::string_view TableName() { return "konsumens"; }
  static constexpr auto kFields = std::tuple{
      Field{"Id", &Konsumens::Id, "auto;pk;index"},
      Embedded{"Konsumen", &Konsumens::Konsumen},
      Field{"Date_birth", &Konsumens::Date_birth, "type(date)"},
      Field{"Created_date", &Konsumens::Created_date, "auto_now;type(datetime)"},
      Field{"Updated_date", &Konsumens::Updated_date, "auto_now;type(datetime)"},
  };
};

struct KonsumensWIdKons {
  // No Id or date-times here, only the id beside the data part.
  int32_t Konsumen_id = 0;
  models::Konsumen Konsumen;

  static constexpr auto kFields = std::tuple{
      Field{"Konsumen_id", &KonsumensWIdKons::Konsumen_id},
      Embedded{"Konsumen", &KonsumensWIdKons::Konsumen},
  };
};

static_assert(record::IsWellFormed<Konsumens>());
static_assert(record::IsWellFormed<KonsumensWIdKons>());

}  // namespace tamarind::models

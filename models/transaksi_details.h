/*
 * Describes instalment rows for the record mapper. Transaksi_detail is the data part with three
 * int32_t fields, and Transaksi_details is its table record, embedding that part beside an Id and
 * two date-times.
 */
#pragma once
// Instalments: the instalment data part and its table record.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "datetime/datetime.h"
#include "record/record.h"

namespace tamarind::models {

using record::Embedded;
using record::Field;

struct Transaksi_detail {
  // Id_Transaksi keeps a capital T, unlike Id_konsumen in the transaction part.
  int32_t Id_Transaksi = 0;
  int32_t Bulan = 0;
  int32_t Cicilan = 0;

  static constexpr auto kFields = std::tuple{
      Field{"Id_Transaksi", &Transaksi_detail::Id_Transaksi},
      Field{"Bulan", &Transaksi_detail::Bulan},
      Field{"Cicilan", &Transaksi_detail::Cicilan},
  };
};

struct Transaksi_details {
  int32_t Id = 0;
  models::Transaksi_detail Transaksi_detail;
  datetime::DateTime Created_date;
  datetime::DateTime Updated_date;

  static constexpr std::string_view kRecordName = "Transaksi_details";
  static constexpr std::string_view TableName() { return "transaksi_details"; }
  static constexpr auto kFields = std::tuple{
      Field{"Id", &Transaksi_details::Id, "auto;pk;index"},
      Embedded{"Transaksi_detail", &Transaksi_details::Transaksi_detail},
      Field{"Created_date", &Transaksi_details::Created_date, "auto_now;type(datetime)"},
      Field{"Updated_date", &Transaksi_details::Updated_date, "auto_now;type(datetime)"},
  };
};

// Only the table record is checked here; the build fails if its field list does not pass
// record::IsWellFormed.
static_assert(record::IsWellFormed<Transaksi_details>());

}  // namespace tamarind::models

/*
 * Describes transaction data for the record mapper in the same shape as the consumer models.
 * Transaksi holds the data part and its kFields list. Transaksis is the table record that embeds
 * it beside an Id and two date-times, and TransaksiWIdTrans pairs the part with an Id_transaksi.
 * The compile-time checks reject a malformed field list.
 */
#pragma once
// Credit transactions: the transaction data part, the table record and the transaction half
// of a joined row.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "datetime/datetime.h"
#include "record/record.h"

namespace tamarind::models {

using record::Embedded;
using record::Field;

struct Transaksi {
  int32_t Id_konsumen = 0;
  std::string No_kontrak;
  int32_t Otr = 0;
  int32_t Admin_fee = 0;
  int32_t Jml_cicilan = 0;
  int32_t Jml_bunga = 0;
  std::string Nama_aset;

  static constexpr auto kFields = std::tuple{
      Field{"Id_konsumen", &Transaksi::Id_konsumen},
      Field{"No_kontrak", &Transaksi::No_kontrak},
      Field{"Otr", &Transaksi::Otr},
      Field{"Admin_fee", &Transaksi::Admin_fee},
      Field{"Jml_cicilan", &Transaksi::Jml_cicilan},
      Field{"Jml_bunga", &Transaksi::Jml_bunga},
      Field{"Nama_aset", &Transaksi::Nama_aset},
  };
};

struct Transaksis {
  int32_t Id = 0;
  models::Transaksi Transaksi;
  datetime::DateTime Created_date;
  datetime::DateTime Updated_date;

  static constexpr std::string_view kRecordName = "Transaksis";
  static constexpr std::string_view TableName() { return "transaksis"; }
  // Id carries the options auto, pk and index; unlike Konsumens, this record has no date-only
  // field.
  static constexpr auto kFields = std::tuple{
      Field{"Id", &Transaksis::Id, "auto;pk;index"},
      Embedded{"Transaksi", &Transaksis::Transaksi},
      Field{"Created_date", &Transaksis::Created_date, "auto_now;type(datetime)"},
      Field{"Updated_date", &Transaksis::Updated_date, "auto_now;type(datetime)"},
  };
};

struct TransaksiWIdTrans {
  // The id sits outside the embedded part, which has no id of its own.
  int32_t Id_transaksi = 0;
  models::Transaksi Transaksi;

  static constexpr auto kFields = std::tuple{
      Field{"Id_transaksi", &TransaksiWIdTrans::Id_transaksi},
      Embedded{"Transaksi", &TransaksiWIdTrans::Transaksi},
  };
};

static_assert(record::IsWellFormed<Transaksis>());
static_assert(record::IsWellFormed<TransaksiWIdTrans>());

}  // namespace tamarind::models

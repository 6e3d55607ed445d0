#pragma once
// Request, response and message shapes that are never stored as such.

#include <string>
#include <tuple>

#include "models/konsumen.h"
#include "models/transaksi.h"
#include "models/transaksi_details.h"
#include "record/record.h"

namespace tamarind::structs {

using record::Embedded;
using record::Field;

// A consumer request body, and the registration message on the queue.
struct GetKonsumen {
  models::Konsumen Konsumen;
  std::string Date_birth;

  static constexpr auto kFields = std::tuple{
      Embedded{"Konsumen", &GetKonsumen::Konsumen},
      Field{"Date_birth", &GetKonsumen::Date_birth},
  };
};

// One transaction joined with its consumer.
struct GetAllTransaksi {
  models::TransaksiWIdTrans Data_transaksi;
  models::KonsumensWIdKons Data_konsumen;

  static constexpr auto kFields = std::tuple{
      Field{"Data_transaksi", &GetAllTransaksi::Data_transaksi},
      Field{"Data_konsumen", &GetAllTransaksi::Data_konsumen},
  };
};

struct GetTransaksiDetails {
  record::List<GetAllTransaksi> Transaksis;
  record::List<models::Transaksi_details> Transaksi_details;

  static constexpr auto kFields = std::tuple{
      Field{"Transaksis", &GetTransaksiDetails::Transaksis},
      Field{"Transaksi_details", &GetTransaksiDetails::Transaksi_details},
  };
};

static_assert(record::IsWellFormed<GetKonsumen>());
static_assert(record::IsWellFormed<GetAllTransaksi>());
static_assert(record::IsWellFormed<GetTransaksiDetails>());

}  // namespace tamarind::structs

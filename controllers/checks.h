#pragma once
// Request checks of the create and update handlers: each decodes the raw body into a fresh
// record and applies the required-value rule to a fixed list of fields, in a fixed order.
// The result is nothing when every field passes, otherwise the first field that failed. When
// all pass, a text field holding U+0000, which could only be stored cut short, fails. A check
// reads only the body and has no other effect.

#include <optional>
#include <string>
#include <string_view>

#include "web/web.h"

namespace tamarind::controllers {

struct CheckFailure {
  enum class Rule {
    kRequired,  // empty, blank, zero, or not readable as its type
    kNoNul,     // a text holding U+0000
  };
  std::string_view field;  // as the record names it
  Rule rule;
};

// The answer's text: "<field> Can not be empty" or "<field> Can not contain the character
// U+0000".
std::string CheckFailureText(const CheckFailure& failure);

// Body as structs::GetKonsumen: Nik, Full_name, Legal_name, Place_birth, Date_birth, Salary,
// Foto_ktp, Foto_selfie.
std::optional<CheckFailure> AllKonsumensCheck(const web::Controller& controller);
// Body as models::Transaksis: Id_konsumen, No_kontrak, Otr, Admin_fee, Jml_cicilan, Jml_bunga,
// Nama_aset.
std::optional<CheckFailure> AllTransaksisCheck(const web::Controller& controller);
// Body as models::Transaksi_details: Id_Transaksi, Bulan, Cicilan.
std::optional<CheckFailure> AllTransaksiDetailsCheck(const web::Controller& controller);

}  // namespace tamarind::controllers

#pragma once
// Request checks of the create and update handlers: each decodes the raw body into a fresh
// record and applies the required-value rule to a fixed list of fields, in a fixed order.
// The result is empty when every field passes, otherwise "<field> Can not be empty" for the
// first field that failed. When all pass, a text field holding U+0000, which could only be
// stored cut short, gives "<field> Can not contain the character U+0000". A check reads only
// the body and has no other effect.

#include <string>

#include "web/web.h"

namespace tamarind::controllers {

// Body as structs::GetKonsumen: Nik, Full_name, Legal_name, Place_birth, Date_birth, Salary,
// Foto_ktp, Foto_selfie.
std::string AllKonsumensCheck(const web::Controller& controller);
// Body as models::Transaksis: Id_konsumen, No_kontrak, Otr, Admin_fee, Jml_cicilan, Jml_bunga,
// Nama_aset.
std::string AllTransaksisCheck(const web::Controller& controller);
// Body as models::Transaksi_details: Id_Transaksi, Bulan, Cicilan.
std::string AllTransaksiDetailsCheck(const web::Controller& controller);

}  // namespace tamarind::controllers

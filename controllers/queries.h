#pragma once
// Private to the handlers: the joined reads of transactions and instalments. The texts reach
// the database as written here, the "?" rewritten to "$1".

#include <string_view>

namespace tamarind::controllers::detail {

// Every transaction with its consumer; the aliases fill GetAllTransaksi's Id_transaksi and
// Konsumen_id.
inline constexpr std::string_view kTransaksisJoinQuery =
    "Select transaksis.*,konsumens.*,transaksis.id_konsumen as konsumen_id, transaksis.id as "
    "Id_transaksi FROM konsumens join transaksis on transaksis.id_konsumen = konsumens.id";
inline constexpr std::string_view kByKonsumenId = " where konsumens.id = ?";

// Every instalment whose transaction exists.
inline constexpr std::string_view kTransaksiDetailsJoinQuery =
    "Select transaksi_details.* FROM transaksi_details join transaksis on transaksis.id = "
    "transaksi_details.id__transaksi";
// id_konsumen exists only in transaksis: the instalments of all of one consumer's transactions.
inline constexpr std::string_view kByIdKonsumen = " where id_konsumen = ?";

}  // namespace tamarind::controllers::detail

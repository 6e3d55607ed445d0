#pragma once
// The table records, registered with the record mapper in the order of the schema.

namespace tamarind::models {

// Konsumens, Transaksis, Transaksi_details, in that order.
void RegisterModels();

}  // namespace tamarind::models

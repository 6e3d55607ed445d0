/*
 * Registers the three table records with the mapper: consumers first, then transactions, then
 * instalments.
 */
#include "models/register.h"

#include "models/konsumen.h"
#include "models/transaksi.h"
#include "models/transaksi_details.h"
#include "orm/orm.h"

namespace tamarind::models {

void RegisterModels() {
  orm::RegisterModel<Konsumens>();
  orm::RegisterModel<Transaksis>();
  orm::RegisterModel<Transaksi_details>();
}

}  // namespace tamarind::models

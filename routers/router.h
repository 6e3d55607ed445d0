#pragma once
// The route table of the HTTP API: thirteen routes in three groups, one per controller.

#include "controllers/controllers.h"
#include "web/web.h"

namespace tamarind::routers {

// PUT and GET /konsumen/:id, POST and GET /konsumen/. Registrations go to `broker`.
void routerKonsumens(web::Router& router, const controllers::Broker& broker);
// PUT and GET /transaksidetails/:id, POST and GET /transaksidetails/.
void routerTransaksiDetails(web::Router& router);
// PUT and GET /transaksi/:id, POST and GET /transaksi/, GET /transaksi/konsumen/:id.
void routerTransaksis(web::Router& router);

// All three groups, in that order. Throws web::RegistrationError for a mapping the table
// refuses.
void RegisterRoutes(web::Router& router, const controllers::Broker& broker);

}  // namespace tamarind::routers

#include "routers/router.h"

namespace tamarind::routers {

using controllers::KonsumensController;
using controllers::TransaksiDetailsController;
using controllers::TransaksisController;

void routerKonsumens(web::Router& router, const controllers::Broker& broker) {
  router.Add("/konsumen/:id", KonsumensController(broker), "put:UpdateKonsumens");
  router.Add("/konsumen/", KonsumensController(broker), "post:CreateKonsumens");
  router.Add("/konsumen/", KonsumensController(broker), "get:GetAllKonsumens");
  router.Add("/konsumen/:id", KonsumensController(broker), "get:GetKonsumensById");
}

void routerTransaksiDetails(web::Router& router) {
  router.Add("/transaksidetails/:id", TransaksiDetailsController(), "put:UpdateTransaksiDetails");
  router.Add("/transaksidetails/", TransaksiDetailsController(), "post:CreateTransaksiDetails");
  router.Add("/transaksidetails/", TransaksiDetailsController(), "get:GetAllTransaksiDetails");
  router.Add("/transaksidetails/:id", TransaksiDetailsController(),
             "get:GetTransaksiDetailsByIdKonsumen");
}

void routerTransaksis(web::Router& router) {
  router.Add("/transaksi/:id", TransaksisController(), "put:UpdateTransaksis");
  router.Add("/transaksi/", TransaksisController(), "post:CreateTransaksis");
  router.Add("/transaksi/", TransaksisController(), "get:GetAllTransaksis");
  router.Add("/transaksi/:id", TransaksisController(), "get:GetTransaksisById");
  router.Add("/transaksi/konsumen/:id", TransaksisController(), "get:GetTransaksiByIdKons");
}

void RegisterRoutes(web::Router& router, const controllers::Broker& broker) {
  routerKonsumens(router, broker);
  routerTransaksiDetails(router);
  routerTransaksis(router);
}

}  // namespace tamarind::routers

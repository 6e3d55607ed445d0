#pragma once
// The HTTP handlers of consumers, transactions and instalments. A controller is copied from its
// registered prototype for every request, so a handler keeps nothing between requests; every
// handler ends with the JSON reply.
//
// Answers: reads give a list (a list even for one row) or null when nothing matched; a body
// that fails its check is 400 with the check's text; a database failure is 500 with "Error";
// an update whose key names no row is 404 with "Data not found".

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "metrics/metrics.h"
#include "secret/secret.h"
#include "web/web.h"

namespace tamarind::controllers {

// How each publication of a registration ended.
struct PublisherMetrics {
  metrics::Counter confirmed;  // the broker took the message
  metrics::Counter refused;    // the broker answered with a negative confirmation
  metrics::Counter failed;     // unreachable, closed, or no answer in time

  // Registers tamarind_registrations_published_total{outcome}.
  static PublisherMetrics Register(metrics::Registry& registry);
};

// The broker that registrations are published to: the one the worker consumes from.
struct Broker {
  secret::Value url;
  std::shared_ptr<const PublisherMetrics> metrics;  // none: outcomes are not counted
  // Where publications run, off the request's event loop (rabbitmq-c blocks its thread);
  // nullptr: on the caller's thread.
  engine::BlockingPool* publishers = nullptr;
};

class KonsumensController : public web::Controller {
 public:
  explicit KonsumensController(Broker broker) : broker_(std::move(broker)) {}

  // GET /konsumen/
  void GetAllKonsumens();
  // GET /konsumen/:id
  void GetKonsumensById();
  // POST /konsumen/: publishes the body as a registration; the worker stores the row later.
  void CreateKonsumens();
  // PUT /konsumen/:id
  void UpdateKonsumens();

  const Broker& broker() const { return broker_; }

  static constexpr std::string_view kName = "KonsumensController";
  static constexpr std::array kHandlers{
      web::Handler<KonsumensController>{"GetAllKonsumens", &KonsumensController::GetAllKonsumens},
      web::Handler<KonsumensController>{"GetKonsumensById", &KonsumensController::GetKonsumensById},
      web::Handler<KonsumensController>{"CreateKonsumens", &KonsumensController::CreateKonsumens},
      web::Handler<KonsumensController>{"UpdateKonsumens", &KonsumensController::UpdateKonsumens},
  };

 private:
  Broker broker_;
};

class TransaksisController : public web::Controller {
 public:
  // GET /transaksi/: every transaction joined with its consumer.
  void GetAllTransaksis();
  // GET /transaksi/konsumen/:id, where :id is a consumer key.
  void GetTransaksiByIdKons();
  // GET /transaksi/:id
  void GetTransaksisById();
  // POST /transaksi/
  void CreateTransaksis();
  // PUT /transaksi/:id
  void UpdateTransaksis();

  static constexpr std::string_view kName = "TransaksisController";
  static constexpr std::array kHandlers{
      web::Handler<TransaksisController>{"GetAllTransaksis",
                                         &TransaksisController::GetAllTransaksis},
      web::Handler<TransaksisController>{"GetTransaksiByIdKons",
                                         &TransaksisController::GetTransaksiByIdKons},
      web::Handler<TransaksisController>{"GetTransaksisById",
                                         &TransaksisController::GetTransaksisById},
      web::Handler<TransaksisController>{"CreateTransaksis",
                                         &TransaksisController::CreateTransaksis},
      web::Handler<TransaksisController>{"UpdateTransaksis",
                                         &TransaksisController::UpdateTransaksis},
  };
};

class TransaksiDetailsController : public web::Controller {
 public:
  // GET /transaksidetails/: all joined transactions and all instalments, null unless both
  // lists have rows.
  void GetAllTransaksiDetails();
  // GET /transaksidetails/:id, where :id is a consumer key.
  void GetTransaksiDetailsByIdKonsumen();
  // POST /transaksidetails/
  void CreateTransaksiDetails();
  // PUT /transaksidetails/:id, where :id is an instalment key.
  void UpdateTransaksiDetails();

  static constexpr std::string_view kName = "TransaksiDetailsController";
  static constexpr std::array kHandlers{
      web::Handler<TransaksiDetailsController>{"GetAllTransaksiDetails",
                                               &TransaksiDetailsController::GetAllTransaksiDetails},
      web::Handler<TransaksiDetailsController>{
          "GetTransaksiDetailsByIdKonsumen",
          &TransaksiDetailsController::GetTransaksiDetailsByIdKonsumen},
      web::Handler<TransaksiDetailsController>{"CreateTransaksiDetails",
                                               &TransaksiDetailsController::CreateTransaksiDetails},
      web::Handler<TransaksiDetailsController>{"UpdateTransaksiDetails",
                                               &TransaksiDetailsController::UpdateTransaksiDetails},
  };
};

}  // namespace tamarind::controllers

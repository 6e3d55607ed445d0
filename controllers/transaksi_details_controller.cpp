/*
 * Serves the instalment routes. The reads run two raw joined queries, one for transactions and one
 * for instalments, and answer only when both return rows. The by-consumer read appends a
 * placeholder filter to each query and binds the consumer key as the single argument. Create and
 * update first pass AllTransaksiDetailsCheck, then build a record with FromBody and run the mapper
 * inside WithDatabase. FromBody keeps only the Transaksi_detail field. Every handler ends in
 * ServeJSON.
 */
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <span>

#include "controllers/answers.h"
#include "controllers/checks.h"
#include "controllers/controllers.h"
#include "controllers/queries.h"
#include "json/json.h"
#include "models/transaksi_details.h"
#include "structs/structs.h"

namespace tamarind::controllers {
namespace {

// Only the data part is taken from the body: the key, and the times the record mapper stamps,
// are never the client's to choose.
models::Transaksi_details FromBody(const web::Controller& controller, int32_t id) {
  // The whole record is decoded and then one field is copied, so any Id or dates in the body are
  // dropped.
  models::Transaksi_details body;
  json::Read(controller.Body(), body);
  return models::Transaksi_details{
      .Id = id, .Transaksi_detail = body.Transaksi_detail, .Created_date = {}, .Updated_date = {}};
}

// Transactions and instalments, each read on its own; answered only when both have rows.
void ServeBoth(web::Controller& controller, orm::Orm& orm, std::string_view transaksis_query,
               std::string_view details_query, std::span<const int64_t> args) {
  // Each query fills its own list in the answer, and both queries run even when the first finds
  // nothing.
  structs::GetTransaksiDetails answer;
  const int64_t transaksis = orm.Raw(transaksis_query, args, answer.Transaksis);
  const int64_t details = orm.Raw(details_query, args, answer.Transaksi_details);
  // A consumer with transactions but no instalments gives, for example, transaksis 3 and details
  // 0, so no JSON is set.
  if (transaksis > 0 && details > 0) controller.SetJson(answer);
}

}  // namespace

void TransaksiDetailsController::GetAllTransaksiDetails() {
  detail::WithDatabase(*this, "GetAllTransaksiDetails", [&](orm::Orm& orm) {
    // The arguments are empty because the unfiltered queries have no placeholder.
    ServeBoth(*this, orm, detail::kTransaksisJoinQuery, detail::kTransaksiDetailsJoinQuery, {});
  });
  ServeJSON();
}

void TransaksiDetailsController::GetTransaksiDetailsByIdKonsumen() {
  detail::WithDatabase(*this, "GetTransaksiDetailsByIdKonsumen", [&](orm::Orm& orm) {
    // This one-element key array binds the "?" of both filtered queries.
    const std::array<int64_t, 1> konsumen_id{web::ParseId(Param(":id"))};
    ServeBoth(*this, orm, fmt::format("{}{}", detail::kTransaksisJoinQuery, detail::kByKonsumenId),
              fmt::format("{}{}", detail::kTransaksiDetailsJoinQuery, detail::kByIdKonsumen),
              konsumen_id);
  });
  ServeJSON();
}

void TransaksiDetailsController::CreateTransaksiDetails() {
  if (!detail::RejectedByCheck(*this, AllTransaksiDetailsCheck(*this))) {
    // A new record gets Id 0; FromBody would ignore a key in the body anyway.
    models::Transaksi_details details = FromBody(*this, 0);
    detail::WithDatabase(*this, "CreateTransaksiDetails", [&](orm::Orm& orm) {
      orm.Insert(details);
      detail::Answer(*this, 200, detail::kSavedText);
    });
  }
  ServeJSON();
}

void TransaksiDetailsController::UpdateTransaksiDetails() {
  if (!detail::RejectedByCheck(*this, AllTransaksiDetailsCheck(*this))) {
    // The path key becomes the record's Id, so the update targets the row that key names, whatever
    // the body holds.
    models::Transaksi_details details = FromBody(*this, web::ParseId(Param(":id")));
    detail::WithDatabase(*this, "UpdateTransaksiDetails", [&](orm::Orm& orm) {
      detail::AnswerUpdate(*this, orm.Update(details), Param(":id"));
    });
  }
  ServeJSON();
}

}  // namespace tamarind::controllers

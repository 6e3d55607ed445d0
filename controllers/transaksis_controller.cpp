/*
 * Serves the transaction routes. The list and by-consumer reads run the raw join of transactions
 * with consumers into GetAllTransaksi rows. The by-consumer read adds a placeholder filter bound
 * to the path key, while the by-key read uses the mapper's Select. Create and update pass
 * AllTransaksisCheck, build a record with FromBody and call the mapper inside WithDatabase.
 * FromBody keeps only the Transaksi field. Every handler ends in ServeJSON and sends whatever
 * answer was set.
 */
#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "controllers/answers.h"
#include "controllers/checks.h"
#include "controllers/controllers.h"
#include "controllers/queries.h"
#include "json/json.h"
#include "models/transaksi.h"
#include "structs/structs.h"

namespace tamarind::controllers {
namespace {

// Only the data part is taken from the body: the key, and the times the record mapper stamps,
// are never the client's to choose.
models::Transaksis FromBody(const web::Controller& controller, int32_t id) {
  // The whole record is decoded first; only Transaksi is copied into the returned record.
  models::Transaksis body;
  json::Read(controller.Body(), body);
  return models::Transaksis{
      .Id = id, .Transaksi = body.Transaksi, .Created_date = {}, .Updated_date = {}};
}

}  // namespace

void TransaksisController::GetAllTransaksis() {
  detail::WithDatabase(*this, "GetAllTransaksis", [&](orm::Orm& orm) {
    record::List<structs::GetAllTransaksi> rows;
    // The arguments are empty because the unfiltered join has no placeholder; JSON is set only
    // when at least one row came back.
    if (orm.Raw(detail::kTransaksisJoinQuery, {}, rows) > 0) SetJson(rows);
  });
  ServeJSON();
}

void TransaksisController::GetTransaksiByIdKons() {
  detail::WithDatabase(*this, "GetTransaksiByIdKons", [&](orm::Orm& orm) {
    // The parsed consumer key is the single bind argument for the "?" in kByKonsumenId.
    const std::array<int64_t, 1> konsumen_id{web::ParseId(Param(":id"))};
    record::List<structs::GetAllTransaksi> rows;
    // The filter is appended at run time, so the join ends with "where konsumens.id = ?".
    const std::string query =
        fmt::format("{}{}", detail::kTransaksisJoinQuery, detail::kByKonsumenId);
    if (orm.Raw(query, konsumen_id, rows) > 0) SetJson(rows);
  });
  ServeJSON();
}

void TransaksisController::GetTransaksisById() {
  detail::WithDatabase(*this, "GetTransaksisById", [&](orm::Orm& orm) {
    record::List<models::Transaksis> rows;
    // Here :id is a transaction key, unlike GetTransaksiByIdKons, where it names a consumer.
    if (orm.Select(web::ParseId(Param(":id")), rows) > 0) SetJson(rows);
  });
  ServeJSON();
}

void TransaksisController::CreateTransaksis() {
  if (!detail::RejectedByCheck(*this, AllTransaksisCheck(*this))) {
    models::Transaksis transaksis = FromBody(*this, 0);
    detail::WithDatabase(*this, "CreateTransaksis", [&](orm::Orm& orm) {
      orm.Insert(transaksis);
      detail::Answer(*this, 200, detail::kSavedText);
    });
  }
  ServeJSON();
}

void TransaksisController::UpdateTransaksis() {
  if (!detail::RejectedByCheck(*this, AllTransaksisCheck(*this))) {
    // The path key becomes the record's Id, so the body cannot choose which row is updated.
    models::Transaksis transaksis = FromBody(*this, web::ParseId(Param(":id")));
    detail::WithDatabase(*this, "UpdateTransaksis", [&](orm::Orm& orm) {
      detail::AnswerUpdate(*this, orm.Update(transaksis), Param(":id"));
    });
  }
  ServeJSON();
}

}  // namespace tamarind::controllers

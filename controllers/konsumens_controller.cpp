/*
 * Serves the consumer routes. The reads call the mapper's Select and set the JSON reply only when
 * rows came back. Create and update first run the body through AllKonsumensCheck and then convert
 * its date of birth. Create never touches the database: it publishes the body through
 * CreateKonsumensMessage and answers 200, 400 or 500 from the result. Update builds a Konsumens
 * record from the path key and the body and hands it to the mapper inside WithDatabase. Every
 * handler ends in ServeJSON, so whatever answer was set earlier is the one sent.
 */
#include <optional>

#include "controllers/answers.h"
#include "controllers/checks.h"
#include "controllers/controllers.h"
#include "controllers/konsumens_message.h"
#include "datetime/datetime.h"
#include "json/json.h"
#include "models/konsumen.h"
#include "structs/structs.h"

namespace tamarind::controllers {
namespace {

// The body as a registration; a decoding error leaves what was not applied zero, which the
// check has already turned away.
structs::GetKonsumen DecodeBody(const web::Controller& controller) {
  structs::GetKonsumen body;
  json::Read(controller.Body(), body);
  return body;
}

}  // namespace

void KonsumensController::GetAllKonsumens() {
  detail::WithDatabase(*this, "GetAllKonsumens", [&](orm::Orm& orm) {
    record::List<models::Konsumens> rows;
    // When Select finds no row, SetJson is not called and the reply is left as it was.
    if (orm.Select(std::nullopt, rows) > 0) SetJson(rows);
  });
  ServeJSON();
}

void KonsumensController::GetKonsumensById() {
  detail::WithDatabase(*this, "GetKonsumensById", [&](orm::Orm& orm) {
    record::List<models::Konsumens> rows;
    if (orm.Select(web::ParseId(Param(":id")), rows) > 0) SetJson(rows);
  });
  ServeJSON();
}

void KonsumensController::CreateKonsumens() {
  if (!detail::RejectedByCheck(*this, AllKonsumensCheck(*this))) {
    // The body is decoded again here only for its date; the message published below is the raw
    // body, not this decoded struct.
    if (datetime::DateOfBirth(DecodeBody(*this).Date_birth).IsZero()) {
      // The worker could never store it; better the client hears so than the message is lost.
      detail::Answer(*this, 400, detail::kBadDateText);
    } else if (CreateKonsumensMessage(*this) == kPublishSuccess) {
      detail::Answer(*this, 200, detail::kInsertedText);
    } else {
      detail::Answer(*this, 500, detail::kErrorText);
    }
  }
  ServeJSON();
}

void KonsumensController::UpdateKonsumens() {
  if (!detail::RejectedByCheck(*this, AllKonsumensCheck(*this))) {
    const structs::GetKonsumen body = DecodeBody(*this);
    // Only the key, the name and the date of birth come from the request; both record times stay
    // at their zero value.
    models::Konsumens konsumens{.Id = web::ParseId(Param(":id")),
                                .Konsumen = body.Konsumen,
                                .Date_birth = datetime::DateOfBirth(body.Date_birth),
                                .Created_date = {},
                                .Updated_date = {}};
    // A date that is not exactly a real YYYY-MM-DD, such as "1990-5-17", converts to the zero
    // date-time. It is turned away here, before any database call.
    if (konsumens.Date_birth.IsZero()) {
      detail::Answer(*this, 400, detail::kBadDateText);
    } else {
      detail::WithDatabase(*this, "UpdateKonsumens", [&](orm::Orm& orm) {
        // AnswerUpdate gets the raw :id text together with the mapper's result.
        detail::AnswerUpdate(*this, orm.Update(konsumens), Param(":id"));
      });
    }
  }
  ServeJSON();
}

}  // namespace tamarind::controllers

#pragma once
// Private to the handlers: the texts they answer with and the one place where a failure becomes
// a status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/checks.h"
#include "orm/orm.h"
#include "web/web.h"

namespace tamarind::controllers::detail {

inline constexpr std::string_view kInsertedText = "Successfully insert data";
inline constexpr std::string_view kSavedText = "Successfully save data";
inline constexpr std::string_view kErrorText = "Error";
inline constexpr std::string_view kNotFoundText = "Data not found";
inline constexpr std::string_view kBadDateText = "Date_birth must be a date in the form YYYY-MM-DD";

// The answer to an update of `changed` rows: 404 "Data not found" for none, otherwise 200
// "Successfully update data with id  =  " and the :id text as the path gave it.
void AnswerUpdate(web::Controller& controller, int64_t changed, std::string_view raw_id);

// Puts `text` into the response slot and sends `status`.
void Answer(web::Controller& controller, unsigned status, std::string_view text);

// A check's outcome: a pass lets the handler go on; a failure is answered 400 with its text.
// True when the request was answered.
bool RejectedByCheck(web::Controller& controller, const std::optional<CheckFailure>& failure);

// Answers 500 with "Error" and logs the failure by SQLSTATE only (its message may quote a row's
// personal data). An outage (no connection, or the server shutting down) is logged when it
// begins, not once per request.
void ReportDatabaseFailure(web::Controller& controller, std::string_view handler,
                           const orm::Error& error);
// Ends an outage the failures began: logs once how many requests failed during it.
void ReportDatabaseSuccess();

// Runs one handler's database work on a fresh record-mapper handle of the alias `default`.
template <class Work>
void WithDatabase(web::Controller& controller, std::string_view handler, Work&& work) {
  try {
    orm::Orm orm;
    work(orm);
    ReportDatabaseSuccess();
  } catch (const orm::Error& error) {
    ReportDatabaseFailure(controller, handler, error);
  }
}

}  // namespace tamarind::controllers::detail

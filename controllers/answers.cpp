#include "controllers/answers.h"

#include <fmt/format.h>

#include "stdlog/failure_streak.h"
#include "stdlog/stdlog.h"

namespace tamarind::controllers::detail {
namespace {

std::string_view SqlstateText(const orm::Error& error) {
  return error.sqlstate().empty() ? std::string_view("without SQLSTATE")
                                  : std::string_view(error.sqlstate());
}

// No database to answer: unreachable, or shutting down (class 57, operator intervention).
bool IsOutage(const orm::Error& error) {
  return error.IsConnectionError() || error.sqlstate().starts_with("57");
}

// Shared by every handler: an outage fails them all at once.
stdlog::FailureStreak& Outage() {
  static stdlog::FailureStreak streak;
  return streak;
}

}  // namespace

void Answer(web::Controller& controller, unsigned status, std::string_view text) {
  controller.SetStatus(status);
  controller.SetJson(text);
}

void AnswerUpdate(web::Controller& controller, int64_t changed, std::string_view raw_id) {
  if (changed == 0) {
    Answer(controller, 404, kNotFoundText);
  } else {
    Answer(controller, 200, fmt::format("Successfully update data with id  =  {}", raw_id));
  }
}

bool RejectedByCheck(web::Controller& controller, const std::optional<CheckFailure>& failure) {
  if (!failure) return false;
  Answer(controller, 400, CheckFailureText(*failure));
  return true;
}

void ReportDatabaseFailure(web::Controller& controller, std::string_view handler,
                           const orm::Error& error) {
  if (!IsOutage(error)) {
    stdlog::Print("{}: database error {}", handler, SqlstateText(error));
  } else if (Outage().Fail()) {
    stdlog::Print(
        "{}: database error {}, the database is unreachable; requests that need it "
        "fail until it is back",
        handler, SqlstateText(error));
  }
  Answer(controller, 500, kErrorText);
}

void ReportDatabaseSuccess() {
  if (const auto failed = Outage().End()) {
    stdlog::Print("The database is reachable again; {} requests failed meanwhile", *failed);
  }
}

}  // namespace tamarind::controllers::detail

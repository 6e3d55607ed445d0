#include "controllers/answers.h"

#include <fmt/format.h>

#include "stdlog/stdlog.h"

namespace tamarind::controllers::detail {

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

bool RejectedByCheck(web::Controller& controller, const std::string& failure) {
  if (failure.empty()) return false;
  Answer(controller, 400, failure);
  return true;
}

void ReportDatabaseFailure(web::Controller& controller, std::string_view handler,
                           const orm::Error& error) {
  stdlog::Print("{}: database error {}", handler,
                error.sqlstate().empty() ? std::string_view("without SQLSTATE")
                                         : std::string_view(error.sqlstate()));
  Answer(controller, 500, kErrorText);
}

}  // namespace tamarind::controllers::detail

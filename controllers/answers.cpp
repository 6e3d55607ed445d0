#include "controllers/answers.h"

#include <fmt/format.h>

#include "stdlog/stdlog.h"

namespace tamarind::controllers::detail {

std::string UpdatedText(std::string_view raw_id) {
  return fmt::format("Successfully update data with id  =  {}", raw_id);
}

void Answer(web::Controller& controller, unsigned status, std::string_view text) {
  controller.SetStatus(status);
  controller.SetJson(text);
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

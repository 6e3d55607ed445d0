#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "web/web.h"

namespace tamarind::web {
namespace {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

}  // namespace

int32_t ParseId(std::string_view text) {
  constexpr uint64_t kMaxDigits = 4294967295;  // the digits may not exceed 32 unsigned bits
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto bound = [&] {
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  };
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Past this bound the digits overflow before any later character is looked at.
    if (value > kMaxDigits) return bound();
  }
  if (negative) {
    return value > uint64_t{1} << 31 ? bound() : static_cast<int32_t>(-static_cast<int64_t>(value));
  }
  return value > uint64_t{std::numeric_limits<int32_t>::max()} ? bound()
                                                               : static_cast<int32_t>(value);
}

void Controller::Init(Context& context) { context_ = &context; }

std::string_view Controller::Param(std::string_view name) const {
  for (const auto& [key, value] : context_->params) {
    if (key == name) return value;
  }
  return {};
}

std::string_view Controller::Body() const { return context_->request.body; }

void Controller::SetJson(std::string_view text) { slot_ = json::Write(text, context_->layout); }

void Controller::Serve(std::string_view content_type, std::string body) {
  Response& response = context_->response;
  response.SetHeader("Content-Type", content_type);
  response.body = std::move(body);
  response.SetHeader("Content-Length", fmt::format("{}", response.body.size()));
  response.SendStatus(200);
}

void Controller::SetStatus(unsigned status) { context_->response.SendStatus(status); }

void Controller::SetHeader(std::string_view name, std::string_view value) {
  context_->response.SetHeader(name, value);
}

void Controller::ServeJSON() {
  Response& response = context_->response;
  if (const auto* failure = std::get_if<Unencodable>(&slot_)) {
    response.SetHeader("Content-Type", kTextType);
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SendStatus(500);
    response.body = failure->error;
    response.body += '\n';
    response.SetHeader("Content-Length", fmt::format("{}", response.body.size()));
    return;
  }
  response.SetHeader("Content-Type", kJsonType);
  if (auto* text = std::get_if<std::string>(&slot_)) {
    response.body = std::move(*text);
  } else {
    response.body = "null";
  }
  response.SetHeader("Content-Length", fmt::format("{}", response.body.size()));
  response.SendStatus(200);
}

}  // namespace tamarind::web

#include <chrono>
#include <stdexcept>

#include "web/detail/route_tree.h"
#include "web/web.h"

namespace tamarind::web {
namespace {

constexpr std::string_view kNotFoundBody = R"("Not Found")";

bool FilterCovers(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == "*") return true;
    if (i == path.size()) return false;
    if (!detail::IsParam(pattern[i]) && pattern[i] != path[i]) return false;
  }
  return i == path.size();
}

}  // namespace

App::App(Config config, std::FILE* report)
    : config_(std::move(config)),
      logger_(Logger::FromConfig(config_, report)),
      layout_(config_.RunMode() == "prod" ? json::Layout::kCompact : json::Layout::kIndented) {}

void App::InsertFilter(std::string_view pattern, FilterPosition position, Filter filter) {
  const auto index = static_cast<std::size_t>(position);
  if (index >= filters_.size()) throw std::out_of_range("can't find filter position");
  FilterEntry entry{{}, std::move(filter)};
  for (const std::string_view segment : NormalisePattern(pattern))
    entry.segments.emplace_back(segment);
  filters_[index].push_back(std::move(entry));
}

bool App::RunFilters(FilterPosition position, const std::vector<std::string>& path,
                     Context& context) const {
  // A filter that sent the response ends the request: the rest are skipped.
  for (const auto& entry : filters_[static_cast<std::size_t>(position)]) {
    if (context.response.status != 0) return true;
    if (FilterCovers(entry.segments, path)) entry.filter(context);
  }
  return context.response.status != 0;
}

void App::AddObserver(std::unique_ptr<RequestObserver> observer) {
  observers_.push_back(std::move(observer));
}

void App::Dispatch(const Request& request, Response& response) const {
  const RouteEntry* matched = nullptr;
  if (observers_.empty()) return Route(request, response, matched);
  const auto start = std::chrono::steady_clock::now();
  try {
    Route(request, response, matched);
  } catch (...) {
    // The listener answers a handler's exception with 500 and a body of its own.
    Notify(request, matched, 500, 0, start);
    throw;
  }
  Notify(request, matched, response.status, response.body.size(), start);
}

void App::Notify(const Request& request, const RouteEntry* matched, unsigned status,
                 std::size_t body_bytes, std::chrono::steady_clock::time_point start) const {
  const RequestRecord record{
      .method = request.method,
      .route = matched == nullptr ? std::string_view() : std::string_view(matched->pattern),
      .path = request.target.substr(0, request.target.find('?')),
      .status = status,
      .body_bytes = body_bytes,
      .duration = std::chrono::steady_clock::now() - start,
  };
  for (const auto& observer : observers_) observer->OnRequest(record);
}

void App::Route(const Request& request, Response& response, const RouteEntry*& matched) const {
  response.Clear();
  Context context{request, response, {}, layout_};
  std::vector<std::string> path;
  detail::SplitPath(request.target, path);

  if (RunFilters(FilterPosition::kBeforeStatic, path, context) ||
      RunFilters(FilterPosition::kBeforeRouter, path, context)) {
    return;
  }
  const RouteEntry* route = router_.Find(request.method, path, context.params);
  matched = route;
  if (route == nullptr) {
    response.SetHeader("Content-Type", "application/json; charset=utf-8");
    response.SendStatus(404);
    response.body = kNotFoundBody;
  } else if (!RunFilters(FilterPosition::kBeforeExec, path, context)) {
    route->serve(context);
    RunFilters(FilterPosition::kAfterExec, path, context);
  }
  RunFilters(FilterPosition::kFinishRouter, path, context);
  response.SendStatus(200);
}

Response App::Dispatch(const Request& request) const {
  Response response;
  Dispatch(request, response);
  return response;
}

}  // namespace tamarind::web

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

void App::Dispatch(const Request& request, Response& response) const {
  response.Clear();
  Context context{request, response, {}, layout_};
  std::vector<std::string> path;
  detail::SplitPath(request.target, path);

  if (RunFilters(FilterPosition::kBeforeStatic, path, context) ||
      RunFilters(FilterPosition::kBeforeRouter, path, context)) {
    return;
  }
  const RouteEntry* route = router_.Find(request.method, path, context.params);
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

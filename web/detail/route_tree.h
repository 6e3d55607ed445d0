#pragma once
// The route table's tree and the path handling it shares with filter patterns.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/web.h"

namespace tamarind::web::detail {

struct RouteNode {
  std::vector<std::pair<std::string, std::unique_ptr<RouteNode>>> literals;  // first-come order
  std::unique_ptr<RouteNode> param;
  std::optional<RouteEntry> entry;  // the route ending here; the first registered keeps it
};

// The request path's segments: query cut off, trimmed like a pattern, split at "/", each
// segment percent-decoded (a malformed escape stays as written). Reuses `segments`.
void SplitPath(std::string_view target, std::vector<std::string>& segments);

// True when the segment is a parameter segment (":id").
constexpr bool IsParam(std::string_view segment) { return segment.starts_with(':'); }

}  // namespace tamarind::web::detail

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/text.h"
#include "web/web.h"

namespace tamarind::web {
namespace {

struct OriginPattern {
  std::string text;
  // The bare "*" admits every origin but earns no credentials.
  bool is_bare_wildcard;
};

// The process's one origin-pattern list: appended to while filters are made at start-up, only
// read afterwards.
std::vector<OriginPattern>& OriginPatterns() {
  static std::vector<OriginPattern> patterns;
  return patterns;
}

enum class OriginMatch { kNone, kWildcardOnly, kListed };

OriginMatch MatchOrigin(std::string_view origin) {
  OriginMatch result = OriginMatch::kNone;
  for (const auto& pattern : OriginPatterns()) {
    if (!OriginMatches(pattern.text, origin)) continue;
    if (!pattern.is_bare_wildcard) return OriginMatch::kListed;
    result = OriginMatch::kWildcardOnly;
  }
  return result;
}

class CorsFilter {
 public:
  explicit CorsFilter(CorsPolicy policy)
      : policy_(std::move(policy)),
        methods_(fmt::format("{}", fmt::join(policy_.allow_methods, ","))),
        headers_(fmt::format("{}", fmt::join(policy_.allow_headers, ","))),
        exposed_(fmt::format("{}", fmt::join(policy_.expose_headers, ","))) {}

  void operator()(Context& context) const {
    const Request& request = context.request;
    Response& response = context.response;
    const std::string_view origin = request.Header("Origin");
    const std::string_view requested_method = request.Header("Access-Control-Request-Method");
    const std::string_view requested_headers = request.Header("Access-Control-Request-Headers");
    const bool preflight =
        request.method == "OPTIONS" && (!requested_method.empty() || !requested_headers.empty());

    const OriginMatch match =
        policy_.allow_all_origins ? OriginMatch::kListed : MatchOrigin(origin);
    if (match != OriginMatch::kNone) {
      OriginHeaders(origin, match, response);
      if (preflight) {
        PreflightHeaders(requested_method, requested_headers, response);
      } else {
        SimpleHeaders(response);
      }
      if (!policy_.expose_headers.empty()) {
        response.SetHeader("Access-Control-Expose-Headers", exposed_);
      }
      if (policy_.max_age > std::chrono::seconds::zero()) {
        response.SetHeader("Access-Control-Max-Age", fmt::format("{}", policy_.max_age.count()));
      }
    }
    if (preflight) response.SendStatus(200);
  }

 private:
  void PreflightHeaders(std::string_view requested_method, std::string_view requested_headers,
                        Response& response) const {
    for (const auto& method : policy_.allow_methods) {
      if (method == requested_method) {
        response.SetHeader("Access-Control-Allow-Methods", methods_);
        break;
      }
    }
    std::string retained;
    if (!requested_headers.empty()) {
      for (const std::string_view item : text::Split(requested_headers, ',')) {
        const std::string_view piece = text::Trim(item);
        for (const auto& allowed : policy_.allow_headers) {
          if (text::EqualsIgnoringAsciiCase(piece, allowed)) {
            if (!retained.empty()) retained += ',';
            retained += piece;
            break;
          }
        }
      }
    }
    if (!retained.empty()) response.SetHeader("Access-Control-Allow-Headers", retained);
  }

  void OriginHeaders(std::string_view origin, OriginMatch match, Response& response) const {
    response.SetHeader("Access-Control-Allow-Origin", policy_.allow_all_origins ? "*" : origin);
    const bool credentials = policy_.allow_credentials && match == OriginMatch::kListed;
    response.SetHeader("Access-Control-Allow-Credentials", credentials ? "true" : "false");
  }

  void SimpleHeaders(Response& response) const {
    if (!policy_.allow_methods.empty()) {
      response.SetHeader("Access-Control-Allow-Methods", methods_);
    }
    if (!policy_.allow_headers.empty()) {
      response.SetHeader("Access-Control-Allow-Headers", headers_);
    }
  }

  CorsPolicy policy_;
  std::string methods_;
  std::string headers_;
  std::string exposed_;
};

}  // namespace

bool OriginMatches(std::string_view pattern, std::string_view origin) {
  // Iterative glob match; on a mismatch, retry from the last "*" one character further on.
  std::size_t p = 0;
  std::size_t o = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_origin = 0;
  while (o < origin.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_origin = o;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      o += text::DecodeUtf8(origin.substr(o)).length;
    } else if (p < pattern.size() && pattern[p] == origin[o]) {
      ++p;
      ++o;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      o = ++star_origin;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Filter MakeCorsFilter(CorsPolicy policy) {
  for (const auto& origin : policy.allow_origins) {
    OriginPatterns().push_back(OriginPattern{origin, origin == "*"});
  }
  return CorsFilter(std::move(policy));
}

}  // namespace tamarind::web

// The start-up policy: every origin through the bare "*", plus one listed pattern that earns
// credentials. Both share the process's one origin-pattern list.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "web/web.h"

namespace tamarind::web {
namespace {

// Answers GET on the test route with the JSON string "pong", a 6-byte body; kHandlers lets the
// route's "get:Ping" spec find the method by name.
struct PingController : Controller {
  static constexpr std::string_view kName = "PingController";
  void Ping() {
    SetJson("pong");
    ServeJSON();
  }
  static constexpr std::array kHandlers{Handler<PingController>{"Ping", &PingController::Ping}};
};

// allow_all_origins stays false, yet the bare "*" pattern admits every origin; a zero max_age
// leaves Access-Control-Max-Age out of every expected response below.
CorsPolicy StartupPolicy() {
  return CorsPolicy{
      .allow_all_origins = false,
      .allow_origins = {"*"},
      .allow_credentials = true,
      .allow_methods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"},
      .allow_headers = {"Origin", "Authorization", "Access-Control-Allow-Origin"},
      .expose_headers = {"Content-Length", "Access-Control-Allow-Origin"},
      .max_age = std::chrono::seconds{0},
  };
}

// Built once, on the first call, and shared by every case. Both CORS filters run before the
// router, the wildcard one inserted first. The cases expect Allow-Credentials "true" only for
// origins the listed pattern matches, though both policies set allow_credentials.
const App& TheApp() {
  static const App app = [] {
    App made{Config{}};
    // Only GET is mapped, so an OPTIONS request that is no preflight falls through to 404.
    made.router().Add("/konsumen/", PingController{}, "get:Ping");
    made.InsertFilter("*", FilterPosition::kBeforeRouter, MakeCorsFilter(StartupPolicy()));
    // The same policy except for its origin list, so the two filters differ only in which origins
    // they name.
    CorsPolicy listed = StartupPolicy();
    listed.allow_origins = {"https://*.example.com"};
    made.InsertFilter("*", FilterPosition::kBeforeRouter, MakeCorsFilter(listed));
    return made;
  }();
  return app;
}

using Headers = std::map<std::string, std::string>;

// Keeps only the Access-Control- headers, in a sorted map, so the comparison ignores their order
// and the content headers; the prefix is matched case-sensitively.
Headers CorsHeaders(const Response& response) {
  Headers out;
  for (const auto& [name, value] : response.headers) {
    if (name.starts_with("Access-Control-")) out[name] = value;
  }
  return out;
}

// The policy lists joined by commas without blanks, in the order they were configured.
constexpr std::string_view kMethods = "GET,POST,PUT,DELETE,OPTIONS";
constexpr std::string_view kAllowed = "Origin,Authorization,Access-Control-Allow-Origin";
constexpr std::string_view kExposed = "Content-Length,Access-Control-Allow-Origin";

TEST(CorsTest, AnswersSimpleAndPreflightRequests) {
  // Only views and plain arrays, so that the table needs no clean-up: GCC 12 at -O3 takes the
  // clean-up of a table of vectors for a read of uninitialised memory.
  using Field = std::pair<std::string_view, std::string_view>;
  struct Case {
    std::string_view name;
    std::string_view method;
    std::string_view target;
    Field headers[2];  // a slot without a name is no header
    unsigned status;
    std::string_view body;
    Field cors[5];  // likewise
  };
  // A lower-case "origin" field is still found. A preflight whose requested method is unlisted, or
  // differs only in case as "put" does, gets no Allow-Methods. Requested headers are trimmed,
  // matched ignoring case and echoed in the request's spelling, and "Content-Type" is dropped as
  // unlisted. A preflight without Origin gets an empty Allow-Origin.
  const Case cases[] = {
      {"simple, listed origin: credentials",
       "GET",
       "/konsumen/",
       {{"Origin", "https://app.example.com"}},
       200,
       R"("pong")",
       {{"Access-Control-Allow-Origin", "https://app.example.com"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Allow-Methods", kMethods},
        {"Access-Control-Allow-Headers", kAllowed},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"simple, origin only the wildcard admits: no credentials",
       "GET",
       "/konsumen/",
       {{"origin", "http://evil.test"}},
       200,
       R"("pong")",
       {{"Access-Control-Allow-Origin", "http://evil.test"},
        {"Access-Control-Allow-Credentials", "false"},
        {"Access-Control-Allow-Methods", kMethods},
        {"Access-Control-Allow-Headers", kAllowed},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"simple without origin",
       "GET",
       "/konsumen/",
       {},
       200,
       R"("pong")",
       {{"Access-Control-Allow-Origin", ""},
        {"Access-Control-Allow-Credentials", "false"},
        {"Access-Control-Allow-Methods", kMethods},
        {"Access-Control-Allow-Headers", kAllowed},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"OPTIONS without request headers is simple and unrouted",
       "OPTIONS",
       "/konsumen/",
       {{"Origin", "https://app.example.com"}},
       404,
       R"("Not Found")",
       {{"Access-Control-Allow-Origin", "https://app.example.com"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Allow-Methods", kMethods},
        {"Access-Control-Allow-Headers", kAllowed},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"preflight, allowed method",
       "OPTIONS",
       "/konsumen/",
       {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Method", "PUT"}},
       200,
       "",
       {{"Access-Control-Allow-Origin", "https://app.example.com"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Allow-Methods", kMethods},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"preflight, unknown method",
       "OPTIONS",
       "/konsumen/",
       {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Method", "PATCH"}},
       200,
       "",
       {{"Access-Control-Allow-Origin", "https://app.example.com"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"preflight, lower-case method",
       "OPTIONS",
       "/konsumen/",
       {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Method", "put"}},
       200,
       "",
       {{"Access-Control-Allow-Origin", "https://app.example.com"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"preflight, header filtering",
       "OPTIONS",
       "/konsumen/",
       {{"Origin", "https://app.example.com"},
        {"Access-Control-Request-Headers", "Content-Type, authorization ,ORIGIN"}},
       200,
       "",
       {{"Access-Control-Allow-Origin", "https://app.example.com"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Allow-Headers", "authorization,ORIGIN"},
        {"Access-Control-Expose-Headers", kExposed}}},
      {"preflight on an unrouted path",
       "OPTIONS",
       "/nowhere",
       {{"Access-Control-Request-Method", "GET"}},
       200,
       "",
       {{"Access-Control-Allow-Origin", ""},
        {"Access-Control-Allow-Credentials", "false"},
        {"Access-Control-Allow-Methods", kMethods},
        {"Access-Control-Expose-Headers", kExposed}}},
  };
  // Rebuilds the request and the expected headers from the fixed slots, skipping those left with
  // an empty name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request{c.method, c.target, {}, {}};
    for (const Field& header : c.headers) {
      if (!header.first.empty()) request.headers.push_back(header);
    }
    Headers cors;
    for (const auto& [name, value] : c.cors) {
      if (!name.empty()) cors.emplace(name, value);
    }
    const Response response = TheApp().Dispatch(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // Comparing whole maps also fails on any Access-Control- header the case does not list, such
    // as Allow-Headers on a preflight that requested none.
    EXPECT_EQ(CorsHeaders(response), cors);
  }
}

// Casting 5 to FilterPosition must be refused with std::out_of_range, while kFinishRouter, a named
// position, is accepted.
TEST(CorsTest, FilterPositionsOutsideTheFiveAreRefused) {
  App app{Config{}};
  EXPECT_THROW(app.InsertFilter("*", static_cast<FilterPosition>(5), [](Context&) {}),
               std::out_of_range);
  EXPECT_NO_THROW(app.InsertFilter("*", FilterPosition::kFinishRouter, [](Context&) {}));
}

// Each pattern must match the whole origin: "*" covers any run, empty included, "?" exactly one
// character, and every other character, the dot too, only itself.
TEST(OriginPatternTest, MatchesTheWholeValue) {
  struct Case {
    std::string_view pattern;
    std::string_view origin;
    bool matches;
  };
  // The two-byte UTF-8 sequence counts as one character for "?". For "*a*b" against "xxaxxbxb",
  // the first star takes "xx" and the second "xxbx", so the pattern ends on the last "b"; the same
  // text ending in "c" fails.
  const Case cases[] = {
      {"*", "", true},
      {"*", "https://a.b", true},
      {"https://*.example.com", "https://app.example.com", true},
      {"https://*.example.com", "https://.example.com", true},
      {"https://*.example.com", "https://app.example.com.evil", false},
      {"https://*.example.com", "http://app.example.com", false},
      {"http://h?st", "http://host", true},
      {"http://h?st", "http://hst", false},
      {"http://h?st", "http://h\xc3\xb6st", true},
      {"http://a.b", "http://aXb", false},
      {"http://a.b", "http://a.b", true},
      {"*a*b", "xxaxxbxb", true},
      {"*a*b", "xxaxxbxc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.origin);
    EXPECT_EQ(OriginMatches(c.pattern, c.origin), c.matches);
  }
}

}  // namespace
}  // namespace tamarind::web

// A process whose origin-pattern list holds only listed patterns: other origins get no CORS
// header at all, and a preflight is still answered.
#include <gtest/gtest.h>

#include "web/web.h"

namespace tamarind::web {
namespace {

// Only one origin is listed and no route is registered, so every GET answers 404. The cases show
// that the filter adds or withholds its headers whatever the routing, and that a preflight from an
// unlisted origin still gets 200 but no CORS header.
TEST(CorsOriginTest, UnlistedOriginsGetNoHeaders) {
  App app{Config{}};
  app.InsertFilter("*", FilterPosition::kBeforeRouter,
                   MakeCorsFilter(CorsPolicy{.allow_origins = {"https://app.example.com"},
                                             .allow_credentials = true,
                                             .allow_methods = {"GET"},
                                             .allow_headers = {},
                                             .expose_headers = {},
                                             .max_age = std::chrono::seconds{90}}));
  struct Case {
    Request request;
    unsigned status;
    std::string_view allow_origin;
    std::string_view max_age;
  };
  const Case cases[] = {
      {{"GET", "/x", {{"Origin", "https://other.example.com"}}, {}}, 404, "", ""},
      {{"GET", "/x", {}, {}}, 404, "", ""},
      {{"OPTIONS",
        "/x",
        {{"Origin", "https://other.example.com"}, {"Access-Control-Request-Method", "GET"}},
        {}},
       200,
       "",
       ""},
      {{"GET", "/x", {{"Origin", "https://app.example.com"}}, {}},
       404,
       "https://app.example.com",
       "90"},
  };
  for (const auto& c : cases) {
    // Labels each case by its Origin header; the case without one shows an empty label.
    SCOPED_TRACE(c.request.Header("Origin"));
    const Response response = app.Dispatch(c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), c.allow_origin);
    // The 90-second max_age is expected as the text "90".
    EXPECT_EQ(response.Header("Access-Control-Max-Age"), c.max_age);
    // An origin the policy does not admit must get no Access-Control- header of any kind, not just
    // the two checked above.
    if (c.allow_origin.empty()) {
      for (const auto& [name, value] : response.headers) {
        EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tamarind::web

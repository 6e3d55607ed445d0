/*
 * Checks what request observers see: one record per dispatched request, with the route pattern,
 * the path without its query, the status and the body size, even when the handler throws. Also
 * checks the access log's one line per request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/web.h"

namespace tamarind::web {
namespace {

using ::testing::MatchesRegex;

struct ItemController : Controller {
  static constexpr std::string_view kName = "ItemController";
  void Get() {
    SetJson("item");
    ServeJSON();
  }
  void Fail() { throw std::runtime_error("broken"); }
  static constexpr std::array kHandlers{Handler<ItemController>{"Get", &ItemController::Get},
                                        Handler<ItemController>{"Fail", &ItemController::Fail}};
};

// Owned copies of a record's fields, compared whole by the defaulted ==.
struct Seen {
  std::string method, route, path;
  unsigned status;
  std::size_t body_bytes;
  bool operator==(const Seen&) const = default;
};

class Recorder : public RequestObserver {
 public:
  explicit Recorder(std::vector<Seen>& seen) : seen_(seen) {}
  void OnRequest(const RequestRecord& r) override {
    seen_.push_back(
        {std::string(r.method), std::string(r.route), std::string(r.path), r.status, r.body_bytes});
  }

 private:
  std::vector<Seen>& seen_;
};

TEST(ObserverTest, SeesRoutePatternAndPathWithoutQuery) {
  std::vector<Seen> seen;
  App app{Config()};
  app.router().Add("/item/:id", ItemController(), "get:Get;delete:Fail");
  app.AddObserver(std::make_unique<Recorder>(seen));

  app.Dispatch(Request{"GET", "/item/7?token=secret", {}, {}});
  app.Dispatch(Request{"GET", "/nothing", {}, {}});
  EXPECT_THROW(app.Dispatch(Request{"DELETE", "/item/7", {}, {}}), std::runtime_error);

  // The unrouted request has no route and an 11-byte body, "Not Found" with its quotes. The
  // throwing handler is recorded as 500 with no body, though Dispatch still throws.
  EXPECT_EQ(seen, (std::vector<Seen>{{"GET", "/item/:id", "/item/7", 200, 6},
                                     {"GET", "", "/nothing", 404, 11},
                                     {"DELETE", "/item/:id", "/item/7", 500, 0}}));
}

TEST(ObserverTest, AccessLogWritesOneLinePerRequestWithoutQueryOrControlBytes) {
  std::FILE* out = std::tmpfile();
  App app{Config()};
  app.router().Add("/item/:id", ItemController(), "get:Get");
  app.AddObserver(MakeAccessLog(out));

  // The query and the Authorization header must stay out of the log.
  app.Dispatch(Request{"GET", "/item/7?Nik=3171", {{"Authorization", "Bearer k"}}, {}});
  // The parameter matches "a\nb%", and the log escapes the line feed as %0A and the percent as
  // %25.
  app.Dispatch(Request{"GET", "/item/a\nb%", {}, {}});

  std::rewind(out);
  std::array<char, 512> buffer{};
  // One read of at most 512 bytes is enough for the two short lines.
  const std::string text(buffer.data(), std::fread(buffer.data(), 1, buffer.size(), out));
  std::fclose(out);
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3} ";
  const std::string took = " [0-9]+[.][0-9]{3}ms\n";
  EXPECT_THAT(text, MatchesRegex(stamp + "GET /item/7 200 6" + took + stamp +
                                 "GET /item/a%0Ab%25 200 6" + took));
}

}  // namespace
}  // namespace tamarind::web

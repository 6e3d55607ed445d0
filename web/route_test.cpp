/*
 * Checks routing end to end through App::Dispatch: which handler each method and target reaches,
 * how targets are normalised, that misses answer a JSON 404, how mapping strings with several
 * methods and pairs are read, which mappings are refused and with what message, and how ParseId
 * turns text into an int32_t. Every handler of KonsumensController echoes its own name, so the
 * response body shows which route was taken.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "web/web.h"

namespace tamarind::web {
namespace {

// Answers with the handler's name and the ":id" it saw, so a test can tell routes apart.
struct KonsumensController : Controller {
  static constexpr std::string_view kName = "KonsumensController";
  // Param(":id") is empty on routes without that parameter, which is why the list routes answer
  // "Name|".
  void Answer(std::string_view handler) {
    SetJson(std::string(handler) + "|" + std::string(Param(":id")));
    ServeJSON();
  }
  void UpdateKonsumens() { Answer("UpdateKonsumens"); }
  void CreateKonsumens() { Answer("CreateKonsumens"); }
  void GetAllKonsumens() { Answer("GetAllKonsumens"); }
  void GetKonsumensById() { Answer("GetKonsumensById"); }
  void GetAllTransaksis() { Answer("GetAllTransaksis"); }
  void GetTransaksisById() { Answer("GetTransaksisById"); }
  void GetTransaksiByIdKons() { Answer("GetTransaksiByIdKons"); }
  static constexpr std::array kHandlers{
      Handler<KonsumensController>{"UpdateKonsumens", &KonsumensController::UpdateKonsumens},
      Handler<KonsumensController>{"CreateKonsumens", &KonsumensController::CreateKonsumens},
      Handler<KonsumensController>{"GetAllKonsumens", &KonsumensController::GetAllKonsumens},
      Handler<KonsumensController>{"GetKonsumensById", &KonsumensController::GetKonsumensById},
      Handler<KonsumensController>{"GetAllTransaksis", &KonsumensController::GetAllTransaksis},
      Handler<KonsumensController>{"GetTransaksisById", &KonsumensController::GetTransaksisById},
      Handler<KonsumensController>{"GetTransaksiByIdKons",
                                   &KonsumensController::GetTransaksiByIdKons},
  };
};

// The same pattern gets separate Add calls per method; each method has its own tree, so GET and
// PUT on "/konsumen/:id" do not collide.
App MakeApp() {
  App app{Config{}};
  Router& router = app.router();
  router.Add("/konsumen/:id", KonsumensController{}, "put:UpdateKonsumens");
  router.Add("/konsumen/", KonsumensController{}, "post:CreateKonsumens");
  router.Add("/konsumen/", KonsumensController{}, "get:GetAllKonsumens");
  router.Add("/konsumen/:id", KonsumensController{}, "get:GetKonsumensById");
  router.Add("/transaksi/", KonsumensController{}, "get:GetAllTransaksis");
  router.Add("/transaksi/:id", KonsumensController{}, "get:GetTransaksisById");
  router.Add("/transaksi/konsumen/:id", KonsumensController{}, "get:GetTransaksiByIdKons");
  return app;
}

TEST(RouteTableTest, FindsTheRouteOfMethodAndPath) {
  const App app = MakeApp();
  struct Case {
    std::string_view method;
    std::string_view target;
    unsigned status;
    std::string_view body;
  };
  // Slashes are trimmed at both ends and the query is cut off before matching, and %20 is decoded
  // in a bound value. Method and path are compared case-sensitively, so "get" and "/Konsumen/"
  // miss, and "/" has no route, so it misses too.
  const Case cases[] = {
      {"GET", "/konsumen/", 200, R"("GetAllKonsumens|")"},
      {"GET", "/konsumen", 200, R"("GetAllKonsumens|")"},
      {"GET", "//konsumen//", 200, R"("GetAllKonsumens|")"},
      {"GET", "/konsumen/?page=2", 200, R"("GetAllKonsumens|")"},
      {"POST", "/konsumen/", 200, R"("CreateKonsumens|")"},
      {"GET", "/konsumen/5", 200, R"("GetKonsumensById|5")"},
      {"GET", "/konsumen/abc", 200, R"("GetKonsumensById|abc")"},
      {"GET", "/konsumen/a%20b", 200, R"("GetKonsumensById|a b")"},
      {"PUT", "/konsumen/5", 200, R"("UpdateKonsumens|5")"},
      {"GET", "/transaksi/konsumen/7", 200, R"("GetTransaksiByIdKons|7")"},
      {"GET", "/transaksi/7", 200, R"("GetTransaksisById|7")"},
      // The literal branch ends without a route: the parameter branch answers.
      {"GET", "/transaksi/konsumen", 200, R"("GetTransaksisById|konsumen")"},
      {"PUT", "/konsumen/", 404, R"("Not Found")"},
      {"POST", "/konsumen/5", 404, R"("Not Found")"},
      {"DELETE", "/konsumen/5", 404, R"("Not Found")"},
      {"get", "/konsumen/", 404, R"("Not Found")"},
      {"GET", "/Konsumen/", 404, R"("Not Found")"},
      {"GET", "/konsumen/5/6", 404, R"("Not Found")"},
      {"GET", "/", 404, R"("Not Found")"},
      {"BREW", "/konsumen/", 404, R"("Not Found")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.target);
    const Response response = app.Dispatch(Request{c.method, c.target, {}, {}});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // Misses included, every answer is JSON, so this check holds for the 404 rows as well.
    EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST(RouteTableTest, MappingsMayNameSeveralMethodsAndPairs) {
  App app{Config{}};
  // Mapping words are upper-cased on parsing, so "Get" registers GET; the semicolon separates two
  // method:handler pairs on one path.
  app.router().Add("/a", KonsumensController{}, "Get,post:GetAllKonsumens;put:CreateKonsumens");
  // "*" expands to every method the router knows, including ones like UNLOCK and PATCH.
  app.router().Add("/b", KonsumensController{}, "*:GetAllTransaksis");
  struct Case {
    std::string_view method;
    std::string_view target;
    std::string_view body;
  };
  const Case cases[] = {
      {"GET", "/a", R"("GetAllKonsumens|")"},     {"POST", "/a", R"("GetAllKonsumens|")"},
      {"PUT", "/a", R"("CreateKonsumens|")"},     {"DELETE", "/a", R"("Not Found")"},
      {"UNLOCK", "/b", R"("GetAllTransaksis|")"}, {"PATCH", "/b", R"("GetAllTransaksis|")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.target);
    EXPECT_EQ(app.Dispatch(Request{c.method, c.target, {}, {}}).body, c.body);
  }
}

TEST(RouteTableTest, RefusesMalformedMappings) {
  struct Case {
    std::string_view mapping;
    std::string_view message;
  };
  // The rows cover a pair with no colon, one with two colons, a trailing semicolon that leaves an
  // empty pair, an unknown method word, a handler name in the wrong case, and a handler missing
  // from the second pair.
  const Case cases[] = {
      {"GetAllKonsumens", "method mapping format is invalid"},
      {"get:GetAllKonsumens:x", "method mapping format is invalid"},
      {"get:GetAllKonsumens;", "method mapping format is invalid"},
      {"fetch:GetAllKonsumens",
       "fetch:GetAllKonsumens is an invalid method mapping. Method doesn't exist fetch"},
      {"get,brew:GetAllKonsumens",
       "get,brew:GetAllKonsumens is an invalid method mapping. Method doesn't exist brew"},
      {"get:getAllKonsumens",
       "'getAllKonsumens' method doesn't exist in the controller KonsumensController"},
      {"get:GetAllKonsumens;post:Missing",
       "'Missing' method doesn't exist in the controller KonsumensController"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mapping);
    // A fresh App per case, so one row's registrations can't answer for another's.
    App app{Config{}};
    try {
      app.router().Add("/x", KonsumensController{}, c.mapping);
      ADD_FAILURE() << "accepted";
    } catch (const RegistrationError& error) {
      // The message repeats the pair and the method word as written, not upper-cased.
      EXPECT_EQ(error.what(), c.message);
    }
    // A refused mapping adds nothing, not even its valid pairs.
    EXPECT_EQ(app.Dispatch(Request{"GET", "/x", {}, {}}).status, 404u);
  }
}

// An optional sign followed by digits converts, and values beyond int32_t clamp to kMax or kMin.
// Other text gives 0, except that where the digits before it have already gone past the bound, the
// clamped value stands, as the two marked rows show. Leading zeros don't count toward the bound:
// 21 digits still give 12.
TEST(ParseIdTest, ConvertsLikeTheIdRule) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    std::string_view text;
    int32_t id;
  };
  const Case cases[] = {
      {"5", 5},
      {"007", 7},
      {"+12", 12},
      {"-3", -3},
      {"", 0},
      {"abc", 0},
      {"5.0", 0},
      {" 5", 0},
      {"5 ", 0},
      {"1_000", 0},
      {"0x10", 0},
      {"+", 0},
      {"-", 0},
      {"--1", 0},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"99999999999", kMax},
      {"-99999999999", kMin},
      {"4294967295", kMax},
      {"4294967295x", 0},     // the digits never exceed the bound before the "x"
      {"4294967296x", kMax},  // they do here
      {"-42949672960abc", kMin},
      {"000000000000000000012", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseId(c.text), c.id);
  }
}

}  // namespace
}  // namespace tamarind::web

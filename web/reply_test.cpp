/*
 * Checks JSON replies end to end: each case builds an app whose RunMode comes from config text,
 * routes GET /r to one handler and dispatches the request. Only the exact mode "prod" gives
 * compact JSON; "dev" and "Prod" give two-space indenting. Also checked are Content-Type and
 * Content-Length, a 500 plain-text answer when the writer refuses a value, and the canonical form
 * of header names.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "datetime/datetime.h"
#include "record/record.h"
#include "web/web.h"

namespace tamarind::web {
namespace {

struct Item {
  int32_t Id = 0;
  std::string Name;
  static constexpr auto kFields =
      std::tuple{record::Field{"Id", &Item::Id}, record::Field{"Name", &Item::Name}};
};

struct Stamp {
  datetime::DateTime When;
  static constexpr auto kFields = std::tuple{record::Field{"When", &Stamp::When}};
};

struct ReplyController : Controller {
  static constexpr std::string_view kName = "ReplyController";
  // Serves with no value set; the body is expected to be "null".
  void Unset() { ServeJSON(); }
  void Items() {
    SetJson(std::vector<Item>{{1, "a"}, {2, "b"}});
    ServeJSON();
  }
  void Empty() {
    // An empty list encodes as "[]" even in the indented layout.
    SetJson(record::List<Item>{std::vector<Item>{}});
    ServeJSON();
  }
  // The cases expect 500, so the later SetStatus does not replace the first.
  void Text() {
    SetStatus(500);
    SetStatus(201);
    SetJson("Error");
    ServeJSON();
  }
  // A date in the year 10000 is one the JSON writer refuses, and the second test expects it to
  // become a 500.
  void Unencodable() {
    const auto year_10000 = std::chrono::sys_days{std::chrono::year{10000} / 1 / 1};
    SetJson(Stamp{datetime::DateTime(std::chrono::sys_seconds{year_10000}, 0, {})});
    ServeJSON();
  }
  // Two spellings of one name, so the response must end with a single X-Request-Id whose value is
  // "2".
  void Header() {
    SetHeader("x-request-ID", "1");
    SetHeader("X-Request-Id", "2");
    ServeJSON();
  }
  static constexpr std::array kHandlers{
      Handler<ReplyController>{"Unset", &ReplyController::Unset},
      Handler<ReplyController>{"Items", &ReplyController::Items},
      Handler<ReplyController>{"Empty", &ReplyController::Empty},
      Handler<ReplyController>{"Text", &ReplyController::Text},
      Handler<ReplyController>{"Unencodable", &ReplyController::Unencodable},
      Handler<ReplyController>{"Header", &ReplyController::Header},
  };
};

// A new app per call, so each run mode is parsed fresh and no state carries between cases.
Response Get(std::string_view run_mode, std::string_view handler) {
  App app{Config::Parse(fmt::format("RunMode = {}\n", run_mode), "")};
  app.router().Add("/r", ReplyController{}, fmt::format("get:{}", handler));
  return app.Dispatch(Request{"GET", "/r", {}, {}});
}

TEST(JsonReplyTest, EncodesTheSlotInTheRunModesLayout) {
  struct Case {
    std::string_view run_mode;
    std::string_view handler;
    unsigned status;
    std::string_view body;
  };
  const Case cases[] = {
      {"prod", "Unset", 200, "null"},
      {"dev", "Unset", 200, "null"},
      {"prod", "Items", 200, R"([{"Id":1,"Name":"a"},{"Id":2,"Name":"b"}])"},
      {"dev", "Items", 200,
       "[\n  {\n    \"Id\": 1,\n    \"Name\": \"a\"\n  },\n  {\n    \"Id\": 2,\n    \"Name\": "
       "\"b\"\n  }\n]"},
      {"Prod", "Items", 200,
       "[\n  {\n    \"Id\": 1,\n    \"Name\": \"a\"\n  },\n  {\n    \"Id\": 2,\n    \"Name\": "
       "\"b\"\n  }\n]"},
      {"dev", "Empty", 200, "[]"},
      {"prod", "Text", 500, R"("Error")"},
      {"dev", "Text", 500, R"("Error")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.run_mode << " " << c.handler);
    const Response response = Get(c.run_mode, c.handler);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=utf-8");
    // The length counts the body's bytes exactly: 7 for "Error" with its quotes.
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.body.size()));
  }
}

TEST(JsonReplyTest, RefusedValueAnswers500WithTheWritersText) {
  const Response response = Get("prod", "Unencodable");
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff");
  // The body must be one line of the writer's text, ending in its only line feed.
  ASSERT_FALSE(response.body.empty());
  EXPECT_EQ(response.body.back(), '\n');
  EXPECT_EQ(response.body.find("\n"), response.body.size() - 1);
}

TEST(JsonReplyTest, HeaderNamesAreCanonicalAndReplaced) {
  const Response response = Get("prod", "Header");
  int count = 0;
  for (const auto& [name, value] : response.headers) {
    if (name == "X-Request-Id") {
      ++count;
      EXPECT_EQ(value, "2");
    }
  }
  EXPECT_EQ(count, 1);
  struct Case {
    std::string_view name;
    std::string_view canonical;
  };
  // A name with a blank is left as given, "etag" becomes "Etag", and the empty name stays empty.
  const Case cases[] = {{"content-type", "Content-Type"},
                        {"X-CONTENT-type-OPTIONS", "X-Content-Type-Options"},
                        {"etag", "Etag"},
                        {"bad name", "bad name"},
                        {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CanonicalHeaderName(c.name), c.canonical);
  }
}

}  // namespace
}  // namespace tamarind::web

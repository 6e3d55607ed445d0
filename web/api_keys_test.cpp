#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "web/web.h"

namespace tamarind::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct OpenController : Controller {
  static constexpr std::string_view kName = "OpenController";
  void Get() {
    SetJson("open");
    ServeJSON();
  }
  static constexpr std::array kHandlers{Handler<OpenController>{"Get", &OpenController::Get}};
};

class KeysFile {
 public:
  explicit KeysFile(std::string_view text) { Write(text); }
  ~KeysFile() { std::filesystem::remove(path_); }
  void Write(std::string_view text) const { std::ofstream(path_) << text; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() / ("tamarind-keys-" + std::to_string(::getpid()));
};

// The hash as an operator makes it: printf %s "$key" | sha256sum
std::string HashOf(std::string_view key) {
  const std::string command = "printf %s '" + std::string(key) + "' | sha256sum";
  std::array<char, 65> hash{};
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  EXPECT_EQ(std::fread(hash.data(), 1, 64, pipe), 64u);
  ::pclose(pipe);
  return std::string(hash.data(), 64);
}

Response Send(const App& app, std::string_view method,
              std::vector<std::pair<std::string_view, std::string_view>> headers) {
  return app.Dispatch(Request{method, "/open", std::move(headers), {}});
}

TEST(ApiKeysTest, OnlyAListedKeyOpensTheApi) {
  const KeysFile file("# team a\n\n" + HashOf("secret-one") + "\r\n");
  App app{Config()};
  app.router().Add("/open", OpenController(), "get:Get");
  app.InsertFilter("*", FilterPosition::kBeforeRouter,
                   MakeApiKeyFilter(std::make_shared<ApiKeys>(file.path())));

  struct Case {
    std::string_view authorization;
    unsigned status;
  };
  for (const Case& c : {Case{"", 401}, Case{"Bearer secret-two", 401}, Case{"secret-one", 401},
                        Case{"Basic secret-one", 401}, Case{"Bearer ", 401},
                        Case{"Bearer secret-one", 200}, Case{"bearer secret-one", 200}}) {
    SCOPED_TRACE(c.authorization);
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    const Response response = Send(app, "GET", headers);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(response.body, R"("Unauthorized")");
      EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=utf-8");
    }
  }
}

TEST(ApiKeysTest, APreflightNeedsNoKey) {
  const KeysFile file(HashOf("secret-one"));
  App app{Config()};
  app.InsertFilter("*", FilterPosition::kBeforeRouter,
                   MakeCorsFilter(CorsPolicy{.allow_all_origins = true,
                                             .allow_origins = {},
                                             .allow_credentials = false,
                                             .allow_methods = {"GET"},
                                             .allow_headers = {"Authorization"},
                                             .expose_headers = {},
                                             .max_age = {}}));
  app.InsertFilter("*", FilterPosition::kBeforeRouter,
                   MakeApiKeyFilter(std::make_shared<ApiKeys>(file.path())));
  const Response response = Send(
      app, "OPTIONS", {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(response.status, 200);
}

TEST(ApiKeysTest, ReloadSwapsTheSetAndKeepsItOnAFaultyFile) {
  const KeysFile file(HashOf("secret-one"));
  ApiKeys keys(file.path());
  EXPECT_TRUE(keys.Admits("secret-one"));

  file.Write(HashOf("secret-two") + "\n");
  keys.Reload();
  EXPECT_FALSE(keys.Admits("secret-one"));
  EXPECT_TRUE(keys.Admits("secret-two"));

  file.Write("not a hash\n");
  EXPECT_THROW(keys.Reload(), ApiKeysError);
  EXPECT_TRUE(keys.Admits("secret-two"));
}

TEST(ApiKeysTest, AFaultyFileIsNamedWithItsLineButNotItsContent) {
  const std::string good = HashOf("secret-one");
  struct Case {
    std::string text;
    std::string_view message;
  };
  for (const Case& c :
       {Case{good + "\nsecret-two\n", "line 2:"}, Case{"\n\n" + good.substr(1) + "\n", "line 3:"},
        Case{good + "0\n", "line 1:"}, Case{"zz" + good.substr(2), "line 1:"}}) {
    SCOPED_TRACE(c.text);
    const KeysFile file(c.text);
    try {
      ApiKeys keys(file.path());
      ADD_FAILURE() << "accepted";
    } catch (const ApiKeysError& error) {
      EXPECT_THAT(error.what(), HasSubstr(file.path().string()));
      EXPECT_THAT(error.what(), HasSubstr(c.message));
      EXPECT_THAT(error.what(), Not(HasSubstr("secret")));
      EXPECT_THAT(error.what(), Not(HasSubstr(good.substr(2, 20))));
    }
  }
  EXPECT_THROW(ApiKeys("/nonexistent/keys"), ApiKeysError);
}

}  // namespace
}  // namespace tamarind::web

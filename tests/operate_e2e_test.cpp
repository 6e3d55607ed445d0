// What an operator sees of the real executable: the admin listener's probes and metrics (checked
// by promtool), the access log, and the API keys file with its re-reading on SIGHUP.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The line the executable prints once it is ready; Start waits for it before a test goes on.
constexpr std::string_view kWaiting = " [*] Waiting for messages";

// A raw request line the listener cannot parse.
unsigned StatusOfMalformedRequest(uint16_t port) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  // The Host line has no colon, so the head cannot be parsed; the reply's status is returned as
  // read.
  asio::write(socket, asio::buffer(std::string_view("GET /healthz HTTP/1.1\r\nHost\r\n\r\n")));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response.result_int();
}

std::string Sha256Hex(std::string_view key) {
  // printf %s writes the key with no newline, and the first 64 characters of sha256sum's output
  // are the hex digest.
  const Finished run =
      testing::Run({"/bin/sh", "-c", fmt::format("printf %s '{}' | sha256sum", key)});
  return run.out.substr(0, 64);
}

class TempFile {
 public:
  explicit TempFile(std::string_view text) { Write(text); }
  ~TempFile() { std::filesystem::remove(path_); }
  // Truncates and rewrites the whole file, so a test can change the keys between hang-ups.
  void Write(std::string_view text) const { std::ofstream(path_) << text; }
  std::string path() const { return path_.string(); }

 private:
  // The path depends only on the process id, so all instances in one test process share one file
  // and only one may exist at a time.
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() / fmt::format("tamarind-keys-{}", ::getpid());
};

class OperateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("BROKER_URL") == nullptr || std::getenv("DATABASE_DSN") == nullptr) {
      GTEST_SKIP() << "needs DATABASE_DSN and BROKER_URL";
    }
  }

  // Takes env by value and appends the test's database and admin address; a failed wait only
  // records a failure, so the process is returned either way.
  Process& Start(EnvChanges env) {
    env.emplace_back("DATABASE_DSN", database_.dsn());
    env.emplace_back("ADMIN_ADDR", fmt::format("127.0.0.1:{}", admin_port_));
    process_ = std::make_unique<Process>(std::vector<std::string>{TamarindPath()}, env,
                                         std::filesystem::temp_directory_path());
    EXPECT_TRUE(process_->WaitForOutput(kWaiting)) << process_->Stdout() << process_->Stderr();
    return *process_;
  }
  Process& StartWithApi(EnvChanges env = {}) {
    env.emplace_back("HTTP_ADDR", fmt::format("127.0.0.1:{}", api_port_));
    return Start(std::move(env));
  }

  HttpReply Admin(std::string_view target) {
    return SendHttp(admin_port_, {.method = "GET", .target = target}, 10s);
  }
  bool BecomesReady() {
    // True once /readyz answers 200 within Eventually's default wait.
    return Eventually([&] { return Admin("/readyz").status == 200; });
  }

  TempDatabase database_;
  // Each test takes fresh ports and a fresh database when the fixture is built.
  uint16_t api_port_ = FreePort();
  uint16_t admin_port_ = FreePort();
  std::unique_ptr<Process> process_;
};

TEST_F(OperateTest, AdminListenerAnswersProbesAndRefusesTheRest) {
  StartWithApi();
  ASSERT_TRUE(BecomesReady()) << process_->Stderr();
  const HttpReply ready = Admin("/readyz");
  // Readiness reports the database and the queue separately, as JSON.
  EXPECT_EQ(ready.body, R"({"database":"up","queue":"up"})");
  EXPECT_EQ(ready.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Admin("/healthz").status, 200);

  const HttpReply unknown = Admin("/konsumen/");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"("Not Found")");
  EXPECT_EQ(StatusOfMalformedRequest(admin_port_), 400);
  // The API's route table is as it was: the probes are not on it.
  EXPECT_EQ(SendHttp(api_port_, {.method = "GET", .target = "/healthz"}).status, 404);
}

TEST_F(OperateTest, TheWorkerAloneServesTheAdminListener) {
  // HTTP_ADDR is removed from the environment, so only the worker and the admin listener run;
  // stderr then never mentions the keys file.
  Start({{"HTTP_ADDR", std::nullopt}});
  EXPECT_TRUE(BecomesReady()) << process_->Stderr();
  EXPECT_THAT(process_->Stderr(), Not(HasSubstr("API_KEYS_FILE")));
}

TEST_F(OperateTest, ScrapeAfterTrafficPassesPromtoolAndCountsByRoutePattern) {
  StartWithApi({{"ACCESS_LOG", "stderr"}});
  ASSERT_TRUE(BecomesReady());
  // The query string carries a value that must not reach the access log, as checked below.
  EXPECT_EQ(
      SendHttp(api_port_, {.method = "GET", .target = "/konsumen/?Nik=3171000000000001"}).status,
      200);
  EXPECT_EQ(SendHttp(api_port_, {.method = "GET", .target = "/transaksi/12"}).status, 200);
  EXPECT_EQ(SendHttp(api_port_, {.method = "GET", .target = "/transaksi/13"}).status, 200);
  EXPECT_EQ(SendHttp(api_port_, {.method = "GET", .target = "/nothing/here"}).status, 404);
  EXPECT_EQ(SendHttp(api_port_, {.method = "POST", .target = "/transaksi/", .body = "{"}).status,
            400);

  const HttpReply scrape = Admin("/metrics");
  ASSERT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.Header("Content-Type"), HasSubstr("text/plain; version=0.0.4"));
  // promtool reads the scrape from a file, so the body is written to one first.
  const TempFile exposition(scrape.body);
  const Finished check =
      testing::Run({"/bin/sh", "-c", "promtool check metrics < " + exposition.path()});
  EXPECT_EQ(check.exit.status, 0) << check.out << check.err;

  // Two reads with different ids fall under the one pattern /transaksi/:id with count 2, an
  // unknown path under "unmatched", and the body "{" counts as a 400; the last two series show the
  // consumer attached and no pooled connection busy once requests end.
  for (std::string_view series :
       {R"(tamarind_http_requests_total{method="GET",route="/transaksi/:id",status="200"} 2)",
        R"(tamarind_http_requests_total{method="GET",route="unmatched",status="404"} 1)",
        R"(tamarind_http_requests_total{method="POST",route="/transaksi/",status="400"} 1)",
        R"(tamarind_http_request_duration_seconds_count{route="/konsumen/"} 1)",
        "tamarind_worker_consumer_attached 1", "tamarind_db_pool_connections_busy 0"}) {
    EXPECT_THAT(scrape.body, HasSubstr(series));
  }

  // The access log goes to stderr only, with method, path and status; stdout carries no request
  // line.
  const std::string err = process_->Stderr();
  EXPECT_THAT(err, HasSubstr(" GET /konsumen/ 200 "));
  EXPECT_THAT(err, HasSubstr(" GET /nothing/here 404 11 "));
  EXPECT_THAT(err, Not(HasSubstr("3171000000000001")));
  EXPECT_THAT(process_->Stdout(), Not(HasSubstr("GET /")));
}

// A database that takes the connection but never answers, as when its host is frozen.
TEST_F(OperateTest, ReadinessGivesUpOnAFrozenDatabase) {
  // With one pooled connection, stopping the database's server processes freezes every query the
  // executable makes.
  Start({{"DATABASE_POOL_SIZE", "1"}});
  ASSERT_TRUE(BecomesReady());
  std::vector<int> backends;
  // Lists the server processes serving this test's database, leaving out the test's own
  // connection, which must keep working.
  for (const Row& row : database_.Query(
           "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
           "pg_backend_pid()")) {
    backends.push_back(std::stoi(*row[0]));
  }
  ASSERT_FALSE(backends.empty());
  // SIGSTOP keeps their connections open but unanswered; readiness must then give up with 503
  // rather than hang, while liveness and the database_up metric go on answering.
  for (const int pid : backends) ::kill(pid, SIGSTOP);

  const HttpReply frozen = Admin("/readyz");
  EXPECT_EQ(frozen.status, 503);
  EXPECT_EQ(frozen.body, R"({"database":"down","queue":"up"})");
  EXPECT_EQ(Admin("/healthz").status, 200);
  EXPECT_THAT(Admin("/metrics").body, HasSubstr("tamarind_database_up 0"));

  // SIGCONT resumes them, and readiness must come back.
  for (const int pid : backends) ::kill(pid, SIGCONT);
  EXPECT_TRUE(BecomesReady());
}

TEST_F(OperateTest, AnAdminAddressInUseStopsStartUp) {
  boost::asio::io_context io;
  // Binds the admin port first, so the executable finds it taken and must exit with status 2.
  boost::asio::ip::tcp::acceptor taken(io,
                                       {boost::asio::ip::make_address("127.0.0.1"), admin_port_});
  const Finished run =
      testing::Run({TamarindPath()}, {{"DATABASE_DSN", database_.dsn()},
                                      {"HTTP_ADDR", std::nullopt},
                                      {"ADMIN_ADDR", fmt::format("127.0.0.1:{}", admin_port_)}});
  EXPECT_EQ(run.exit.status, 2);
  EXPECT_THAT(run.err, HasSubstr(fmt::format("Failed to start the admin listener on 127.0.0.1:{}",
                                             admin_port_)));
}

TEST_F(OperateTest, KeysOpenTheApiAndAreReReadOnHangUp) {
  // The file holds a comment line and the hex SHA-256 of a key; a bearer token is accepted when it
  // hashes to a listed line.
  const TempFile keys(fmt::format("# front end\n{}\n", Sha256Hex("first-key")));
  StartWithApi({{"API_KEYS_FILE", keys.path()}});
  const auto status_with = [&](std::string_view authorization) {
    HttpRequest request{.method = "GET", .target = "/konsumen/"};
    // An empty argument sends no Authorization header.
    if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
    return SendHttp(api_port_, request).status;
  };
  const HttpReply refused = SendHttp(api_port_, {.method = "GET", .target = "/konsumen/"});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"("Unauthorized")");
  EXPECT_EQ(status_with("Bearer first-key"), 200);
  EXPECT_EQ(status_with("Bearer second-key"), 401);

  keys.Write(Sha256Hex("second-key") + "\n");
  process_->Signal(SIGHUP);
  // The signal returns before the re-read, so the test polls until the new key works; only then
  // must the old one be refused.
  EXPECT_TRUE(Eventually([&] { return status_with("Bearer second-key") == 200; }));
  EXPECT_EQ(status_with("Bearer first-key"), 401);

  // A faulty file on a later hang-up keeps the keys in use.
  keys.Write("second-key\n");
  process_->Signal(SIGHUP);
  // A plain key where a hash belongs makes the file faulty; the message shows the re-read ran
  // before the kept key is tried again.
  EXPECT_TRUE(process_->WaitForOutput("Kept the API keys in use"));
  EXPECT_EQ(status_with("Bearer second-key"), 200);

  // Neither key in plain text may appear in any output.
  const std::string output = process_->Stdout() + process_->Stderr();
  EXPECT_THAT(output, Not(HasSubstr("first-key")));
  EXPECT_THAT(output, Not(HasSubstr("second-key")));
  EXPECT_THAT(output, Not(HasSubstr("API_KEYS_FILE is not set")));
}

TEST_F(OperateTest, AnUnusableKeysFileStopsStartUp) {
  const TempFile bad(fmt::format("{}\nsecret-key\n", Sha256Hex("k")));
  struct Case {
    std::string file;
    std::string message;
  };
  for (const Case& c : {Case{bad.path(), fmt::format("keys file {} line 2:", bad.path())},
                        Case{"/nonexistent/keys", "keys file /nonexistent/keys: cannot read it"}}) {
    SCOPED_TRACE(c.file);
    const Finished run = testing::Run({TamarindPath()}, {{"DATABASE_DSN", database_.dsn()},
                                                         {"HTTP_ADDR", std::nullopt},
                                                         {"API_KEYS_FILE", c.file}});
    EXPECT_EQ(run.exit.status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_THAT(run.err, Not(HasSubstr("secret-key")));
  }
}

}  // namespace
}  // namespace tamarind::testing

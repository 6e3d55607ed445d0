// The HTTP listener of the real executable over loopback: CORS answers, preflights, unknown
// routes, limits, malformed requests and keep-alive.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One connection to the listener on which a test writes raw requests and reads answers.
class Connection {
 public:
  // Connects at once, blocking, to the listener on loopback; each Connection owns its own
  // io_context and socket, so both close when it goes out of scope.
  explicit Connection(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void Write(std::string_view raw) { asio::write(socket_, asio::buffer(raw)); }
  // Parses one whole response. buffer_ is a member, so bytes read past the end of one response
  // stay for the next Read, which lets several answers share one keep-alive connection.
  http::response<http::string_body> Read() {
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    return response;
  }
  // True when the server closed the connection.
  bool Closed() {
    // Blocks until the server acts: end of stream or a reset counts as closed, while a received
    // byte or any other error gives false.
    beast::error_code error;
    char byte;
    socket_.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Builds the request head only, ending in the blank line; a caller appends any body. Headers go
// out in the order given and a name may repeat, as the case with two separate Transfer-Encoding
// lines needs.
std::string Request(std::string_view method, std::string_view target, const Headers& headers = {}) {
  std::string raw = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, target);
  for (const auto& [name, value] : headers) raw += fmt::format("{}: {}\r\n", name, value);
  return raw + "\r\n";
}

std::string HeaderOf(const http::response<http::string_body>& response, std::string_view name) {
  const auto found = response.find(beast::string_view(name.data(), name.size()));
  if (found == response.end()) return "<none>";
  return std::string(found->value());
}

class HttpTest : public ::testing::Test {
 protected:
  // Starts one executable for the whole suite on a fresh port and database, and blocks until it
  // prints that it waits for messages.
  static void SetUpTestSuite() {
    database_ = std::make_unique<TempDatabase>();
    port_ = FreePort();
    server_ =
        std::make_unique<Process>(std::vector<std::string>{TamarindPath()},
                                  EnvChanges{{"DATABASE_DSN", database_->dsn()},
                                             {"HTTP_ADDR", fmt::format("127.0.0.1:{}", port_)},
                                             {"CORS_ALLOWED_ORIGINS", "*, https://app.example"}},
                                  std::filesystem::temp_directory_path());
    ASSERT_TRUE(server_->WaitForOutput(" [*] Waiting for messages"))
        << server_->Stdout() << server_->Stderr();
  }
  // Stops the executable with SIGTERM and expects exit status 0, then releases it before the
  // database it was given.
  static void TearDownTestSuite() {
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait().status, 0);
    server_.reset();
    database_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_) << "the executable did not start"; }

  static inline std::unique_ptr<TempDatabase> database_;
  static inline std::unique_ptr<Process> server_;
  static inline uint16_t port_ = 0;
};

TEST_F(HttpTest, SimpleRequestsCarryTheCorsHeaders) {
  struct Case {
    Headers headers;
    std::string allow_origin;
    std::string allow_credentials;
  };
  // A listed origin is echoed with credentials "true"; an unlisted one is still echoed, with
  // "false"; a request without Origin gets the header with an empty value.
  const std::vector<Case> cases = {
      {{{"Origin", "https://app.example"}}, "https://app.example", "true"},
      {{{"Origin", "https://elsewhere.test"}}, "https://elsewhere.test", "false"},
      {{}, "", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allow_origin);
    Connection connection(port_);
    connection.Write(Request("GET", "/konsumen/", c.headers));
    const auto response = connection.Read();
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response.body(), "null");
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Origin"), c.allow_origin);
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Credentials"), c.allow_credentials);
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Headers"),
              "Origin,Authorization,Access-Control-Allow-Origin");
    EXPECT_EQ(HeaderOf(response, "Access-Control-Expose-Headers"),
              "Content-Length,Access-Control-Allow-Origin");
    EXPECT_EQ(HeaderOf(response, "Access-Control-Max-Age"), "<none>");
  }
}

TEST_F(HttpTest, PreflightsAreAnsweredBeforeAnyRoute) {
  struct Case {
    std::string target;
    Headers headers;
    std::string allow_methods;
    std::string allow_headers;
  };
  // The requested method is matched case for case: PUT gets the list, while PATCH and lower-case
  // put get no Allow-Methods. Requested headers are filtered, so "Content-Type, authorization"
  // comes back as "authorization" alone, and an unknown route still answers 200.
  const std::vector<Case> cases = {
      {"/konsumen/5",
       {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "PUT"}},
       "GET,POST,PUT,DELETE,OPTIONS",
       "<none>"},
      {"/konsumen/5",
       {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "PATCH"}},
       "<none>",
       "<none>"},
      {"/konsumen/5",
       {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "put"}},
       "<none>",
       "<none>"},
      {"/nowhere/at/all",
       {{"Origin", "https://app.example"},
        {"Access-Control-Request-Method", "GET"},
        {"Access-Control-Request-Headers", "Content-Type, authorization"}},
       "GET,POST,PUT,DELETE,OPTIONS",
       "authorization"},
  };
  for (const auto& c : cases) {
    // Each case needs at least two headers, since the trace names the second one, the requested
    // method.
    SCOPED_TRACE(fmt::format("{} {}", c.target, c.headers[1].second));
    Connection connection(port_);
    connection.Write(Request("OPTIONS", c.target, c.headers));
    const auto response = connection.Read();
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response.body(), "");
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Origin"), "https://app.example");
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Methods"), c.allow_methods);
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Headers"), c.allow_headers);
  }
}

TEST_F(HttpTest, UnknownRoutesAndOversizedBodiesAreRefused) {
  const HttpReply missing = SendHttp(port_, {.method = "DELETE", .target = "/konsumen/5"});
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "\"Not Found\"");

  Connection connection(port_);
  // Only the head is sent: the 413 comes from the declared length alone, before any body arrives.
  connection.Write(Request("POST", "/transaksi/", {{"Content-Length", "17000000"}}));
  EXPECT_EQ(connection.Read().result_int(), 413);
}

TEST_F(HttpTest, MalformedRequestIsAnswered400AndClosed) {
  Connection connection(port_);
  // The server cannot parse this request, so it answers 400 and then drops the connection.
  connection.Write("NOT AN HTTP REQUEST\r\n\r\n");
  EXPECT_EQ(connection.Read().result_int(), 400);
  EXPECT_TRUE(connection.Closed());
}

TEST_F(HttpTest, BodiesInCodingsOtherThanChunkedAreRefusedAndClosed) {
  const std::string json = R"({"Id_Transaksi":1,"Bulan":2,"Cicilan":3})";
  // Wraps the JSON in one chunk plus the closing zero chunk; the size is in hex, so the 40-byte
  // body gives "28\r\n", the body, then "\r\n0\r\n\r\n".
  const std::string chunked = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", json.size(), json);
  struct Case {
    Headers headers;
    std::string body;
    unsigned status;
  };
  // A coding besides chunked answers 501, whether alone, listed before chunked or sent on its own
  // header line; chunked twice answers 400. Every refusal also closes the connection.
  const std::vector<Case> cases = {
      {{{"Transfer-Encoding", "gzip"}}, json, 501},
      {{{"Transfer-Encoding", "gzip, chunked"}}, chunked, 501},
      {{{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, chunked, 501},
      {{{"Transfer-Encoding", "chunked, chunked"}}, chunked, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.front().second);
    Connection connection(port_);
    connection.Write(Request("POST", "/transaksidetails/", c.headers) + c.body);
    EXPECT_EQ(connection.Read().result_int(), c.status);
    EXPECT_TRUE(connection.Closed());
  }
  // None of the refused bodies reached the table.
  EXPECT_EQ(database_->Scalar("SELECT count(*) FROM transaksi_details"), "0");

  Connection connection(port_);
  connection.Write(Request("POST", "/transaksidetails/", {{"Transfer-Encoding", "chunked"}}) +
                   chunked);
  EXPECT_EQ(connection.Read().result_int(), 200);
  // The accepted chunked body was decoded and stored: Bulan 2 and Cicilan 3 read back as "2/3".
  EXPECT_EQ(database_->Scalar("SELECT bulan || '/' || cicilan FROM transaksi_details"), "2/3");
}

TEST_F(HttpTest, OneConnectionServesSeveralRequests) {
  Connection connection(port_);
  // All three requests share one socket; each Write follows a Read that consumed the previous
  // answer whole.
  for (const std::string target : {"/konsumen/", "/transaksi/", "/transaksidetails/"}) {
    SCOPED_TRACE(target);
    connection.Write(Request("GET", target));
    const auto response = connection.Read();
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response.body(), "null");
  }
}

// The processor time a process has used so far (user and system), from /proc/<pid>/stat.
std::chrono::milliseconds CpuTime(int pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')': state is field 3, utime 14.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // Discards fields 3 to 13, eleven in all, so the next two reads are utime and stime, counted in
  // clock ticks.
  for (int i = 3; i < 14; ++i) fields >> field;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  // Ticks to milliseconds: at 100 ticks a second, 150 user plus 50 system ticks give 200 * 1000 /
  // 100 = 2000 ms.
  return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// True once the peer has closed the connection; false while it stays open.
bool ClosedByPeer(tcp::socket& socket) {
  char byte;
  beast::error_code error;
  // Leaves the socket non-blocking so the check never waits: would_block means open and idle, any
  // other error such as end of stream or reset means closed, and a received byte counts as open.
  socket.non_blocking(true);
  socket.read_some(asio::buffer(&byte, 1), error);
  return error && error != asio::error::would_block;
}

TEST(OpenFileLimitTest, IdleClientsBeyondTheLimitNeitherSpinTheListenerNorStopItForGood) {
  TempDatabase database;
  const uint16_t port = FreePort();
  // prlimit caps the process at 256 open files, well below the 400 idle clients opened next; the
  // 2000 ms read timeout lets the accepted ones be closed within the wait.
  Process server({"/usr/bin/prlimit", "--nofile=256:256", TamarindPath()},
                 {{"DATABASE_DSN", database.dsn()},
                  {"HTTP_ADDR", fmt::format("127.0.0.1:{}", port)},
                  {"HTTP_THREADS", "4"},
                  {"DATABASE_POOL_SIZE", "6"},
                  {"HTTP_READ_TIMEOUT_MS", "2000"}},
                 std::filesystem::temp_directory_path());
  ASSERT_TRUE(server.WaitForOutput(" [*] Waiting for messages")) << server.Stderr();
  // Start-up must report that it cut its connection cap to fit the file limit.
  EXPECT_NE(server.Stderr().find("HTTP_MAX_CONNECTIONS lowered from 10000 to 182: the process "
                                 "may open 256 files"),
            std::string::npos)
      << server.Stderr();

  asio::io_context io;
  std::vector<tcp::socket> clients;
  const tcp::endpoint listener(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < 400; ++i) clients.emplace_back(io).connect(listener);
  const auto cpu_before = CpuTime(server.pid());
  const auto wall_before = std::chrono::steady_clock::now();
  // Those beyond the limit are closed at once, the others when their read time is up.
  ASSERT_TRUE(Eventually(
      [&] {
        return std::all_of(clients.begin(), clients.end(), [](auto& c) { return ClosedByPeer(c); });
      },
      60s));
  // Processor and wall time cover the same span, so with a 2000 ms wait the server may use just
  // under 500 ms of processor time.
  const auto cpu = CpuTime(server.pid()) - cpu_before;
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - wall_before);
  // Generous: idle connections cost next to nothing, while an accept retried without pause
  // keeps a core busy.
  EXPECT_LT(cpu, wall / 4) << "over " << wall.count() << " ms";
  clients.clear();

  // After all clients are gone the listener still serves a normal request, so reaching the limit
  // did not stop it.
  const HttpReply reply = SendHttp(port, {.method = "GET", .target = "/konsumen/"});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "null");
}

}  // namespace
}  // namespace tamarind::testing

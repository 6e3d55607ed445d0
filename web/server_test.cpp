// The listener over real loopback connections, with a test controller.
#include "web/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tamarind::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Standard error goes to a pipe while the object lives, so that a test can wait for a log line
// without opening a file.
class StderrPipe {
 public:
  // Keeps a duplicate of the real standard error so the destructor can put it back; the pipe is
  // non-blocking, so draining it in WaitFor ends when it is empty instead of hanging.
  StderrPipe() : saved_(::dup(STDERR_FILENO)) {
    ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  // Standard error is restored before the pipe's write end is closed, so later output goes to the
  // real stream and not to a closed descriptor.
  ~StderrPipe() {
    ::dup2(saved_, STDERR_FILENO);
    for (const int fd : {saved_, fds_[0], fds_[1]}) ::close(fd);
  }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // Polls until `text` has been written or the time is up.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      char chunk[4096];
      // With O_NONBLOCK, read returns -1 once the pipe is empty, which ends this loop.
      for (ssize_t n; (n = ::read(fds_[0], chunk, sizeof chunk)) > 0;) written_.append(chunk, n);
      if (written_.find(text) != std::string::npos) return true;
      // The deadline is checked only after a drain and a search, so text already written when time
      // runs out still counts.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Sleeps at most 20 ms waiting for more output before the next drain.
      pollfd readable{.fd = fds_[0], .events = POLLIN, .revents = 0};
      ::poll(&readable, 1, 20);
    }
  }
  // The whole captured output, for printing when an assertion fails.
  const std::string& written() const { return written_; }

 private:
  int saved_;
  int fds_[2] = {-1, -1};
  std::string written_;
};

// Lets a test hold a request inside its handler.
struct Gate {
  // Set by Block once the handler runs; release is the test's word to let it return. A promise is
  // set once only, so each Gate serves a single /block request.
  std::promise<void> entered;
  std::promise<void> release;
};
// Block dereferences this, so /block is requested only while it points at a live Gate.
Gate* gate = nullptr;

// Requests waiting in their handlers on signals the test fires.
struct Parking {
  // Handlers add to waiting on a server thread while the test reads and notifies from its own
  // thread.
  std::mutex mutex;
  std::vector<engine::Signal*> waiting;

  std::size_t Count() {
    const std::lock_guard lock(mutex);
    return waiting.size();
  }
  // Each Signal is a local of a Park call; it stays valid until that handler is notified or
  // reaches its deadline.
  void ReleaseAll() {
    const std::lock_guard lock(mutex);
    for (engine::Signal* signal : waiting) signal->Notify();
  }
};
Parking* parking = nullptr;

// The /big reply body is this many 'x' characters, plus the two quotes of the JSON string.
constexpr std::size_t kBigBytes = 4 * 1024 * 1024;

// Holds no data, so Dispatch's copy of the prototype carries nothing; test state goes through the
// globals above.
struct TestController : Controller {
  static constexpr std::string_view kName = "TestController";
  // The body comes back as a JSON string: "one" is answered with "\"one\"".
  void Echo() {
    SetJson(std::string(Body()));
    ServeJSON();
  }
  // Waits on a std::future, which blocks the whole loop thread and not just this request's fiber.
  void Block() {
    gate->entered.set_value();
    gate->release.get_future().wait();
    SetJson("released");
    ServeJSON();
  }
  // Registers before waiting so the test can count parked requests; waiting through engine::Signal
  // suspends only this fiber. Without a Notify it answers "deadline" after 60 s.
  void Park() {
    engine::Signal signal;
    {
      const std::lock_guard lock(parking->mutex);
      parking->waiting.push_back(&signal);
    }
    const bool woken = signal.WaitUntil(std::chrono::steady_clock::now() + 60s);
    SetJson(woken ? "woken" : "deadline");
    ServeJSON();
  }
  void Big() {
    SetJson(std::string(kBigBytes, 'x'));
    ServeJSON();
  }
  // The names the mapping texts in ServerTest's constructor look up.
  static constexpr std::array kHandlers{
      Handler<TestController>{"Echo", &TestController::Echo},
      Handler<TestController>{"Block", &TestController::Block},
      Handler<TestController>{"Park", &TestController::Park},
      Handler<TestController>{"Big", &TestController::Big},
  };
};

class ServerTest : public testing::Test {
 protected:
  // Routes are added before the server starts. "get,post:Echo" binds both methods to Echo.
  ServerTest() {
    app_.router().Add("/echo", TestController{}, "get,post:Echo");
    app_.router().Add("/block", TestController{}, "get:Block");
    app_.router().Add("/park", TestController{}, "get:Park");
    app_.router().Add("/big", TestController{}, "get:Big");
  }

  // Reads options_ as they are now, so a test changes options_ before calling this.
  void StartServer() {
    server_ = std::make_unique<Server>(app_, options_);
    server_->Start();
  }

  // A blocking client socket; ioc_ is never run, because only synchronous calls are used.
  // endpoint() gives the real port chosen for port 0.
  tcp::socket Connect() {
    tcp::socket socket(ioc_);
    socket.connect(server_->endpoint());
    return socket;
  }

  // prepare_payload sets Content-Length from the body. The buffer is passed in because a read may
  // take bytes past one response, and the next read on that connection needs them.
  static http::response<http::string_body> Exchange(tcp::socket& socket, beast::flat_buffer& buffer,
                                                    http::request<http::string_body> request) {
    request.prepare_payload();
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
  }

  // Sends raw bytes and reads the one response that follows.
  http::response<http::string_body> RawExchange(tcp::socket& socket, std::string_view bytes) {
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
  }

  // Writes a GET without reading, so many requests can be outstanding on separate connections at
  // once.
  static void Send(tcp::socket& socket, std::string_view target) {
    http::request<http::empty_body> request{http::verb::get, {target.data(), target.size()}, 11};
    http::write(socket, request);
  }

  // True when the server closed the connection (end of stream or reset).
  static bool ClosedByServer(tcp::socket& socket) {
    char byte;
    boost::system::error_code error;
    socket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

  // Declared before server_, so it is destroyed after it, keeping the rule that the App outlives
  // the server.
  App app_{Config{}};
  // Port 0 takes any free port; the 1024-byte limits are exceeded by the 2048-byte cases below.
  ServerOptions options_{
      .address = "127.0.0.1:0", .threads = 2, .max_body_bytes = 1024, .max_header_bytes = 1024};
  std::unique_ptr<Server> server_;
  asio::io_context ioc_;
};

TEST_F(ServerTest, KeepsTheConnectionForSeveralRequests) {
  StartServer();
  tcp::socket socket = Connect();
  beast::flat_buffer buffer;
  for (std::string body : {"one", "two", "three"}) {
    SCOPED_TRACE(body);
    http::request<http::string_body> request{http::verb::post, "/echo", 11};
    request.body() = body;
    const auto response = Exchange(socket, buffer, request);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response.body(), "\"" + body + "\"");
    EXPECT_TRUE(response.keep_alive());
    EXPECT_EQ(response[http::field::content_type], "application/json; charset=utf-8");
  }
  const auto missing = Exchange(socket, buffer, {http::verb::get, "/nowhere", 11});
  EXPECT_EQ(missing.result_int(), 404u);
  EXPECT_EQ(missing.body(), R"("Not Found")");
}

// Every case uses a fresh connection, since after an error response the server closes the
// connection.
TEST_F(ServerTest, RefusesOversizedAndMalformedRequests) {
  StartServer();
  struct Case {
    std::string_view name;
    std::string bytes;
    unsigned status;
  };
  const Case cases[] = {
      {"body too large", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2048\r\n\r\n", 413},
      {"header too large",
       "GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2048, 'a') + "\r\n\r\n", 431},
      {"not HTTP", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET /echo HTTP/9\r\n\r\n", 400},
      {"bad content length", "POST /echo HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = Connect();
    const auto response = RawExchange(socket, c.bytes);
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_TRUE(ClosedByServer(socket));
  }
  // The server is still serving.
  tcp::socket socket = Connect();
  beast::flat_buffer buffer;
  EXPECT_EQ(Exchange(socket, buffer, {http::verb::get, "/echo", 11}).result_int(), 200u);
}

// Only the head is sent at first; if the server did not answer 100 before the body, the read of
// the interim response would block.
TEST_F(ServerTest, AnswersExpectContinueBeforeTheBody) {
  StartServer();
  tcp::socket socket = Connect();
  const std::string_view head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
  asio::write(socket, asio::buffer(head.data(), head.size()));
  beast::flat_buffer buffer;
  http::response<http::empty_body> interim;
  http::read(socket, buffer, interim);
  EXPECT_EQ(interim.result_int(), 100u);
  asio::write(socket, asio::buffer("body", 4));
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response.body(), R"("body")");
}

TEST_F(ServerTest, DropsClientsThatSendNothing) {
  // The read timeout also covers waiting for the first request, so a client that only connects is
  // dropped after 200 ms.
  options_.read_timeout = 200ms;
  StartServer();
  tcp::socket socket = Connect();
  EXPECT_TRUE(ClosedByServer(socket));
}

TEST_F(ServerTest, StopLetsTheRequestInFlightFinish) {
  Gate held;
  gate = &held;
  StartServer();
  // A finished exchange makes this an accepted, idle keep-alive connection.
  tcp::socket idle = Connect();
  beast::flat_buffer idle_buffer;
  ASSERT_EQ(Exchange(idle, idle_buffer, {http::verb::get, "/echo", 11}).result_int(), 200u);

  auto in_flight = std::async(std::launch::async, [&] {
    tcp::socket socket = Connect();
    beast::flat_buffer buffer;
    return Exchange(socket, buffer, {http::verb::get, "/block", 11});
  });
  // Stop is called only once the handler is certainly running; the 10 s bound makes a hang fail
  // instead.
  ASSERT_EQ(held.entered.get_future().wait_for(10s), std::future_status::ready);

  // Stop runs on another thread because it waits for the held handler, which waits on this
  // thread's release.
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(); });
  // The idle connection is closed while the other request is still held.
  EXPECT_TRUE(ClosedByServer(idle));
  held.release.set_value();

  ASSERT_EQ(in_flight.wait_for(10s), std::future_status::ready);
  const auto response = in_flight.get();
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response.body(), R"("released")");
  // A response finished during Stop closes its connection.
  EXPECT_FALSE(response.keep_alive());
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);

  tcp::socket late(ioc_);
  boost::system::error_code error;
  // The listener is closed once Stop returns, so connecting fails.
  late.connect(server_->endpoint(), error);
  EXPECT_TRUE(error);
  gate = nullptr;
}

TEST_F(ServerTest, OutOfDescriptorsItPausesAcceptingAndCarriesOnOnceSomeAreFree) {
  // One loop, so a single acceptor pauses and logs.
  options_.threads = 1;
  StartServer();
  StderrPipe log;
  // The client's own reactor opens its descriptors before the limit is lowered.
  tcp::socket first = Connect();
  beast::flat_buffer buffer;
  ASSERT_EQ(Exchange(first, buffer, {http::verb::get, "/echo", 11}).result_int(), 200u);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // open takes the lowest free number, so probe is the first free descriptor; the new soft limit
  // allows 16 descriptor numbers from it upwards, e.g. probe 9 gives a limit of 25.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // Every descriptor taken but one, which the next client's socket takes: the server has
  // none left to accept it with.
  std::vector<int> taken;
  // Opens until open fails at the limit, then frees one for the next client's socket.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ::close(taken.back());
  taken.pop_back();
  tcp::socket waiting = Connect();
  const bool paused = log.WaitFor("no file descriptor for a new connection", 10s);
  // Descriptors and the limit are restored before the assertion, because a failed ASSERT leaves
  // the test at once.
  for (const int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(paused) << log.written();

  beast::flat_buffer waiting_buffer;
  // The kernel completed this connection; it is served once the server can accept again.
  EXPECT_EQ(Exchange(waiting, waiting_buffer, {http::verb::get, "/echo", 11}).result_int(), 200u);
  EXPECT_TRUE(log.WaitFor("accepting again", 10s)) << log.written();
  const std::string& lines = log.written();
  const std::string_view pause = "no file descriptor for a new connection";
  // First and last position agree only when the pause line was logged once while the server
  // waited.
  EXPECT_EQ(lines.find(pause), lines.rfind(pause)) << lines;
}

// Kibibytes of a line of /proc/self/status: "VmRSS" now, "VmHWM" the peak since ResetPeakMemory.
std::size_t MemoryKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1));
    }
  }
  return 0;
}
// Writing "5" to clear_refs resets the peak resident size, VmHWM, to the current one.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// AddressSanitizer keeps freed memory in quarantine and has an allocator of its own: the
// process's memory then says nothing about the listener's.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMemoryIsOurs = false;
#else
constexpr bool kMemoryIsOurs = true;
#endif

TEST_F(ServerTest, WaitingHandlersDoNotHoldTheThread) {
  // With one thread, a handler that held the thread would let only one request park, and the count
  // would never reach 64.
  constexpr std::size_t kRequests = 64;
  Parking parked;
  parking = &parked;
  options_.threads = 1;
  StartServer();
  std::vector<tcp::socket> clients;
  for (std::size_t i = 0; i < kRequests; ++i) {
    clients.push_back(Connect());
    Send(clients.back(), "/park");
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Yields until every request is parked, or 30 s pass.
  while (parked.Count() < kRequests && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(parked.Count(), kRequests);
  parked.ReleaseAll();
  for (auto& client : clients) {
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(client, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response.body(), R"("woken")");
  }
  parking = nullptr;
}

TEST_F(ServerTest, ClientsThatNeverReadDoNotHoldUnboundedMemory) {
  constexpr std::size_t kStalled = 200;
  constexpr std::size_t kMiB = 1024;
  // 32 MiB of pending responses, far below the 192 MiB peak allowed below.
  options_.max_pending_response_bytes = 32 * 1024 * 1024;
  StartServer();
  const std::size_t before = MemoryKiB("VmRSS");
  ResetPeakMemory();

  std::vector<tcp::socket> stalled;
  for (std::size_t i = 0; i < kStalled; ++i) {
    tcp::socket socket(ioc_);
    // Opened first so the receive buffer is set before connecting, while it can still shape the
    // window.
    socket.open(tcp::v4());
    // A small window, so the kernel cannot take the answers off the server's hands.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(server_->endpoint());
    Send(socket, "/big");
    stalled.push_back(std::move(socket));
  }

  // Served meanwhile, once the stalled ones have given way.
  tcp::socket other = Connect();
  beast::flat_buffer buffer;
  EXPECT_EQ(Exchange(other, buffer, {http::verb::get, "/echo", 11}).result_int(), 200u);

  // Without a bound the answers alone would take 200 * 4 MiB.
  if (kMemoryIsOurs) {
    // 200 replies of 4 MiB would be about 800 MiB; the peak has to stay under 192 MiB above the
    // starting size.
    EXPECT_LT(MemoryKiB("VmHWM"), before + 192 * kMiB);
  }

  stalled.clear();
  if (!kMemoryIsOurs) return;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Once the stalled clients close, the memory held for them has to come back to within 64 MiB of
  // the start.
  while (MemoryKiB("VmRSS") > before + 64 * kMiB && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_LE(MemoryKiB("VmRSS"), before + 64 * kMiB);
}

}  // namespace
}  // namespace tamarind::web

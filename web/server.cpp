#include "web/server.h"

#include <fmt/format.h>
#include <malloc.h>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "stdlog/failure_streak.h"
#include "stdlog/stdlog.h"
#include "web/detail/response_budget.h"
#include "web/detail/transfer_coding.h"

namespace tamarind::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

class Connection;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

constexpr std::chrono::milliseconds kAcceptPause{100};

bool IsDescriptorShortage(const error_code& error) {
  return error == asio::error::no_descriptors ||
         error == boost::system::errc::too_many_files_open_in_system;
}

bool IsHttpError(const error_code& error) {
  return &error.category() == &http::make_error_code(http::error::bad_target).category();
}

tcp::endpoint ParseAddress(asio::io_context& ioc, std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    throw std::invalid_argument(fmt::format("address {} has no port", address));
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, parsed] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parsed != std::errc() || end != port_text.data() + port_text.size()) {
    throw std::invalid_argument(fmt::format("address {} has no valid port", address));
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return tcp::endpoint(tcp::v4(), port);
  error_code error;
  const auto ip = asio::ip::make_address(std::string(host), error);
  if (!error) return tcp::endpoint(ip, port);
  tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(std::string(host), std::string(port_text));
  return results.begin()->endpoint();
}

struct Refusal {
  http::status status;
  std::string_view text;
};

// Beast reads a body only in the chunked coding; under any other its length is unknown, and
// taking it as empty would hand a handler a request the client never sent.
std::optional<Refusal> RefuseTransferCodings(const http::request_header<>& header) {
  const auto [first, last] = header.equal_range(http::field::transfer_encoding);
  if (first == last) return std::nullopt;
  std::string codings;
  for (auto field = first; field != last; ++field) {
    codings.append(View(field->value())).push_back(',');
  }
  switch (detail::ClassifyTransferCodings(codings)) {
    case detail::TransferCodings::kReadable:
      return std::nullopt;
    case detail::TransferCodings::kUnknown:
      return Refusal{http::status::not_implemented, "Not Implemented"};
    case detail::TransferCodings::kMalformed:
      break;
  }
  return Refusal{http::status::bad_request, "Bad Request"};
}

}  // namespace

struct Server::State {
  State(const App& application, ServerOptions server_options)
      : app(application),
        options(std::move(server_options)),
        budget(options.max_pending_response_bytes) {
    const std::size_t count =
        options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < count; ++i) {
      // Each loop is run by one thread: fibers stay on it and need no locks among themselves.
      loops.push_back(std::make_unique<asio::io_context>(1));
    }
    acceptor.emplace(*loops.front());
    accept_pause.emplace(*loops.front());
  }

  void Accept();
  void PauseAccepting();
  std::size_t ConnectionCount() {
    const std::lock_guard lock(mutex);
    return connections.size();
  }
  std::vector<std::shared_ptr<Connection>> OpenConnections();
  // Waits until every connection has ended; false when `deadline` came first.
  bool AwaitAllClosed(std::chrono::steady_clock::time_point deadline);

  const App& app;
  const ServerOptions options;
  detail::ResponseBudget budget;
  // Declared before the loops: connections still queued in them are destroyed with them and
  // unregister themselves here.
  std::mutex mutex;
  std::condition_variable all_closed;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
  std::atomic<bool> stopping{false};

  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t next_loop = 0;  // only the accepting handler touches it
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;  // on the acceptor's loop
  stdlog::FailureStreak descriptor_shortage;
  tcp::endpoint endpoint;
  std::vector<std::thread> threads;
  bool started = false;
};

namespace {

// One client connection, on one event loop. Reading and writing are asynchronous on the
// loop; each complete request is handled on a fiber of its own, so a handler that waits
// (for the database, the broker) suspends only its fiber and the loop goes on serving.
// Everything here runs on the loop's one thread, one step at a time.
class Connection : public std::enable_shared_from_this<Connection>,
                   public detail::ResponseBudget::Holder {
 public:
  Connection(Server::State& state, asio::io_context& loop, tcp::socket socket)
      : state_(state), loop_(loop), stream_(std::move(socket)) {}

  ~Connection() {
    const std::lock_guard lock(state_.mutex);
    state_.connections.erase(this);
    if (state_.connections.empty()) state_.all_closed.notify_all();
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Run() {
    {
      const std::lock_guard lock(state_.mutex);
      state_.connections.emplace(this, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

  // From Stop: an idle connection is closed now; a busy one closes after its response.
  void Shutdown() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->reading_) self->stream_.cancel();
    });
  }

  // From Stop once its patience is spent, and from the response budget: whatever is under way
  // fails and the connection ends.
  void Cut() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

  void Evict() override { Cut(); }

 private:
  void Read() {
    if (state_.stopping) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_.options.max_header_bytes));
    parser_->body_limit(state_.options.max_body_bytes);
    stream_.expires_after(state_.options.read_timeout);
    reading_ = true;
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Connection::OnHeader, shared_from_this()));
  }

  // Clients such as curl hold a larger body back until they see "100 Continue".
  void OnHeader(error_code error, std::size_t) {
    if (error) return OnRead(error, 0);
    if (const auto refusal = RefuseTransferCodings(parser_->get())) {
      reading_ = false;
      return SendError(refusal->status, refusal->text);
    }
    const auto expect = parser_->get()[http::field::expect];
    if (!beast::iequals(expect, "100-continue")) return ReadBody();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code write_error, std::size_t) {
                        if (write_error) return self->Close();
                        self->ReadBody();
                      });
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Connection::OnRead, shared_from_this()));
  }

  void OnRead(error_code error, std::size_t) {
    reading_ = false;
    if (error == http::error::body_limit) {
      return SendError(http::status::payload_too_large, "Request Entity Too Large");
    }
    if (error == http::error::header_limit) {
      return SendError(http::status::request_header_fields_too_large,
                       "Request Header Fields Too Large");
    }
    if (error == http::error::end_of_stream || (error && !IsHttpError(error))) return Close();
    if (error) return SendError(http::status::bad_request, "Bad Request");
    engine::Spawn(loop_, [self = shared_from_this()] { self->Handle(); });
  }

  // On the request's fiber.
  void Handle() {
    const auto deadline = std::chrono::steady_clock::now() + state_.options.write_timeout;
    if (!state_.budget.Admit(deadline)) return Close();
    const auto& message = parser_->get();
    request_.method = View(message.method_string());
    request_.target = View(message.target());
    request_.headers.clear();
    for (const auto& field : message) {
      request_.headers.emplace_back(View(field.name_string()), View(field.value()));
    }
    request_.body = message.body();
    try {
      state_.app.Dispatch(request_, reply_);
    } catch (const std::exception&) {
      // A handler that throws answers 500 here, and only here.
      reply_.Clear();
      reply_.status = 500;
      reply_.SetHeader("Content-Type", "text/plain; charset=utf-8");
      reply_.body = "Internal Server Error\n";
    }

    response_.clear();
    response_.version(message.version());
    response_.result(reply_.status);
    for (const auto& [name, value] : reply_.headers) {
      if (name != "Content-Length") response_.set(name, value);
    }
    response_.body().swap(reply_.body);
    if (message.method() == http::verb::head) {
      response_.content_length(response_.body().size());
      response_.body().clear();
    } else {
      response_.prepare_payload();
    }
    response_.keep_alive(message.keep_alive() && !state_.stopping);
    reserved_ = response_.body().size();
    state_.budget.Charge(*this, reserved_);
    Write();
  }

  // Error answers are a line each: written outside the response budget.
  void SendError(http::status status, std::string_view text) {
    response_.clear();
    response_.version(11);
    response_.result(status);
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    response_.body().assign(text);
    response_.prepare_payload();
    response_.keep_alive(false);
    Write();
  }

  void Write() {
    stream_.expires_after(state_.options.write_timeout);
    serializer_.emplace(response_);
    WriteSome();
  }

  // Piece by piece, so that the response budget sees which clients take their bytes.
  void WriteSome() {
    http::async_write_some(stream_, *serializer_,
                           [self = shared_from_this()](error_code error, std::size_t bytes) {
                             if (!error && bytes > 0 && self->reserved_ > 0)
                               self->state_.budget.Progress(*self);
                             if (error || self->serializer_->is_done()) return self->OnWrite(error);
                             self->WriteSome();
                           });
  }

  void OnWrite(error_code error) {
    const bool keep_alive = response_.keep_alive();
    if (reserved_ > 0) {
      state_.budget.Release(*this);
      reserved_ = 0;
    }
    // A large answer's memory goes now, not when the client next asks or leaves.
    std::string().swap(response_.body());
    std::string().swap(reply_.body);
    serializer_.reset();
    request_ = {};  // its views end with the parser
    parser_.reset();
    if (error || !keep_alive) return Close();
    Read();
  }

  void Close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  Server::State& state_;
  asio::io_context& loop_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;  // kept across requests, pipelined bytes included
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  Request request_;
  Response reply_;
  std::size_t reserved_ = 0;  // bytes of the response budget held by the write under way
  bool reading_ = false;
};

// Freed large response buffers go back to the system at once instead of staying in malloc's
// free lists: after a burst of large answers to slow clients, the memory is given back. Below
// the threshold buffers are reused: mapping each answer's memory afresh costs a page fault
// per page, which at 128 KiB cut GET /transaksi/ (some 700 KiB of JSON) by a third.
void ReturnLargeBuffersToTheSystem() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kLargeBytes = 2 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLargeBytes);
    mallopt(M_TRIM_THRESHOLD, 2 * kLargeBytes);
  });
}

}  // namespace

void Server::State::Accept() {
  asio::io_context& loop = *loops[next_loop];
  next_loop = (next_loop + 1) % loops.size();
  acceptor->async_accept(loop, [this, &loop](error_code error, tcp::socket socket) {
    if (!acceptor->is_open() || stopping) return;
    if (IsDescriptorShortage(error)) return PauseAccepting();
    if (const auto refused = descriptor_shortage.End()) {
      stdlog::Print("HTTP listener: accepting again after {} tries found no file descriptor",
                    *refused);
    }
    if (!error) {
      if (ConnectionCount() >= options.max_connections) {
        socket.close(error);
      } else {
        socket.set_option(tcp::no_delay(true), error);
        std::make_shared<Connection>(*this, loop, std::move(socket))->Run();
      }
    }
    Accept();
  });
}

// Out of descriptors, accepting fails at once for as long as a connection waits in the
// backlog: trying again straight away would keep a core busy achieving nothing.
void Server::State::PauseAccepting() {
  if (descriptor_shortage.Fail()) {
    stdlog::Print("HTTP listener: no file descriptor for a new connection, retrying every {} ms",
                  kAcceptPause.count());
  }
  accept_pause->expires_after(kAcceptPause);
  accept_pause->async_wait([this](error_code error) {
    if (error || !acceptor->is_open() || stopping) return;
    Accept();
  });
}

std::vector<std::shared_ptr<Connection>> Server::State::OpenConnections() {
  // Dropping the last reference to a connection runs its destructor, which takes the lock:
  // callers act on these outside it.
  std::vector<std::shared_ptr<Connection>> open;
  const std::lock_guard lock(mutex);
  for (const auto& [connection, weak] : connections) {
    if (auto alive = weak.lock()) open.push_back(std::move(alive));
  }
  return open;
}

bool Server::State::AwaitAllClosed(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex);
  return all_closed.wait_until(lock, deadline, [this] { return connections.empty(); });
}

Server::Server(const App& app, ServerOptions options)
    : state_(std::make_unique<State>(app, std::move(options))) {}

Server::~Server() { Stop(); }

void Server::Start() {
  State& s = *state_;
  if (s.started) return;
  ReturnLargeBuffersToTheSystem();
  s.endpoint = ParseAddress(*s.loops.front(), s.options.address);
  s.acceptor->open(s.endpoint.protocol());
  s.acceptor->set_option(asio::socket_base::reuse_address(true));
  s.acceptor->bind(s.endpoint);
  s.acceptor->listen(asio::socket_base::max_listen_connections);
  s.endpoint = s.acceptor->local_endpoint();
  s.started = true;
  s.Accept();
  for (auto& loop : s.loops) {
    s.work.emplace_back(loop->get_executor());
    s.threads.emplace_back([&loop = *loop] { loop.run(); });
  }
}

void Server::Stop() {
  State& s = *state_;
  if (!s.started || s.stopping.exchange(true)) return;
  asio::post(s.acceptor->get_executor(), [&s] {
    error_code ignored;
    s.acceptor->close(ignored);
    s.accept_pause->cancel();
  });
  for (const auto& connection : s.OpenConnections()) connection->Shutdown();
  if (!s.AwaitAllClosed(std::chrono::steady_clock::now() + s.options.stop_timeout)) {
    for (const auto& connection : s.OpenConnections()) connection->Cut();
    // A request's fiber ends at its own deadlines; its loop must run until then, or the fiber
    // would be left suspended with everything on its stack.
    s.AwaitAllClosed(std::chrono::steady_clock::time_point::max());
  }
  s.work.clear();
  for (auto& loop : s.loops) loop->stop();
  for (auto& thread : s.threads) thread.join();
  s.threads.clear();
}

tcp::endpoint Server::endpoint() const { return state_->endpoint; }

}  // namespace tamarind::web

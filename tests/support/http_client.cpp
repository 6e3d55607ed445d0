/*
 * A blocking HTTP/1.1 client for loopback tests, built on Boost.Beast. SendHttp builds the
 * request, runs connect, write and read as one chain of asynchronous steps on a private io_context
 * under a single expiry, and copies the response into an HttpReply. Header looks up names in that
 * copy. FreePort asks the OS for an unused port.
 */
#include "tests/support/http_client.h"

#include <strings.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tamarind::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The length check comes first; otherwise strncasecmp over name.size() bytes would also match
    // a longer key that begins with the name.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

HttpReply SendHttp(uint16_t port, const HttpRequest& request, std::chrono::milliseconds timeout) {
  const beast::string_view method(request.method.data(), request.method.size());
  http::request<http::string_body> message(http::string_to_verb(method),
                                           std::string(request.target), 11);
  // string_to_verb yields unknown for a method Beast does not know, so the text is set as well and
  // goes out exactly as given.
  message.method_string(method);
  message.set(http::field::host, "127.0.0.1");
  // Caller headers are set after Host, so a caller's Host replaces the loopback default.
  for (const auto& [name, value] : request.headers) {
    message.set(beast::string_view(name.data(), name.size()),
                beast::string_view(value.data(), value.size()));
  }
  message.body() = std::string(request.body);
  message.prepare_payload();

  // The stream's expiry bounds asynchronous operations only, so the exchange runs as one chain
  // of them under a single expiry.
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code failure;
  stream.expires_after(timeout);
  // Every callback captures locals by reference, which is sound only because io.run() returns
  // before they leave scope. Each step records its error and starts the next step only on success,
  // so failure holds the first error, including a timeout.
  stream.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code connected) {
        failure = connected;
        if (failure) return;
        http::async_write(stream, message, [&](beast::error_code written, std::size_t) {
          failure = written;
          if (failure) return;
          http::async_read(stream, buffer, response,
                           [&](beast::error_code read, std::size_t) { failure = read; });
        });
      });
  io.run();
  if (failure) throw beast::system_error(failure);
  beast::error_code ignored;
  // The reply has already been read, so an error while shutting down is ignored.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

  HttpReply reply{.status = response.result_int(), .headers = {}, .body = response.body()};
  for (const auto& field : response) {
    // Header names keep the case the server sent.
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return reply;
}

uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Binding port 0 lets the OS choose. The acceptor closes on return, so another process may take
  // the port before the caller binds it.
  return acceptor.local_endpoint().port();
}

}  // namespace tamarind::testing

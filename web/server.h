#pragma once
// The HTTP/1.1 listener (library tamarind_http): accepts connections, parses requests with
// Boost.Beast and hands each one to App::Dispatch on a fiber of the event loop that read it.
//
// Each of the `threads` threads runs one event loop. A handler that waits through the engine
// (engine::Signal: the database, the broker) suspends only its own fiber, so a loop serves any
// number of waiting requests; a handler that blocks its thread stalls every connection of
// that loop until it returns.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "web/web.h"

namespace tamarind::web {

struct ServerOptions {
  // "host:port"; "[::1]:8080" for IPv6, ":8080" for every interface, port 0 for any free one.
  std::string address = "127.0.0.1:8080";
  std::size_t threads = 0;                        // event loops; 0: one per core
  std::size_t max_body_bytes = 16 * 1024 * 1024;  // larger: 413
  std::size_t max_header_bytes = 16 * 1024;       // larger: 431
  // The time a connection may take to deliver a whole request, waiting for it included
  // (a slow or idle keep-alive client is dropped after it).
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds write_timeout{30'000};
  std::size_t max_connections = 10'000;  // beyond it new connections are closed at once
  // Bytes of responses written but not yet taken by their clients, over all connections.
  // Past it new requests wait, and connections stalled on their response the longest are
  // closed to make room. A single response larger than this is still sent, alone.
  std::size_t max_pending_response_bytes = 32 * 1024 * 1024;
  // How long Stop waits for requests in flight before it cuts the remaining connections.
  std::chrono::milliseconds stop_timeout{10'000};
};

// Raises the process's soft limit on open files to its hard limit, since every connection
// takes a descriptor; returns the soft limit now in force.
std::size_t RaiseOpenFileLimit();

class Server {
 public:
  // `app` must outlive the server.
  Server(const App& app, ServerOptions options);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the pool. Throws boost::system::system_error when the address
  // cannot be used, std::invalid_argument when it is malformed.
  void Start();
  // Stops accepting, closes idle connections, lets requests in flight finish (at most
  // stop_timeout), then closes what remains, waits for the handlers still running and joins
  // the threads. Safe to call more than once.
  void Stop();

  // The bound address, with the real port after binding port 0.
  boost::asio::ip::tcp::endpoint endpoint() const;

  struct State;  // the listener's insides, private to server.cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tamarind::web

#pragma once
// The HTTP listener's options, apart from the listener so that code reading its defaults (the
// service's settings) does not pull in Boost.Asio.

#include <chrono>
#include <cstddef>
#include <string>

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

}  // namespace tamarind::web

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

#include "web/server_options.h"
#include "web/web.h"

namespace tamarind::web {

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

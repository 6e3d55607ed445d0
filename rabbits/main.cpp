// The worker's entry point: package initialisation (records, framework, routes), the start-up
// wiring, the optional HTTP listener, then the broker consumer until SIGINT or SIGTERM.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "connects/connection.h"
#include "connects/settings.h"
#include "models/register.h"
#include "rabbits/get_data.h"
#include "routers/router.h"
#include "stdlog/stdlog.h"
#include "web/server.h"
#include "web/web.h"

namespace tamarind {
namespace {

web::App MakeApp() {
  try {
    return web::App(web::Config::Load(web::ConfigLookup::FromProcess()));
  } catch (const web::ConfigError& error) {
    fmt::print(stderr, "{}\n", error.what());
    std::exit(2);
  }
}

connects::Settings ReadSettings(const web::App& app) {
  try {
    return connects::LoadSettings([&](std::string_view key) { return app.config().String(key); });
  } catch (const std::invalid_argument& error) {
    fmt::print(stderr, "{}\n", error.what());
    std::exit(2);
  }
}

// The connection limit that the process's open-file limit allows, said once when it is lower
// than the setting.
std::size_t HttpMaxConnections(const connects::Settings& settings, std::size_t open_file_limit) {
  const std::size_t connections = connects::HttpConnectionsWithin(settings, open_file_limit);
  if (connections < settings.http_max_connections) {
    stdlog::Print("HTTP_MAX_CONNECTIONS lowered from {} to {}: the process may open {} files",
                  settings.http_max_connections, connections, open_file_limit);
  }
  return connections;
}

// From its construction on, SIGINT and SIGTERM are taken by one thread, which asks everything
// to stop. Threads started later inherit the blocked signals, so it must come before them.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::stop_source& stop) : stop_(stop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    thread_ = std::jthread([signals, &stop] {
      int signal = 0;
      sigwait(&signals, &signal);
      stop.request_stop();
    });
  }

  // Every way out of main ends here, a failed start included: a watcher still waiting for a
  // signal is woken so that joining it cannot hang the exit.
  ~StopSignalWatch() {
    if (!stop_.stop_requested()) pthread_kill(thread_.native_handle(), SIGTERM);
  }

  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::stop_source& stop_;
  std::jthread thread_;
};

}  // namespace
}  // namespace tamarind

int main(int argc, char** argv) {
  using namespace tamarind;
  const std::vector<std::string> args(argv, argv + argc);

  models::RegisterModels();
  web::App app = MakeApp();
  const connects::Settings settings = ReadSettings(app);
  routers::RegisterRoutes(app.router(), controllers::Broker{settings.broker_url});

  const std::size_t open_file_limit = web::RaiseOpenFileLimit();
  connects::Connects(app, settings, args);

  std::stop_source stop;
  const StopSignalWatch signal_watch(stop);

  std::optional<web::Server> server;
  if (!settings.http_addr.empty()) {
    server.emplace(
        app, web::ServerOptions{.address = settings.http_addr,
                                .threads = settings.http_threads,
                                .max_body_bytes = settings.http_max_body_bytes,
                                .max_header_bytes = settings.http_max_header_bytes,
                                .read_timeout = settings.http_read_timeout,
                                .max_connections = HttpMaxConnections(settings, open_file_limit)});
    try {
      server->Start();
    } catch (const std::exception& error) {
      stdlog::Print("Failed to start the HTTP listener on {}: {}", settings.http_addr,
                    error.what());
      return 2;
    }
  }

  rabbits::GetData(settings.broker_url, stop.get_token());

  if (server) server->Stop();
  return 0;
}

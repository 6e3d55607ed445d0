// The worker's entry point: package initialisation (records, framework, routes), the start-up
// wiring, the optional HTTP listener, then the broker consumer until SIGINT or SIGTERM.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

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
#include "engine/engine.h"
#include "models/register.h"
#include "rabbits/get_data.h"
#include "routers/router.h"
#include "stdlog/stdlog.h"
#include "web/server.h"
#include "web/web.h"

namespace tamarind {
namespace {

constexpr std::size_t kPublisherThreads = 8;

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

// From here on SIGINT and SIGTERM are taken by one thread, which asks everything to stop.
std::jthread WatchStopSignals(std::stop_source& stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return std::jthread([signals, &stop] {
    int signal = 0;
    sigwait(&signals, &signal);
    stop.request_stop();
  });
}

}  // namespace
}  // namespace tamarind

int main(int argc, char** argv) {
  using namespace tamarind;
  const std::vector<std::string> args(argv, argv + argc);

  models::RegisterModels();
  web::App app = MakeApp();
  const connects::Settings settings = ReadSettings(app);
  // Publications block a thread each for at most their 5 s; a few threads serve a burst of
  // registrations, and a broker that blocks publishers makes requests wait, not threads pile up.
  engine::BlockingPool publishers(kPublisherThreads);
  routers::RegisterRoutes(
      app.router(), controllers::Broker{.url = settings.broker_url, .publishers = &publishers});

  connects::Connects(app, settings, args);

  std::stop_source stop;
  std::jthread signal_watch = WatchStopSignals(stop);

  std::optional<web::Server> server;
  if (!settings.http_addr.empty()) {
    server.emplace(app, web::ServerOptions{.address = settings.http_addr,
                                           .threads = settings.http_threads,
                                           .max_body_bytes = settings.http_max_body_bytes,
                                           .max_header_bytes = settings.http_max_header_bytes,
                                           .read_timeout = settings.http_read_timeout,
                                           .max_connections = settings.http_max_connections,
                                           .max_pending_response_bytes =
                                               settings.http_max_pending_response_bytes});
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
  // The watcher still waits when the worker ended without a signal.
  if (!stop.stop_requested()) pthread_kill(signal_watch.native_handle(), SIGTERM);
  return 0;
}

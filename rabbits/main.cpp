// The worker's entry point: package initialisation (records, framework, routes), the start-up
// wiring, the optional HTTP and admin listeners, then the broker consumer until SIGINT or
// SIGTERM. SIGHUP re-reads the API keys file when there is one.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "connects/admin.h"
#include "connects/connection.h"
#include "connects/settings.h"
#include "metrics/metrics.h"
#include "models/register.h"
#include "orm/orm.h"
#include "rabbits/get_data.h"
#include "rabbits/instruments.h"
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

// The API keys file, when one is set; a file that cannot be used ends start-up.
std::shared_ptr<web::ApiKeys> LoadApiKeys(const connects::Settings& settings) {
  if (settings.api_keys_file.empty()) return nullptr;
  try {
    return std::make_shared<web::ApiKeys>(settings.api_keys_file);
  } catch (const web::ApiKeysError& error) {
    fmt::print(stderr, "API_KEYS_FILE: {}\n", error.what());
    std::exit(2);
  }
}

void ReloadApiKeys(web::ApiKeys& keys) {
  try {
    keys.Reload();
    stdlog::Print("Re-read the API keys file: {} keys", keys.size());
  } catch (const web::ApiKeysError& error) {
    stdlog::Print("Kept the API keys in use: {}", error.what());
  }
}

// From here on SIGINT and SIGTERM are taken by one thread, which asks everything to stop; with
// API keys, SIGHUP too, which re-reads their file.
std::jthread WatchSignals(std::stop_source& stop, std::shared_ptr<web::ApiKeys> keys) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (keys) sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return std::jthread([signals, &stop, keys = std::move(keys)] {
    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) ReloadApiKeys(*keys);
    stop.request_stop();
  });
}

// Starts a listener or ends the process: a port that cannot be had is a start-up failure.
void Start(web::Server& server, std::string_view what, const std::string& address) {
  try {
    server.Start();
  } catch (const std::exception& error) {
    stdlog::Print("Failed to start the {} on {}: {}", what, address, error.what());
    std::exit(2);
  }
}

}  // namespace
}  // namespace tamarind

int main(int argc, char** argv) {
  using namespace tamarind;
  const std::vector<std::string> args(argv, argv + argc);

  models::RegisterModels();
  web::App app = MakeApp();
  const connects::Settings settings = ReadSettings(app);
  const std::shared_ptr<web::ApiKeys> api_keys = LoadApiKeys(settings);

  metrics::Registry registry;
  rabbits::Instruments instruments(registry);
  routers::RegisterRoutes(
      app.router(), controllers::Broker{settings.broker_url,
                                        std::make_shared<controllers::PublisherMetrics>(
                                            controllers::PublisherMetrics::Register(registry))});

  connects::Connects(app, settings, args, connects::Oversight{registry, api_keys});

  std::stop_source stop;
  std::jthread signal_watch = WatchSignals(stop, api_keys);

  // The admin listener answers before the worker consumes: until then it reports the queue
  // down.
  connects::Readiness readiness([pool = orm::AliasPool(orm::kDefaultAlias)] { pool->Ping(); },
                                &instruments.attached, std::chrono::seconds(2));
  connects::RegisterReadinessMetrics(registry, readiness);
  web::App admin_app{web::Config()};
  connects::RegisterAdminRoutes(admin_app.router(), readiness, registry);
  std::optional<web::Server> admin;
  if (!settings.admin_addr.empty()) {
    admin.emplace(admin_app, web::ServerOptions{.address = settings.admin_addr, .threads = 2});
    Start(*admin, "admin listener", settings.admin_addr);
  }

  std::optional<web::Server> server;
  if (!settings.http_addr.empty()) {
    server.emplace(app, web::ServerOptions{.address = settings.http_addr,
                                           .threads = settings.http_threads,
                                           .max_body_bytes = settings.http_max_body_bytes,
                                           .max_header_bytes = settings.http_max_header_bytes,
                                           .read_timeout = settings.http_read_timeout,
                                           .max_connections = settings.http_max_connections});
    Start(*server, "HTTP listener", settings.http_addr);
    if (!api_keys) stdlog::Print("API_KEYS_FILE is not set: the API answers without a key");
  }

  rabbits::GetData(settings.broker_url, stop.get_token(), instruments);

  if (server) server->Stop();
  if (admin) admin->Stop();
  // The watcher still waits when the worker ended without a signal.
  if (!stop.stop_requested()) pthread_kill(signal_watch.native_handle(), SIGTERM);
  return 0;
}

// The worker's entry point: package initialisation (records, framework, routes), the start-up
// wiring, the optional HTTP and admin listeners, then the broker consumer until SIGINT or
// SIGTERM. SIGHUP re-reads the API keys file when there is one.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connects/admin.h"
#include "connects/connection.h"
#include "connects/settings.h"
#include "engine/engine.h"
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

constexpr std::size_t kPublisherThreads = 8;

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

// The API keys file, when one is set. Throws web::ApiKeysError.
std::shared_ptr<web::ApiKeys> LoadApiKeys(const connects::Settings& settings) {
  if (settings.api_keys_file.empty()) return nullptr;
  return std::make_shared<web::ApiKeys>(settings.api_keys_file);
}

void ReloadApiKeys(web::ApiKeys& keys) {
  try {
    keys.Reload();
    stdlog::Print("Re-read the API keys file: {} keys", keys.size());
  } catch (const web::ApiKeysError& error) {
    stdlog::Print("Kept the API keys in use: {}", error.what());
  }
}

// From its construction on, SIGINT and SIGTERM are taken by one thread, which asks everything
// to stop; with API keys, SIGHUP too, which re-reads their file. Threads started later inherit
// the blocked signals, so it must come before them.
class SignalWatch {
 public:
  SignalWatch(std::stop_source& stop, std::shared_ptr<web::ApiKeys> keys) : stop_(stop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (keys) sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    thread_ = std::jthread([signals, &stop, keys = std::move(keys)] {
      int signal = 0;
      while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) ReloadApiKeys(*keys);
      stop.request_stop();
    });
  }

  // Every way out of main ends here, a failed start included: a watcher still waiting for a
  // signal is woken so that joining it cannot hang the exit.
  ~SignalWatch() {
    if (!stop_.stop_requested()) pthread_kill(thread_.native_handle(), SIGTERM);
  }

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  std::stop_source& stop_;
  std::jthread thread_;
};

// Starts a listener; a port that cannot be had is a start-up failure, said here.
bool Started(web::Server& server, std::string_view what, const std::string& address) {
  try {
    server.Start();
    return true;
  } catch (const std::exception& error) {
    stdlog::Print("Failed to start the {} on {}: {}", what, address, error.what());
    return false;
  }
}

// The worker from start to stop; gives the exit status. A failure that start-up cannot get
// past is thrown to main, which reports it.
int Serve(const std::vector<std::string>& args) {
  models::RegisterModels();
  web::App app(web::Config::Load(web::ConfigLookup::FromProcess()));
  const connects::Settings settings =
      connects::LoadSettings([&](std::string_view key) { return app.config().String(key); });
  const std::shared_ptr<web::ApiKeys> api_keys = LoadApiKeys(settings);
  // Publications block a thread each for at most their 5 s; a few threads serve a burst of
  // registrations, and a broker that blocks publishers makes requests wait, not threads pile up.
  engine::BlockingPool publishers(kPublisherThreads);

  metrics::Registry registry;
  rabbits::Instruments instruments(registry);
  routers::RegisterRoutes(
      app.router(), controllers::Broker{.url = settings.broker_url,
                                        .metrics = std::make_shared<controllers::PublisherMetrics>(
                                            controllers::PublisherMetrics::Register(registry)),
                                        .publishers = &publishers});

  const std::size_t open_file_limit = web::RaiseOpenFileLimit();
  if (const auto status =
          connects::Connects(app, settings, args, connects::Oversight{registry, api_keys})) {
    return *status;
  }

  std::stop_source stop;
  const SignalWatch signal_watch(stop, api_keys);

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
    if (!Started(*admin, "admin listener", settings.admin_addr)) return 2;
  }

  std::optional<web::Server> server;
  if (!settings.http_addr.empty()) {
    server.emplace(
        app,
        web::ServerOptions{.address = settings.http_addr,
                           .threads = settings.http_threads,
                           .max_body_bytes = settings.http_max_body_bytes,
                           .max_header_bytes = settings.http_max_header_bytes,
                           .read_timeout = settings.http_read_timeout,
                           .max_connections = HttpMaxConnections(settings, open_file_limit),
                           .max_pending_response_bytes = settings.http_max_pending_response_bytes});
    if (!Started(*server, "HTTP listener", settings.http_addr)) return 2;
    if (!api_keys) stdlog::Print("API_KEYS_FILE is not set: the API answers without a key");
  }

  rabbits::GetData(settings.broker_url, stop.get_token(), instruments);

  if (server) server->Stop();
  if (admin) admin->Stop();
  return 0;
}

}  // namespace
}  // namespace tamarind

// The one place the process ends: a start-up failure is reported here, status 2.
int main(int argc, char** argv) {
  using namespace tamarind;
  int status = 2;
  try {
    status = Serve(std::vector<std::string>(argv, argv + argc));
  } catch (const web::ConfigError& error) {
    fmt::print(stderr, "{}\n", error.what());
  } catch (const connects::SettingsError& error) {
    fmt::print(stderr, "{}\n", error.what());
  } catch (const web::ApiKeysError& error) {
    fmt::print(stderr, "API_KEYS_FILE: {}\n", error.what());
  } catch (const orm::SetupError& error) {
    error.Report();
  } catch (const rabbits::StartError& error) {
    stdlog::Print("{}: {}", error.step(), error.reason());
    fmt::print(stderr, "panic: {}\n\n", error.what());
    error.trace().Write();
  }
  orm::CloseDataBases();
  return status;
}
